// Evaluation for programs that embed the parser: the current compiled list run
// without trace lines, and variables read and set by name.
//
// A run first goes through a prepared copy of the list with unchecked routines
// and checks the fault flags once at the end; a list of plain arithmetic runs
// threaded and tells a fault from its values, without the flags. Only when
// something went wrong is the list run again step by step with the checked
// routines, which raise exactly what RunList raises. Lists with side effects (assignment, increments, random
// numbers, string calls, routines from elsewhere) always run step by step, since
// a repeated run would repeat their effects.
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "parser/ParseExpr.h"
#include "platform/Conversions.h"
#include "platform/ExtMath.h"

namespace exprparser {

struct TEvalStep {
    Routines::TFastOp Op;
    TExprFunc Routine; // the unchecked routine, for Routines::TFastOp::Call
    TExpressionRec *Rec;
    const double *A;
    const double *B;
    double *Out;
};

// A step of a list of inline operators, ready for the threaded run; the list
// ends with a step of op End.
struct TInlineStep {
    enum class TOp : uint8_t { Add, Subtract, Multiply, Divide, Negate, Copy, End };
    TOp Op;
    const double *A;
    const double *B;
    double *Out;
};

struct TEvalProgram {
    TExpressionRec *First = nullptr;
    uint64_t Generation = 0;
    // No side effects: a run may be repeated, so the unchecked run is allowed.
    bool Replayable = false;
    // A step reads through an empty argument slot; the list cannot be run.
    bool ReadsNothing = false;
    // Every step is one of the inline operators, so a fault shows in the values.
    bool InlineOnly = false;
    std::vector<TEvalStep> Steps;
    std::vector<TInlineStep> Inline; // for a list of inline operators
    const double *Result = nullptr;
};

namespace {

// Checked step by step, exactly as RunList runs it.
double RunChecked(TExpressionRec *first) {
    TExpressionRec *step = first;
    for (; step->NextRec != nullptr; step = step->NextRec)
        step->Routine(step);
    step->Routine(step);
    return step->Value;
}

// Rounds a result to double straight into its slot. The empty barrier stops the
// compiler from merging the stores of all operators into one, which would take
// each value through a spare register and lengthen every step.
inline void Store(double *out, Extended value) {
    *out = static_cast<double>(value);
    __asm__ volatile("" : : : "memory");
}

// Runs one step: an inline operator or an unchecked routine.
inline void RunStep(const TEvalStep &step) {
    switch (step.Op) {
    case Routines::TFastOp::Add:
        *step.Out = static_cast<double>(static_cast<Extended>(*step.A) + *step.B);
        break;
    case Routines::TFastOp::Subtract:
        *step.Out = static_cast<double>(static_cast<Extended>(*step.A) - *step.B);
        break;
    case Routines::TFastOp::Multiply:
        *step.Out = static_cast<double>(static_cast<Extended>(*step.A) * *step.B);
        break;
    case Routines::TFastOp::Divide:
        *step.Out = static_cast<double>(static_cast<Extended>(*step.A) / *step.B);
        break;
    case Routines::TFastOp::Negate:
        *step.Out = static_cast<double>(-static_cast<Extended>(*step.A));
        break;
    case Routines::TFastOp::Copy:
    case Routines::TFastOp::Call:
        step.Routine(step.Rec);
        break;
    }
}

// A list of inline operators needs no look at the fault flags. Each fault of +,
// -, *, / and negation (an invalid operation, a division by zero, an overflow,
// also when rounding to double, a signalling NaN read) leaves a NaN or an
// infinity in its step. Every step's value is read by a later step, a NaN
// survives every operator and an infinity every one but division by it. So a
// finite result and no infinite divisor mean that no fault happened; false
// otherwise, and the checked run decides.
//
// Each operator jumps straight to the code of the next step's operator (labels
// as values, a GNU extension that g++ and clang share): one indirect jump per
// step, no bounds check, no loop counter, and the branch of every operator is
// predicted on its own.
bool RunInlineOnly(const TEvalProgram &program) {
    using TOp = TInlineStep::TOp;
    static const void *const code[] = {&&add,    &&subtract, &&multiply, &&divide,
                                       &&negate, &&copy,     &&end};
    static_assert(std::size(code) == static_cast<std::size_t>(TOp::End) + 1);
    const TInlineStep *step = program.Inline.data();
    bool infiniteDivisor = false;
    goto *code[static_cast<int>(step->Op)];
add:
    Store(step->Out, static_cast<Extended>(*step->A) + *step->B);
    ++step;
    goto *code[static_cast<int>(step->Op)];
subtract:
    Store(step->Out, static_cast<Extended>(*step->A) - *step->B);
    ++step;
    goto *code[static_cast<int>(step->Op)];
multiply:
    Store(step->Out, static_cast<Extended>(*step->A) * *step->B);
    ++step;
    goto *code[static_cast<int>(step->Op)];
divide:
    Store(step->Out, static_cast<Extended>(*step->A) / *step->B);
    infiniteDivisor |= std::isinf(*step->B);
    ++step;
    goto *code[static_cast<int>(step->Op)];
negate:
    Store(step->Out, -static_cast<Extended>(*step->A));
    ++step;
    goto *code[static_cast<int>(step->Op)];
copy: // the one step of a value word
    std::memcpy(step->Out, step->A, sizeof *step->Out);
    ++step;
    goto *code[static_cast<int>(step->Op)];
end:
    return std::isfinite(*program.Result) && !infiniteDivisor;
}

// The unchecked run with routine calls; false when a fault flag is set
// afterwards or a routine raised.
bool RunWithCalls(const TEvalProgram &program) {
    try {
        for (const TEvalStep &step : program.Steps)
            RunStep(step);
    } catch (...) {
        return false;
    }
    return !FaultsPending();
}

TInlineStep::TOp InlineOp(Routines::TFastOp op) {
    using TOp = TInlineStep::TOp;
    switch (op) {
    case Routines::TFastOp::Add:
        return TOp::Add;
    case Routines::TFastOp::Subtract:
        return TOp::Subtract;
    case Routines::TFastOp::Multiply:
        return TOp::Multiply;
    case Routines::TFastOp::Divide:
        return TOp::Divide;
    case Routines::TFastOp::Negate:
        return TOp::Negate;
    default:
        return TOp::Copy;
    }
}

bool HasEmptySlot(const TExpressionRec *step) {
    const int count = step->Word != nullptr ? step->Word->ArgumentCount() : 0;
    for (int i = 0; i < count && i < MaxArgs; ++i)
        if (step->ArgPtrs[i] == nullptr)
            return true;
    return false;
}

bool IsIdentifier(std::string_view name) {
    if (name.empty() || !(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (char c : name)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

void TCustomExpressionParser::TEvalProgramDeleter::operator()(TEvalProgram *program) const {
    delete program;
}

// The prepared form of the list at FirstRec.
const TEvalProgram &TCustomExpressionParser::PrepareProgram() {
    if (!EvalProgram)
        EvalProgram.reset(new TEvalProgram);
    TEvalProgram &program = *EvalProgram;
    program.First = FirstRec;
    program.Generation = ListGeneration;
    program.Replayable = true;
    program.ReadsNothing = false;
    program.InlineOnly = true;
    program.Steps.clear();
    program.Inline.clear();
    for (TExpressionRec *step = FirstRec; step != nullptr; step = step->NextRec) {
        program.ReadsNothing = program.ReadsNothing || HasEmptySlot(step);
        const Routines::TUncheckedForm *form = Routines::FindUncheckedForm(step->Routine);
        program.InlineOnly =
            program.InlineOnly &&
            (form != nullptr ? form->Op != Routines::TFastOp::Call : step->Routine == CopyValue);
        if (form != nullptr)
            program.Steps.push_back({form->Op, form->Unchecked, step, step->ArgPtrs[0],
                                     step->ArgPtrs[1], &step->Value});
        else if (step->Routine == CopyValue && step->ArgPtrs[0] != nullptr)
            program.Steps.push_back({Routines::TFastOp::Copy, CopyValue, step, step->ArgPtrs[0],
                                     nullptr, &step->Value});
        else
            program.Replayable = false;
    }
    if (!program.Replayable || program.ReadsNothing) {
        program.Steps.clear();
        program.Replayable = false;
        program.InlineOnly = false;
    }
    program.Result = program.Steps.empty() ? nullptr : program.Steps.back().Out;
    program.Inline.clear();
    if (program.InlineOnly) {
        for (const TEvalStep &step : program.Steps)
            program.Inline.push_back({InlineOp(step.Op), step.A, step.B, step.Out});
        program.Inline.push_back({TInlineStep::TOp::End, nullptr, nullptr, nullptr});
    }
    return program;
}

// The list is prepared again only when it changed; a list of inline operators
// takes the shortest way.
double TCustomExpressionParser::Evaluate() {
    const TEvalProgram *program = EvalProgram.get();
    if (program == nullptr || program->First != FirstRec || program->Generation != ListGeneration) {
        if (FirstRec == nullptr)
            return DefaultNaN();
        program = &PrepareProgram();
    }
    if (program->InlineOnly)
        return RunInlineOnly(*program) ? *program->Result : RunChecked(FirstRec);
    if (program->ReadsNothing)
        throw EParserException("The compiled formula reads a value it does not have");
    if (program->Replayable && RunWithCalls(*program))
        return *program->Result;
    return RunChecked(FirstRec);
}

TGeneratedVariable *TCustomExpressionParser::Variable(std::string_view name) {
    const std::string lowered = LowerAscii(name);
    if (!IsIdentifier(lowered))
        throw EParserException("'" + std::string(name) + "' is not a variable name");
    if (TExprWord *known = Words->Find(lowered)) {
        auto *variable = dynamic_cast<TGeneratedVariable *>(known);
        if (variable == nullptr)
            throw EParserException(lowered + " is not a variable");
        return variable;
    }
    auto variable = std::make_unique<TGeneratedVariable>(lowered);
    if (!Words->AddSorted(variable.get()))
        throw EParserException(lowered + " is not a variable");
    return variable.release();
}

double TCustomExpressionParser::GetVariable(std::string_view name) {
    return Variable(name)->Value;
}

void TCustomExpressionParser::SetVariable(std::string_view name, double value) {
    Variable(name)->Value = value;
}

} // namespace exprparser
