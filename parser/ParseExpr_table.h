// The built-in table's types (internal, not installed): how a word's routine is
// described to the runners (TComputation, TRoutines), the rows of the operators
// that Evaluate and EvaluateMany run inline, and the rows of the built-in words.
// The routines themselves are made from computations in ParseExpr_routines.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "parser/ParseClass.h"
#include "parser/ParseExpr.h"
#include "platform/ExtMath.h"

namespace exprparser {

// --- The operators Evaluate and EvaluateMany run inline ------------------------------
//
// One row each: the op, its computation, its operand count, and how a fault of
// it shows. Every runner takes the operator from its row: the step loop through
// the checked routine made from the computation (InlineRoutine, which the word's
// row of the built-in table names), Evaluate's prepared run and EvaluateMany's
// column loops in place. A fault of these operators (an invalid operation, a
// division by zero, an overflow, a signalling NaN read) leaves a NaN or an
// infinity in the value (InValue), which every later operator passes on; only a
// division by an infinity hides one, so the divisor of a DivisorHides row is
// looked at as well. A new row needs its computation above it; the runners
// follow.
#define EXPRPARSER_INLINE_OPS(ROW)                                                                 \
    ROW(Add, AddOf, 2, InValue)                                                                    \
    ROW(Subtract, SubtractOf, 2, InValue)                                                          \
    ROW(Multiply, MultiplyOf, 2, InValue)                                                          \
    ROW(Divide, DivideOf, 2, DivisorHides)                                                         \
    ROW(Negate, NegateOf, 1, InValue)

// How Evaluate runs a step without looking at the fault flags after it: one of
// the inline operators, the copy of a value word, or a call of the unchecked
// routine. A step with side effects (Effect) runs its checked routine once, after
// a look at the flags of the steps before it. Jump is a lazy "if"'s jump, which
// Evaluate takes as the step loop does. End closes a prepared program.
// The stores (":=", "++", "--") run inline in a program without calls too: their
// value shows a fault as the operators' do, and each remembers what it
// overwrote, so that a run that may have faulted is undone before the step loop
// runs it again.
enum class TStepOp : uint8_t {
#define EXPRPARSER_OP_NAME(op, computation, operands, faultShows) op,
    EXPRPARSER_INLINE_OPS(EXPRPARSER_OP_NAME)
#undef EXPRPARSER_OP_NAME
        Assign,
    Increment,
    Decrement,
    Copy,
    Call,
    Effect,
    Jump,
    End
};

// How a fault of an inline operator shows in the values: see the rows.
enum class TFaultShows : uint8_t { InValue, DivisorHides };

// Whether a routine also writes its result through slot 0: ":=" without reading
// the value there first, "++" and "--" after reading it.
enum class TStore : uint8_t { None, Assign, Update };

// Everything about the routine of a word.
struct TComputation {
    // The word's Routine: raises the fault of a failed step.
    TExprFunc Checked = nullptr;
    // The same value, leaving any fault in the flags; null unless Pure.
    TExprFunc Unchecked = nullptr;
    TStepOp Op = TStepOp::Call;
    // No side effects: a run may be repeated, so a run that faulted unchecked can
    // be run again checked to raise the right error.
    bool Pure = false;
    TStore Store = TStore::None;
    // A function body's call as Checked makes it, without the guard of the
    // flags around the body: for a run that keeps that guard itself, knowing
    // the flags already. Null for every other word.
    TExprFunc Unguarded = nullptr;
    // Unchecked's value where that value tells a fault, and a NaN where it might
    // not: a run whose calls all have one looks at no flags (see Telling). Null
    // for a word that may fault and still give a number no check foresees.
    TExprFunc Telling = nullptr;
};

// --- The computations of the inline operators ------------------------------------
// Each computation is written once for both number types (Extended and double):
// its arguments come in the type the parser computes in.

inline constexpr auto AddOf = [](auto x, auto y) { return x + y; };
inline constexpr auto SubtractOf = [](auto x, auto y) { return x - y; };
inline constexpr auto MultiplyOf = [](auto x, auto y) { return x * y; };
inline constexpr auto DivideOf = [](auto x, auto y) {
    if constexpr (std::is_same_v<decltype(x), Extended>)
        return QuotientExt(x, y);
    else
        return x / y;
};
inline constexpr auto NegateOf = [](auto x) { return -x; };

// The computations of the stores: ":=" gives y, "++" and "--" step x by one;
// the routine stores the value through slot 0.
inline constexpr auto AssignOf = [](auto, auto y) { return y; };
inline constexpr auto IncrementOf = [](auto x) { return x + 1; };
inline constexpr auto DecrementOf = [](auto x) { return x - 1; };

// An inline operator's row: Compute, Operands and Shows.
template <TStepOp Op> struct TInline;
#define EXPRPARSER_OP_ROW(op, computation, operands, faultShows)                                   \
    template <> struct TInline<TStepOp::op> {                                                      \
        static constexpr auto Compute = computation;                                               \
        static constexpr int Operands = operands;                                                  \
        static constexpr TFaultShows Shows = TFaultShows::faultShows;                              \
    };
EXPRPARSER_INLINE_OPS(EXPRPARSER_OP_ROW)
#undef EXPRPARSER_OP_ROW

// The number of inline operators: the ops before the stores.
inline constexpr std::size_t InlineOpCount = static_cast<std::size_t>(TStepOp::Assign);

// Whether op is one of the stores.
constexpr bool IsStore(TStepOp op) {
    return op >= TStepOp::Assign && op <= TStepOp::Decrement;
}

// Whether op is an inline operator, and its row's facts at run time.
constexpr bool IsInline(TStepOp op) {
    return static_cast<std::size_t>(op) < InlineOpCount;
}

// The facts of the rows at run time, read from the rows themselves.
struct TInlineFacts {
    int Operands;
    bool DivisorHides;
};
template <std::size_t... Op>
constexpr std::array<TInlineFacts, sizeof...(Op)> FactsOfRows(std::index_sequence<Op...>) {
    return {TInlineFacts{TInline<static_cast<TStepOp>(Op)>::Operands,
                         TInline<static_cast<TStepOp>(Op)>::Shows == TFaultShows::DivisorHides}...};
}
inline constexpr auto InlineFacts = FactsOfRows(std::make_index_sequence<InlineOpCount>{});

constexpr int OperandsOf(TStepOp op) {
    return IsInline(op) ? InlineFacts[static_cast<std::size_t>(op)].Operands : 0;
}
constexpr bool DivisorHides(TStepOp op) {
    return IsInline(op) && InlineFacts[static_cast<std::size_t>(op)].DivisorHides;
}

// The routines of one word in both number types; a parser takes those of its own.
struct TRoutines {
    TComputation InExtended;
    TComputation InDouble;

