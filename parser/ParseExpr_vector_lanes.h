// The row loop of the vector computations (internal), written once for every
// instruction set. Each set's source includes it and compiles it with its own
// flags, after defining in an anonymous namespace its traits struct:
//   V, Width            the vector type and its count of doubles;
//   Load, Store, Splat  unaligned load and store, one value in every lane;
//   Sqrt                the processor's square root (correctly rounded).
// Everything here is a template over those traits, so every instantiation is
// local to its source: code built for a wider set can never stand in, at link
// time, for the copy another source uses. (Keep it so: no non-template inline
// functions here, and nothing from the standard library that is not inlined.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "parser/ParseExpr_vector.h"

namespace exprparser {

// SLEEF's functions the kernels use, one row each: the name of its computation,
// SLEEF's name of it and its operand count. All are the 1.0-ulp variants, and the
// deterministic ones (SLEEF's cinz_ without FMA, finz_ with it): each lane's value
// depends on that lane alone. (The others choose the range reduction of sin, cos
// and tan for the whole vector by its largest lane, so a row's value would change
// with its neighbours.)
#define EXPRPARSER_SLEEF_FUNCTIONS(ROW, TIsa)                                                      \
    ROW(TIsa, Sin, sin, 1)                                                                         \
    ROW(TIsa, Cos, cos, 1)                                                                         \
    ROW(TIsa, Tan, tan, 1)                                                                         \
    ROW(TIsa, Exp, exp, 1)                                                                         \
    ROW(TIsa, Log, log, 1)                                                                         \
    ROW(TIsa, Log10, log10, 1)                                                                     \
    ROW(TIsa, Pow, pow, 2)                                                                         \
    ROW(TIsa, Asin, asin, 1)                                                                       \
    ROW(TIsa, Acos, acos, 1)                                                                       \
    ROW(TIsa, Atan, atan, 1)                                                                       \
    ROW(TIsa, Atan2, atan2, 2)                                                                     \
    ROW(TIsa, Sinh, sinh, 1)                                                                       \
    ROW(TIsa, Cosh, cosh, 1)                                                                       \
    ROW(TIsa, Tanh, tanh, 1)                                                                       \
    ROW(TIsa, Asinh, asinh, 1)                                                                     \
    ROW(TIsa, Acosh, acosh, 1)                                                                     \
    ROW(TIsa, Atanh, atanh, 1)

#define EXPRPARSER_FUNCTION_NAME(TIsa, Name, name, count) Name,
// The computations of every instruction set, in the order of its table.
enum class TVectorFunction : uint8_t {
    EXPRPARSER_SLEEF_FUNCTIONS(EXPRPARSER_FUNCTION_NAME, ) Sqrt,
    Count
};
#undef EXPRPARSER_FUNCTION_NAME

// A function over all n rows of its operands (no marking).
using TVectorComputation = void (*)(const TVectorOperand *args, double *out, std::size_t n);
using TVectorComputations = TVectorComputation[static_cast<std::size_t>(TVectorFunction::Count)];

// The table of each instruction set, in its own source.
extern const TVectorComputations Sse2Computations;
extern const TVectorComputations Avx2Computations;
extern const TVectorComputations Avx512fComputations;

// The table of the set whose traits are TIsa, in TVectorFunction order. The source
// defines EXPRPARSER_SLEEF(name) first: SLEEF's function of that name for its width
// (Sleef_finz_sind4_u10avx2 for sin).
// clang-format off
#define EXPRPARSER_VECTOR_COMPUTATIONS(TIsa)                                                       \
    {EXPRPARSER_SLEEF_FUNCTIONS(EXPRPARSER_COMPUTATION_OF, TIsa)                                   \
     &OverRows<TIsa, 1, &TIsa::Sqrt>}
#define EXPRPARSER_COMPUTATION_OF(TIsa, Name, name, count)                                         \
    &OverRows<TIsa, count, &EXPRPARSER_SLEEF(name)>,
// clang-format on

// Rows [row, row + Width) of an operand.
template <class TIsa> typename TIsa::V RowsOf(const TVectorOperand &operand, std::size_t row) {
    return operand.Single ? TIsa::Splat(operand.Values[0]) : TIsa::Load(operand.Values + row);
}

// The count (< Width) rows of an operand from row on, in a copy padded with the
// first of them (so the padding raises no flag the rows themselves do not).
template <class TIsa>
typename TIsa::V LastRowsOf(const TVectorOperand &operand, std::size_t row, std::size_t count) {
    if (operand.Single)
        return TIsa::Splat(operand.Values[0]);
    alignas(64) double padded[TIsa::Width];
    for (std::size_t lane = 0; lane < TIsa::Width; ++lane)
        padded[lane] = operand.Values[row + (lane < count ? lane : 0)];
    return TIsa::Load(padded);
}

// Function of the operands' vectors, each read by rowsOf(k).
template <class TIsa, std::size_t Count, auto Function, class TRowsOf>
typename TIsa::V Apply(TRowsOf rowsOf) {
    if constexpr (Count == 1)
        return Function(rowsOf(0));
    else
        return Function(rowsOf(0), rowsOf(1));
}

// Function over all n rows: whole vectors in place (each read before its result
// is stored, so out may be an operand's memory), then the last rows on a padded copy.
template <class TIsa, std::size_t Count, auto Function>
void OverRows(const TVectorOperand *args, double *out, std::size_t n) {
    constexpr std::size_t width = TIsa::Width;
    std::size_t row = 0;
    for (; row + width <= n; row += width) {
        auto rowsOf = [args, &row](std::size_t k) { return RowsOf<TIsa>(args[k], row); };
        TIsa::Store(out + row, Apply<TIsa, Count, Function>(rowsOf));
    }
    if (row == n)
        return;
    const std::size_t count = n - row;
    auto lastRowsOf = [args, row, count](std::size_t k) {
        return LastRowsOf<TIsa>(args[k], row, count);
    };
    alignas(64) double last[width];
    TIsa::Store(last, Apply<TIsa, Count, Function>(lastRowsOf));
    for (std::size_t lane = 0; lane < count; ++lane)
        out[row + lane] = last[lane];
}

} // namespace exprparser
