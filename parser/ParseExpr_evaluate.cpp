// Evaluate's faster way: a prepared copy of a list, run without looking at the
// fault flags after each step: the inline operators in place, the other pure
// routines through their unchecked forms. When that run may have faulted, the
// list runs again through the step loop with the checked routines, which find
// exactly what RunList finds. A step with side effects never runs twice: the
// stores are undone before the step loop runs the list again, and the other
// effects run checked, once, with the step loop going on after the last of them.
// Lists with string calls or routines from elsewhere always go through the step
// loop.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "parser/ParseExpr_faults.h"
#include "parser/ParseExpr_table.h"
#include "platform/ExtMath.h"

namespace exprparser {

namespace {

// Rounds a result to double straight into its slot. The empty barrier stops the
// compiler from merging the stores of all operators into one, which would take
// each value through a spare register and lengthen every step.
template <class T> inline void Store(double *out, T value) {
    *out = static_cast<double>(value);
    __asm__ volatile("" : : : "memory");
}

} // namespace

namespace {

// Runs the prepared steps; false when the run may have faulted, and the checked
// run must decide.
//
// Without calls the values tell. Each fault of +, -, *, / and negation (an
// invalid operation, a division by zero, an overflow, also when rounding to
// double, a signalling NaN read) leaves a NaN or an infinity in its step. Every
// step's value is read by a later step, a NaN survives every operator and an
// infinity every one but division by it. So a finite result and no infinite
// divisor mean that no fault happened. The one operand whose fault no value
// shows is what ":=" reads where it writes (a step's value, with writable
// constants, or a signalling NaN); a NaN or an infinity there is looked at as a
// divisor is. With calls, the flags tell.
//
// Each step jumps straight to the code of the next step's op (labels as values,
// a GNU extension that g++ and clang share): one indirect jump per step, no
// bounds check, no loop counter, and the branch of every op is predicted on its
// own. The form without calls calls nothing, so it saves no registers.
// Where a step finds the operand that the step just before computed: in memory,
// as every other operand, or kept in a register (last), which spares a load of
// a value only just stored. Only a program without calls in double keeps last:
// an x87 value would reach an SSE register through memory, and go back the
// same way, which costs more than the load it spares.
enum class TOperandFrom : uint8_t { Memory, LastIsA, LastIsB };
template <class T> inline constexpr bool KeepsLast = std::is_same_v<T, double>;

// Rounds a step's value to double into out, and into last where T keeps it.
template <class T, class V> inline void Put(double *out, V value, double &last) {
    if constexpr (KeepsLast<T>) {
        const double rounded = static_cast<double>(value);
        Store(out, rounded);
        last = rounded;
    } else {
        Store(out, value);
    }
}

// One inline operator of a step, from its row, in the number type T; true when
// its divisor is an infinity, which would hide a fault.
template <TStepOp Op, class T, TOperandFrom From = TOperandFrom::Memory>
inline bool RunInline(const TEvalStep *step, double *out, double &last) {
    using Row = TInline<Op>;
    const double a = From == TOperandFrom::LastIsA ? last : *step->A;
    double b = 0;
    if constexpr (Row::Operands == 2) {
        b = From == TOperandFrom::LastIsB ? last : *step->B;
        Put<T>(out, Row::Compute(static_cast<T>(a), static_cast<T>(b)), last);
    } else {
        Put<T>(out, Row::Compute(static_cast<T>(a)), last);
    }
    if constexpr (Row::Shows == TFaultShows::DivisorHides)
        return std::isinf(b);
    else
        return false;
}

// With calls, the run gives a TPreparedRun; without, a TArithmeticRun.
template <bool WithCalls>
using TStepsRun = std::conditional_t<WithCalls, TPreparedRun, TArithmeticRun>;

// A store of a program without calls: its value flows on as an operator's
// does, and what it overwrites is kept in the step. True when ":=" reads a NaN
// or an infinity where it writes, which its value does not show.
template <TStepOp Op, class T>
inline bool RunStore(const TEvalStep *step, double *out, double &last) {
    if constexpr (Op == TStepOp::Assign)
        Put<T>(out, AssignOf(static_cast<T>(*step->A), static_cast<T>(*step->B)), last);
    else if constexpr (Op == TStepOp::Increment)
        Put<T>(out, IncrementOf(static_cast<T>(*step->A)), last);
    else
        Put<T>(out, DecrementOf(static_cast<T>(*step->A)), last);
    const bool hides = Op == TStepOp::Assign && !std::isfinite(*step->A);
    double *target = step->Rec->ArgPtrs[0];
    step->Saved = *target;
    *target = *out;
    return hides;
}

// The labels of a runner: one per op, then the inline operators again reading
// last as their first operand, then as their second, then the effect that calls
// a body, which the run's next look at the flags guards.
inline constexpr std::size_t LabelCount =
    static_cast<std::size_t>(TStepOp::End) + 1 + 2 * InlineOpCount + 1;
inline constexpr std::size_t BodyEffectLabel = LabelCount - 1;

// The index of a step's label among a runner's labels.
std::size_t LabelIndex(TStepOp op, TOperandFrom from) {
    const std::size_t index = static_cast<std::size_t>(op);
    if (from == TOperandFrom::Memory || !IsInline(op))
        return index;
    const std::size_t first = static_cast<std::size_t>(TStepOp::End) + 1;
    return first + (from == TOperandFrom::LastIsA ? 0 : InlineOpCount) + index;
}

// clean: the flags as the run finds them, with no fault pending, where known.
template <bool WithCalls, class T>
TStepsRun<WithCalls> RunPreparedSteps(const TEvalProgram *program, const void *const **labels,
                                      const TFpStatus *clean = nullptr) {
    static const void *const code[] = {
#define EXPRPARSER_OP_LABEL(op, computation, operands, faultShows) &&op,
        EXPRPARSER_INLINE_OPS(EXPRPARSER_OP_LABEL)
#undef EXPRPARSER_OP_LABEL
            && assign,
        &&increment,
        &&decrement,
        &&copy,
        &&call,
        &&effect,
        &&jump,
        &&end,
#define EXPRPARSER_OP_LABEL(op, computation, operands, faultShows) &&op##_last_a,
        EXPRPARSER_INLINE_OPS(EXPRPARSER_OP_LABEL)
#undef EXPRPARSER_OP_LABEL
#define EXPRPARSER_OP_LABEL(op, computation, operands, faultShows) &&op##_last_b,
                EXPRPARSER_INLINE_OPS(EXPRPARSER_OP_LABEL)
#undef EXPRPARSER_OP_LABEL
            && body_effect,
    };
    static_assert(std::size(code) == LabelCount);
    if (labels != nullptr) {
        *labels = code;
        return {};
    }
    // Where a step's value goes: see TEvalStep.
    const auto out = [](const TEvalStep *step) {
        if constexpr (WithCalls)
            return &step->Rec->Value;
        else
            return &step->Value;
    };
    const TEvalStep *step = program->Steps.data();
    bool hidden = false;                      // a fault the values may hide
    TExpressionRec *segment = program->First; // the first step after the last side effect
    double last = 0;                          // the value of the step before, where kept
    // The flags as the last look at them found them, with no fault pending
    // (known), and whether a body ran since. A body's call reads no flags of its
    // own: what it raised or changed shows at the next look, which puts the
    // flags back and has the steps after the body run again checked.
    TFpStatus flags = clean != nullptr ? *clean : TFpStatus{};
    bool known = clean != nullptr;
    bool bodySince = false;
    // Whether the steps since the last look ran through: no fault flag raised,
    // and after a body, SSE's control bits as they were.
    const auto ranThrough = [&] {
        const TFpStatus now = TFpStatus::Read();
        if (std::exchange(bodySince, false)) {
            PutBackFlags(flags, now);
            return SameFlags(flags, now);
        }
        flags = now;
        known = true;
        return now.Faults() == 0;
    };
    goto * step->Code;
#define EXPRPARSER_OP_CODE(op, computation, operands, faultShows)                                  \
    op:                                                                                            \
    hidden |= RunInline<TStepOp::op, T>(step, out(step), last);                                    \
    ++step;                                                                                        \
    goto * step->Code;                                                                             \
    op##_last_a : hidden |=                                                                        \
                  RunInline<TStepOp::op, T, TOperandFrom::LastIsA>(step, out(step), last);         \
    ++step;                                                                                        \
    goto * step->Code;                                                                             \
    op##_last_b : hidden |=                                                                        \
                  RunInline<TStepOp::op, T, TOperandFrom::LastIsB>(step, out(step), last);         \
    ++step;                                                                                        \
    goto * step->Code;
    EXPRPARSER_INLINE_OPS(EXPRPARSER_OP_CODE)
#undef EXPRPARSER_OP_CODE
assign:
    hidden |= RunStore<TStepOp::Assign, T>(step, out(step), last);
    ++step;
    goto * step->Code;
increment:
    hidden |= RunStore<TStepOp::Increment, T>(step, out(step), last);
    ++step;
    goto * step->Code;
decrement:
    hidden |= RunStore<TStepOp::Decrement, T>(step, out(step), last);
    ++step;
    goto * step->Code;
copy: // the one step of a value word: its eight bytes as they are
    std::memcpy(out(step), step->A, sizeof(double));
    if constexpr (KeepsLast<T>)
        std::memcpy(&last, out(step), sizeof(double));
    ++step;
    goto * step->Code;
call:
    if constexpr (WithCalls) {
        step->Routine(step->Rec);
        ++step;
        goto * step->Code;
    }
    __builtin_unreachable();
effect: // runs only after steps that ran through, and records its own fault
    if constexpr (WithCalls) {
        if ((step->Rec != segment || bodySince) && !ranThrough()) [[unlikely]]
            return {nullptr, segment};
        step->Routine(step->Rec);
        if (FaultOf(step->Rec) != TFault::None) [[unlikely]]
            return {step->Rec, nullptr};
        segment = step->Rec->NextRec;
        ++step;
        goto * step->Code;
    }
    __builtin_unreachable();
body_effect: // an effect that calls a body; the next look at the flags guards it
    if constexpr (WithCalls) {
        if ((step->Rec != segment || bodySince || !known) && !ranThrough()) [[unlikely]]
            return {nullptr, segment};
        const unsigned short control = X87Control();
        step->Routine(step->Rec);
        bodySince = true;
        // A body that changed the traps or the rounding is put right before any
        // step runs under them.
        if (const TFault fault = FaultOf(step->Rec);
            X87Control() != control || fault != TFault::None) [[unlikely]] {
            SetX87Control(control);
            PutBackFlags(flags, TFpStatus::Read());
            bodySince = false;
            if (fault != TFault::None) {
                SetFault(step->Rec, fault); // its flag again, which putting back cleared
                return {step->Rec, nullptr};
            }
        }
        segment = step->Rec->NextRec;
        ++step;
        goto * step->Code;
    }
    __builtin_unreachable();
jump: // only the untaken branch goes unrun; a fault of the condition is in the flags
    if constexpr (WithCalls) {
        step->Routine(step->Rec);
        step = step->Rec->Value == 0 ? program->Steps.data() + step->Target : step + 1;
        goto * step->Code;
    }
    __builtin_unreachable();
end:
    if constexpr (WithCalls) {
        if (program->CallsTell)
            return {nullptr, std::isfinite(*program->Result) && !hidden ? nullptr : segment};
        return {nullptr, ranThrough() ? nullptr : segment};
    } else {
        const double result = KeepsLast<T> ? last : *program->Result; // last is at Result
        return {result, std::isfinite(result) && !hidden};
    }
}

// The labels of a runner's ops, by op.
template <bool WithCalls, class T> const void *const *StepLabels() {
    const void *const *labels = nullptr;
    RunPreparedSteps<WithCalls, T>(nullptr, &labels);
    return labels;
}

template <bool WithCalls> const void *const *StepLabels(TNumbers numbers) {
    return numbers == TNumbers::Double ? StepLabels<WithCalls, double>()
                                       : StepLabels<WithCalls, Extended>();
}

} // namespace

TArithmeticRun RunPreparedArithmetic(const TEvalProgram &program) {
    if (program.Numbers == TNumbers::Double)
        return RunPreparedSteps<false, double>(&program, nullptr);
    return RunPreparedSteps<false, Extended>(&program, nullptr);
}

// A C++ exception of a function body goes on to the caller as it is: the body
// has run once.
TPreparedRun RunPreparedCalls(const TEvalProgram &program, const TFpStatus *clean) {
    if (program.Numbers == TNumbers::Double)
        return RunPreparedSteps<true, double>(&program, nullptr, clean);
    return RunPreparedSteps<true, Extended>(&program, nullptr, clean);
}

namespace {

bool HasEmptySlot(const TExpressionRec *step) {
    for (int i = 0, slots = SlotCount(step); i < slots; ++i)
        if (step->ArgPtrs[i] == nullptr)
            return true;
    return false;
}

// The prepared form of one step; false when the step may only run checked: its
// routine is not one the parser made. A step with side effects keeps its checked
// routine.
bool PrepareStep(TExpressionRec *step, TEvalStep &prepared) {
    if (step->Routine == CopyValue) {
        prepared = {nullptr, step->ArgPtrs[0], nullptr, 0.0, nullptr, step};
        return step->ArgPtrs[0] != nullptr;
    }
    const TComputation *computation =
        step->Word != nullptr ? step->Word->GetComputation() : nullptr;
    if (computation == nullptr || computation->Checked != step->Routine)
        return false;
    const TExprFunc routine = computation->Pure        ? computation->Unchecked
                              : computation->Unguarded ? computation->Unguarded
                                                       : computation->Checked;
    prepared = {nullptr, step->ArgPtrs[0], step->ArgPtrs[1], 0.0, routine, step};
    return true;
}

// A body's call among the effects, which the run guards itself.
bool GuardsBody(const TEvalStep &step) {
    return step.Op() == TStepOp::Effect && step.Routine != nullptr &&
           step.Routine == step.Rec->Word->GetComputation()->Unguarded;
}

// A program without calls keeps its values in its own steps: each operand that
// an earlier step computes is read there.
void ReadValuesInSteps(std::vector<TEvalStep> &steps) {
    std::unordered_map<const double *, const double *> inSteps;
    for (TEvalStep &step : steps) {
        for (const double **operand : {&step.A, &step.B})
            if (const auto found = inSteps.find(*operand); found != inSteps.end())
                *operand = found->second;
        if (step.Rec != nullptr)
            inSteps[&step.Rec->Value] = &step.Value;
    }
}

// Each jump's Target: the step after the one its list step goes on after (the
// prepared steps are the list's, in its order).
void AimJumps(std::vector<TEvalStep> &steps) {
    std::unordered_map<const TExpressionRec *, uint32_t> indexOf;
    for (uint32_t i = 0; i < steps.size(); ++i)
        if (steps[i].Rec != nullptr)
            indexOf[steps[i].Rec] = i;
    for (TEvalStep &step : steps)
        if (step.Op() == TStepOp::Jump)
            step.Target = indexOf.at(JumpTarget(step.Rec)) + 1;
}

// The calls of a program whose calls all tell their faults by their values run
// the routines that do; a side effect or a body tells them by the flags. A
// jump's truth faults only where its "if" step, which reads the same condition,
// gives a NaN.
void UseTellingRoutines(TEvalProgram &program) {
    if (program.HasEffects || program.CallsBody)
        return;
    const auto telling = [](const TEvalStep &step) {
        return step.Op() != TStepOp::Call || step.Rec->Word->GetComputation()->Telling != nullptr;
    };
    if (!std::ranges::all_of(program.Steps, telling))
        return;
    for (TEvalStep &step : program.Steps)
        if (step.Op() == TStepOp::Call)
            step.Routine = step.Rec->Word->GetComputation()->Telling;
    program.CallsTell = true;
}

// Where a step of a program without calls finds what the step before computed.
TOperandFrom OperandFrom(const TEvalStep &step, const TEvalStep &before) {
    return step.A == &before.Value   ? TOperandFrom::LastIsA
           : step.B == &before.Value ? TOperandFrom::LastIsB
                                     : TOperandFrom::Memory;
}

} // namespace

TStepOp TEvalStep::Op() const {
    if (Rec == nullptr)
        return TStepOp::End;
    if (IsJump(Rec))
        return TStepOp::Jump;
    if (Rec->Routine == CopyValue)
        return TStepOp::Copy;
    const TComputation *computation = Rec->Word != nullptr ? Rec->Word->GetComputation() : nullptr;
    if (computation == nullptr)
        return TStepOp::Call;
    return computation->Pure || IsStore(computation->Op) ? computation->Op : TStepOp::Effect;
}

void PrepareProgram(TEvalProgram &program, TExpressionRec *first) {
    using TMode = TEvalProgram::TMode;
    program.First = nullptr; // names its list only once it is complete
    program.Mode = TMode::Unchecked;
    program.HasCalls = false;
    program.CallsTell = false;
    program.HasEffects = false;
    program.CallsBody = false;
    program.HasJumps = false;
    program.Steps.clear();
    // The last steps of the branches the step is in, innermost last (a jump
    // skips up to its target): what a branch does happens only when it is taken.
    std::vector<const TExpressionRec *> branchEnds;
    bool branchActs = false; // a branch stores, draws or calls a body
    for (TExpressionRec *step = first; step != nullptr; step = step->NextRec) {
        const bool inBranch = !branchEnds.empty();
        while (!branchEnds.empty() && branchEnds.back() == step)
            branchEnds.pop_back();
        if (IsJump(step)) {
            program.HasJumps = true;
            program.HasCalls = true; // its truth, like a call's value, leaves a fault in the flags
            if (JumpTarget(step) != step)
                branchEnds.push_back(JumpTarget(step));
            program.Steps.push_back({nullptr, step->ArgPtrs[0], nullptr, 0.0, JumpTruth, step});
            continue;
        }
        if (HasEmptySlot(step)) {
            program.Mode = TMode::Refused;
            break;
        }
        TEvalStep prepared{};
        if (!PrepareStep(step, prepared)) {
            program.Mode = TMode::Checked;
        } else {
            const TStepOp op = prepared.Op();
            const bool call = op == TStepOp::Call || op == TStepOp::Effect;
            program.HasCalls |= call;
            const bool effect = op == TStepOp::Effect || IsStore(op);
            const bool body = call && dynamic_cast<const TUserFunction *>(step->Word) != nullptr;
            program.HasEffects |= effect;
            program.CallsBody |= body;
            branchActs |= inBranch && (effect || body);
        }
        program.Steps.push_back(prepared);
    }
    // The branch not taken must not store, draw or call a body: only the step
    // loop skips it.
    if (program.Mode == TMode::Unchecked && branchActs)
        program.Mode = TMode::Checked;
    if (program.Mode == TMode::Unchecked && program.Steps.size() == 1 &&
        program.Steps.front().Op() == TStepOp::Copy)
        program.Mode = TMode::Copy;
    if (program.Mode != TMode::Unchecked && program.Mode != TMode::Copy)
        program.Steps.clear();
    else if (program.HasCalls)
        UseTellingRoutines(program);
    program.Steps.push_back({nullptr, nullptr, nullptr, 0.0, nullptr, nullptr});
    const bool inSteps = program.Mode == TMode::Unchecked && !program.HasCalls;
    if (inSteps)
        ReadValuesInSteps(program.Steps);
    const void *const *labels =
        program.HasCalls ? StepLabels<true>(program.Numbers) : StepLabels<false>(program.Numbers);
    for (std::size_t i = 0; i < program.Steps.size(); ++i) {
        TEvalStep &step = program.Steps[i];
        // Among calls, whose faults only the flags tell, a store runs checked.
        const TStepOp op = IsStore(step.Op()) && program.HasCalls ? TStepOp::Effect : step.Op();
        const bool keepsLast = inSteps && program.Numbers == TNumbers::Double && i > 0;
        step.Code = GuardsBody(step)
                        ? labels[BodyEffectLabel]
                        : labels[LabelIndex(op, keepsLast ? OperandFrom(step, program.Steps[i - 1])
                                                          : TOperandFrom::Memory)];
    }
    if (program.HasJumps)
        AimJumps(program.Steps);
    const std::size_t last = program.Steps.size() - 1;
    program.Result = last == 0 ? nullptr
                     : inSteps ? &program.Steps[last - 1].Value
                               : &program.Steps[last - 1].Rec->Value;
    program.First = first;
}

double RunChecked(TExpressionRec *first) {
    const TRun run = RunSteps(first, nullptr);
    if (run.Faulted != nullptr)
        TFaultRecord(run.Faulted).Raise();
    return run.Value;
}

namespace {

// Puts back what the stores of a run overwrote, the last store first.
void UndoStores(const TEvalProgram &program) {
    if (!program.HasEffects)
        return;
    for (auto step = program.Steps.rbegin(); step != program.Steps.rend(); ++step)
        if (IsStore(step->Op()))
            *step->Rec->ArgPtrs[0] = step->Saved;
}

} // namespace

double RunAgainChecked(const TEvalProgram &program) {
    const THostFaultFlags host; // with the fast run's own, which the step loop finds again
    UndoStores(program);
    return RunChecked(program.First);
}

TRun RunQuietly(const TEvalProgram &program, THostFaultFlags *host) {
    using TMode = TEvalProgram::TMode;
    const auto keep = [host] {
        if (host != nullptr)
            host->Keep();
    };
    if (program.Mode == TMode::Copy)
        return {RunCopy(program), nullptr};
    if (program.Mode != TMode::Unchecked) {
        keep();
        return RunSteps(program.First, nullptr);
    }
    if (!program.HasCalls) {
        if (const TArithmeticRun run = RunPreparedArithmetic(program); run.Trusted)
            return {run.Value, nullptr};
        keep(); // with the fast run's own, which the step loop finds again
        UndoStores(program);
        return RunSteps(program.First, nullptr);
    }
    if (program.CallsTell) {
        if (RunPreparedCalls(program).Resume == nullptr)
            return {*program.Result, nullptr};
        keep();
        return RunSteps(program.First, nullptr);
    }
    // Bodies and the checked routines of side effects clear the flags; otherwise
    // only the step loop does, resuming where the flags show a fault. A host
    // that left flags raised at the last run likely left them again: kept
    // aside first, they cost no second run.
    const bool clears = program.CallsBody || program.HasEffects;
    const bool hostSuspected = host != nullptr && program.HostFlagsSeen;
    if (clears || hostSuspected)
        keep();
    if (hostSuspected)
        program.HostFlagsSeen = host->Found();
    const bool kept = host != nullptr && (clears || hostSuspected);
    const TPreparedRun run = RunPreparedCalls(program, kept ? &host->Left() : nullptr);
    if (run.Faulted != nullptr)
        return {DefaultNaN(), run.Faulted};
    if (run.Resume == nullptr)
        return {*program.Result, nullptr};
    if (!clears && !hostSuspected && host != nullptr) {
        // The flags may be a host's, raised before the call and never cleared:
        // kept aside, with the fast run's own, the pure run goes once more, and
        // only a flag of its own sends it to the step loop.
        keep();
        const TPreparedRun again = RunPreparedCalls(program);
        if (again.Resume == nullptr) {
            program.HostFlagsSeen = true;
            return {*program.Result, nullptr};
        }
        return RunSteps(again.Resume, nullptr);
    }
    if (!clears && !hostSuspected)
        keep(); // with the fast run's own, which the step loop finds again
    return RunSteps(run.Resume, nullptr);
}

double RunProgramWithCalls(const TEvalProgram &program, TFormulaAnchor &anchor) {
    CheckRunnable(program);
    THostFaultFlags host(THostFaultFlags::TWhen::Later);
    const TBusyScope busy(anchor);
    const TRun run = RunQuietly(program, &host);
    if (run.Faulted != nullptr) [[unlikely]]
        TFaultRecord(run.Faulted).Raise();
    return run.Value;
}

namespace {

// The fault of the one fault flag set, or None when there are several, and
// only the step loop tells which came first.
TFaultKind SoleFault(int flags) {
    return flags == FE_INVALID     ? TFaultKind::InvalidOp
           : flags == FE_DIVBYZERO ? TFaultKind::ZeroDivide
           : flags == FE_OVERFLOW  ? TFaultKind::Overflow
                                   : TFaultKind::None;
}

TEvaluation Outcome(const TRun &run) {
    if (run.Faulted == nullptr)
        return {run.Value, TFaultKind::None, nullptr};
    TEvaluation outcome = TFaultRecord(run.Faulted).Evaluation();
    ClearFaultFlags();
    return outcome;
}

} // namespace

// A program of the inline operators alone that may have faulted needs the step
// loop only when its flags do not name one fault: it started with none, each of
// its faults raised its flag, and none raised means none happened.
TEvaluation TryRunProgram(const TEvalProgram &program, TFormulaAnchor &anchor) {
    using TMode = TEvalProgram::TMode;
    if (program.Mode == TMode::Unchecked && !program.HasCalls && !program.HasEffects) {
        const THostFaultFlags host;
        if (const TArithmeticRun run = RunPreparedArithmetic(program); run.Trusted) [[likely]]
            return {run.Value, TFaultKind::None, nullptr};
        // In double the operators raise SSE's flags alone; the host's of either
        // unit are kept aside already.
        const bool inDouble = program.Numbers == TNumbers::Double;
        const TFpStatus now = inDouble ? TFpStatus{} : TFpStatus::Read();
        const int flags = inDouble ? TakeSseFaultFlags() : now.Faults();
        if (flags == 0)
            return {*program.Result, TFaultKind::None, nullptr};
        if (const TFaultKind sole = SoleFault(flags); sole != TFaultKind::None) {
            if (!inDouble)
                ClearFaultFlags(now);
            return {std::numeric_limits<double>::quiet_NaN(), sole, nullptr};
        }
        return Outcome(RunSteps(program.First, nullptr));
    }
    if (program.Mode == TMode::Copy)
        return {RunCopy(program), TFaultKind::None, nullptr};
    if (program.Mode == TMode::Unchecked && program.CallsTell) {
        if (RunPreparedCalls(program).Resume == nullptr) [[likely]]
            return {*program.Result, TFaultKind::None, nullptr};
        const THostFaultFlags host;
        return Outcome(RunSteps(program.First, nullptr));
    }
    CheckRunnable(program);
    THostFaultFlags host(THostFaultFlags::TWhen::Later);
    const TBusyScope busy(anchor);
    return Outcome(RunQuietly(program, &host));
}

void CheckRunnable(const TEvalProgram &program) {
    if (program.Mode == TEvalProgram::TMode::Refused)
        throw EParserException("The compiled formula reads a value it does not have");
}

// The prepared form of the current list, made again only when the list changed.
const TEvalProgram &TParserCore::CurrentProgram() {
    TExpressionRec *first = CurrentListRenewed();
    if (first == nullptr)
        throw EParserException("No formula to evaluate");
    const TEvalProgram *program = EvalProgram.get();
    if (program == nullptr || program->First != first || program->Generation != ListGeneration) {
        if (!EvalProgram) {
            EvalProgram.reset(new TEvalProgram);
            EvalProgram->Numbers = Parser.Options().Numbers;
        }
        PrepareProgram(*EvalProgram, first);
        EvalProgram->Generation = ListGeneration;
        program = EvalProgram.get();
    }
    return *program;
}

double TCustomExpressionParser::Evaluate() {
    TParserCore &core = *Core;
    const TInUseScope inUse = core.Enter("Evaluate");
    const THostTraps host;
    return RunProgram(core.CurrentProgram(), *core.Anchor);
}

} // namespace exprparser