    const TComputation &For(TNumbers numbers) const {
        return numbers == TNumbers::Double ? InDouble : InExtended;
    }
};

// --- The built-in words ----------------------------------------------------------

// How a built-in word is made: its class and whether it is written as an operator.
enum class TBuiltinForm : uint8_t {
    LeftBracket,
    RightBracket,
    Separator, // named by the parser's ArgSeparator
    Constant,
    Operator,        // TFunction written as an operator
    BooleanOperator, // TBooleanFunction written as an operator
    Function,        // named TFunction
    VaryingFunction, // named TVaryingFunction
};

// One built-in word: everything about it.
struct TBuiltin {
    std::string_view Name;
    TBuiltinForm Form;
    int Priority;
    int Args;
    std::string_view HelpText;
    const TRoutines *Routines; // null for brackets, the separator and the constant
};

// The built-in words (62) in registration order.
std::span<const TBuiltin> BuiltinWords();

// The row of the first built-in word named name (as the table writes it) that
// computes something, and its computation; EParserException when there is none.
const TBuiltin &BuiltinRow(std::string_view name);
const TComputation &BuiltinComputation(std::string_view name,
                                       TNumbers numbers = TNumbers::Extended);

// The value of the constant "pi".
double PiValue();

// The program-wide random generator state (0 at program start); tests may read and set it.
uint32_t RandomState();
void SetRandomState(uint32_t state);

} // namespace exprparser
