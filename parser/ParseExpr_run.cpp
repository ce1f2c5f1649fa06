// Running compiled lists. Every list runs through one step loop: RunList (with
// the trace lines; folding runs each constant subtree through it) and Evaluate
// (silently, when its faster way cannot be trusted).
//
// Evaluate's faster way is a prepared copy of the list, run without looking at
// the fault flags after each step: the plain arithmetic operators inline, the
// other pure routines through their unchecked forms. When that run may have
// faulted, the list is run again through the step loop with the checked
// routines, which raise exactly what RunList raises. Lists with side effects
// (assignments, increments, random numbers, string calls, routines from
// elsewhere) always go through the step loop, since a repeated run would
// repeat their effects.
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_internal.h"
#include "parser/ParseExpr_numtext.h"
#include "parser/ParseExpr_routines.h"
#include "platform/ExtMath.h"

namespace exprparser {

namespace {

// A log line of a label and the text of a number, with no allocation of its own.
void AddNumberLine(TStringList &log, std::string_view label, double value) {
    char text[NumberTextSize];
    WriteNumberText(value, text);
    log.AddJoined({label, std::string_view(text, NumberTextSize)});
}

// The step loop: each step's routine in list order; with a trace, the value of
// every step but the last goes to it as an intermediate result. Gives the value
// of the last step.
double RunSteps(TExpressionRec *first, TStringList *trace) {
    TExpressionRec *step = first;
    for (; step->NextRec != nullptr; step = step->NextRec) {
        step->Routine(step);
        if (trace != nullptr)
            AddNumberLine(*trace, "   prubezny vysledek: ", step->Value);
    }
    step->Routine(step);
    return step->Value;
}

} // namespace

// Runs a list from first to last, logging each intermediate result and the
// final one; an empty list gives the default NaN.
double TCustomExpressionParser::RunList(TExpressionRec *first) {
    double result = DefaultNaN();
    if (first != nullptr) {
        Log->Add("Vypocet: ");
        result = RunSteps(first, Log.get());
    }
    AddNumberLine(*Log, "Vysledek: ", result);
    return result;
}

// --- Evaluate ---------------------------------------------------------------------

// One step of the prepared list: an inline operator on A and B into Out, a copy
// of A into Out, or a call of the unchecked Routine on Rec.
struct TEvalStep {
    TStepOp Op;
    const double *A;
    const double *B;
    double *Out;
    TExprFunc Routine;
    TExpressionRec *Rec;
};

struct TEvalProgram {
    enum class TMode : uint8_t {
        Unchecked, // the prepared steps, then the checked run when they may have faulted
        Checked,   // only the step loop: the list has side effects
        Refused,   // a step reads through an empty argument slot
    };

    TExpressionRec *First = nullptr;
    uint64_t Generation = 0;
    TMode Mode = TMode::Checked;
    // A step calls a routine, so only the flags tell whether the run faulted.
    bool HasCalls = false;
    std::vector<TEvalStep> Steps; // ends with a step of op End
    const double *Result = nullptr;
};

namespace {

// Rounds a result to double straight into its slot. The empty barrier stops the
// compiler from merging the stores of all operators into one, which would take
// each value through a spare register and lengthen every step.
inline void Store(double *out, Extended value) {
    *out = static_cast<double>(value);
    __asm__ volatile("" : : : "memory");
}

// Runs the prepared steps; false when the run may have faulted, and the checked
// run must decide.
//
// Without calls the values tell. Each fault of +, -, *, / and negation (an
// invalid operation, a division by zero, an overflow, also when rounding to
// double, a signalling NaN read) leaves a NaN or an infinity in its step. Every
// step's value is read by a later step, a NaN survives every operator and an
// infinity every one but division by it. So a finite result and no infinite
// divisor mean that no fault happened. With calls, the flags tell, and so does
// a routine that raised.
//
// Each step jumps straight to the code of the next step's op (labels as values,
// a GNU extension that g++ and clang share): one indirect jump per step, no
// bounds check, no loop counter, and the branch of every op is predicted on its
// own.
bool RunPrepared(const TEvalProgram &program) {
    static const void *const code[] = {&&add,    &&subtract, &&multiply, &&divide,
                                       &&negate, &&copy,     &&call,     &&end};
    static_assert(std::size(code) == static_cast<std::size_t>(TStepOp::End) + 1);
    const TEvalStep *step = program.Steps.data();
    bool infiniteDivisor = false;
    try {
        goto *code[static_cast<int>(step->Op)];
    add:
        Store(step->Out, AddOf(*step->A, *step->B));
        ++step;
        goto *code[static_cast<int>(step->Op)];
    subtract:
        Store(step->Out, SubtractOf(*step->A, *step->B));
        ++step;
        goto *code[static_cast<int>(step->Op)];
    multiply:
        Store(step->Out, MultiplyOf(*step->A, *step->B));
        ++step;
        goto *code[static_cast<int>(step->Op)];
    divide:
        Store(step->Out, DivideOf(*step->A, *step->B));
        infiniteDivisor |= std::isinf(*step->B);
        ++step;
        goto *code[static_cast<int>(step->Op)];
    negate:
        Store(step->Out, NegateOf(*step->A));
        ++step;
        goto *code[static_cast<int>(step->Op)];
    copy: // the one step of a value word: its eight bytes as they are
        std::memcpy(step->Out, step->A, sizeof *step->Out);
        ++step;
        goto *code[static_cast<int>(step->Op)];
    call:
        step->Routine(step->Rec);
        ++step;
        goto *code[static_cast<int>(step->Op)];
    end:;
    } catch (...) {
        return false;
    }
    if (program.HasCalls)
        return !FaultsPending();
    return std::isfinite(*program.Result) && !infiniteDivisor;
}

bool HasEmptySlot(const TExpressionRec *step) {
    for (int i = 0, slots = SlotCount(step); i < slots; ++i)
        if (step->ArgPtrs[i] == nullptr)
            return true;
    return false;
}

// The prepared form of one step; false when the step may only run checked: its
// word has side effects, or its routine is not one the parser made.
bool PrepareStep(TExpressionRec *step, TEvalStep &prepared) {
    if (step->Routine == CopyValue) {
        prepared = {TStepOp::Copy, step->ArgPtrs[0], nullptr, &step->Value, nullptr, step};
        return step->ArgPtrs[0] != nullptr;
    }
    const TComputation *computation =
        step->Word != nullptr ? step->Word->GetComputation() : nullptr;
    if (computation == nullptr || !computation->Pure || computation->Checked != step->Routine)
        return false;
    prepared = {computation->Op, step->ArgPtrs[0],       step->ArgPtrs[1],
                &step->Value,    computation->Unchecked, step};
    return true;
}

} // namespace

void TCustomExpressionParser::TEvalProgramDeleter::operator()(TEvalProgram *program) const {
    delete program;
}

// The prepared form of the list at first.
const TEvalProgram &TCustomExpressionParser::PrepareProgram(TExpressionRec *first) {
    if (!EvalProgram)
        EvalProgram.reset(new TEvalProgram);
    TEvalProgram &program = *EvalProgram;
    using TMode = TEvalProgram::TMode;
    program.First = nullptr; // names its list only once it is complete
    program.Mode = TMode::Unchecked;
    program.HasCalls = false;
    program.Steps.clear();
    for (TExpressionRec *step = first; step != nullptr; step = step->NextRec) {
        if (HasEmptySlot(step)) {
            program.Mode = TMode::Refused;
            break;
        }
        TEvalStep prepared{};
        if (!PrepareStep(step, prepared))
            program.Mode = TMode::Checked;
        program.HasCalls = program.HasCalls || prepared.Op == TStepOp::Call;
        program.Steps.push_back(prepared);
    }
    if (program.Mode != TMode::Unchecked)
        program.Steps.clear();
    program.Result = program.Steps.empty() ? nullptr : program.Steps.back().Out;
    program.Steps.push_back({TStepOp::End, nullptr, nullptr, nullptr, nullptr, nullptr});
    program.First = first;
    program.Generation = ListGeneration;
    return program;
}

// The list is prepared again only when it changed.
double TCustomExpressionParser::Evaluate() {
    TExpressionRec *first = CurrentList();
    if (first == nullptr)
        throw EParserException("No formula to evaluate");
    const TEvalProgram *program = EvalProgram.get();
    if (program == nullptr || program->First != first || program->Generation != ListGeneration)
        program = &PrepareProgram(first);
    switch (program->Mode) {
    case TEvalProgram::TMode::Unchecked:
        if (RunPrepared(*program))
            return *program->Result;
        break;
    case TEvalProgram::TMode::Refused:
        throw EParserException("The compiled formula reads a value it does not have");
    case TEvalProgram::TMode::Checked:
        break;
    }
    return RunSteps(first, nullptr);
}

} // namespace exprparser
