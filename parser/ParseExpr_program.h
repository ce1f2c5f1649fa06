// How compiled lists are run outside the trace (internal, not installed): the
// step loop, Evaluate's prepared copy of a list, and the evaluation of many rows,
// shared by the parser's own Evaluate and the formula objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "parser/ParseClass.h"
#include "parser/ParseExpr.h"
#include "parser/ParseExpr_outcome.h"

namespace exprparser {

class TStringList;
class THostFaultFlags;
struct TFpStatus;
enum class TStepOp : uint8_t;

// The step loop: each step's routine in list order; with a trace, the value of
// every step but the last goes to it as an intermediate result. Gives the value
// of the last step, or the step that faulted, where the run stopped.
TRun RunSteps(TExpressionRec *first, TStringList *trace);

// One step of the prepared list: an inline operator on A and B, a copy of A,
// or a call of the unchecked Routine on Rec. In a program with calls the value
// goes to the list step's own Value, which the routines read their arguments
// from; in one without, to the step's Value here, where its readers read it.
struct TEvalStep {
    const void *Code; // where the run of its op starts, in the runner the program takes
    const double *A;
    const double *B;
    mutable double Value;
    TExprFunc Routine;
    TExpressionRec *Rec;      // null for the step that ends a program
    mutable double Saved = 0; // what a store overwrote
    uint32_t Target = 0;      // of a jump: the index of the step it goes on at

    // The op the step runs, as its list step tells it.
    TStepOp Op() const;
};

// The prepared copy of one list, which Evaluate runs without looking at the
// fault flags after every step.
struct TEvalProgram {
    enum class TMode : uint8_t {
        Unchecked, // the prepared steps, then the checked run when they may have faulted
        Copy,      // one step that copies a value, which cannot fault
        Checked,   // only the step loop: the list has side effects
        Refused,   // a step reads through an empty argument slot
    };

    TExpressionRec *First = nullptr;
    uint64_t Generation = 0;
    // The number type the inline operators compute in: the parser's.
    TNumbers Numbers = TNumbers::Extended;
    TMode Mode = TMode::Checked;
    // A step calls a routine, so only the flags tell whether the run faulted.
    bool HasCalls = false;
    // Every call is one whose value tells its faults (TComputation::Telling,
    // which the prepared calls run then): as without calls, a run that gives a
    // finite value and no infinite divisor did not fault, and no flag is read.
    bool CallsTell = false;
    // A step has side effects: the program runs once per evaluation, never column-wise.
    bool HasEffects = false;
    // A step calls a function body of the program's own.
    bool CallsBody = false;
    // The list has the jumps of a lazy "if": the prepared steps jump as the step
    // loop does, and the column loops, which skip them, compute both branches,
    // where a fault of either sends the row to a run of its own.
    bool HasJumps = false;
    // The host had fault flags raised when the last run of calls began: the next
    // run keeps them aside first, rather than running twice (see RunQuietly).
    mutable bool HostFlagsSeen = false;
    std::vector<TEvalStep> Steps; // ends with a step of op End
    const double *Result = nullptr;
};

// Prepares the list at first into program, whose First and Generation the
// caller sets, as it sets Numbers before the first.
void PrepareProgram(TEvalProgram &program, TExpressionRec *first);

// Run the prepared steps of an Unchecked program without calls: the value at
// Result, handed back in a register, and whether it can be trusted; it cannot
// when the run may have faulted, and the step loop must decide.
struct TArithmeticRun {
    double Value;
    bool Trusted;
};
TArithmeticRun RunPreparedArithmetic(const TEvalProgram &program);

// The run of an Unchecked program, as the step loop would run it: its value, or
// the step that faulted, or else the step the checked loop must go on from (the
// first after the last side effect that ran), where the flags show that a step
// since may have faulted.
struct TPreparedRun {
    const TExpressionRec *Faulted = nullptr;
    TExpressionRec *Resume = nullptr;
};
// clean: the status as the run starts, with no fault flag set, where the caller
// read it.
TPreparedRun RunPreparedCalls(const TEvalProgram &program, const TFpStatus *clean = nullptr);

// The whole run of a runnable program without raising: its value, or the step
// that faulted. A caller that may call a body marks the parser busy. With host,
// the parts of the run that read the flags keep the host's aside first.
TRun RunQuietly(const TEvalProgram &program, THostFaultFlags *host = nullptr);
// EParserException for a list that reads a value it does not have.
void CheckRunnable(const TEvalProgram &program);

struct TFormulaAnchor;

// The parsers (their anchors) a thread is inside a public call of, innermost
// last. Written by its own thread alone; read by another thread that would
// take an anchor over (TInUseScope), with acquire, so that taking over sees
// everything the thread did inside.
class TThreadInside {
public:
    static constexpr int Slots = 16;

    // The calling thread's record, alive while the thread or an anchor it owned is.
    static TThreadInside &Mine() {
        if (Cached == nullptr) [[unlikely]]
            Cached = MineShared().get();
        return *Cached;
    }
    static const std::shared_ptr<TThreadInside> &MineShared();

    // The process has the fence of every thread (see TInUseScope), as this
    // record's thread found when it first needed it.
    bool AsymmetricFence = false;

    // Inside no public call: the thread's own view, which only it changes.
    bool IsOutside() const noexcept { return Depth.load(std::memory_order_relaxed) == 0; }
    bool Has(const TFormulaAnchor *anchor) const noexcept {
        const int depth = Depth.load(std::memory_order_acquire);
        for (int i = 0; i < depth; ++i)
            if (Anchors[i].load(std::memory_order_acquire) == anchor)
                return true;
        return false;
    }
    // EParserException when calls nest deeper than Slots parsers.
    void Push(const TFormulaAnchor *anchor) {
        const int depth = Depth.load(std::memory_order_relaxed);
        if (depth == Slots) [[unlikely]]
            RaiseTooDeep();
        Anchors[depth].store(anchor, std::memory_order_release);
        Depth.store(depth + 1, std::memory_order_release);
    }
    // Push on a thread that is outside.
    void PushFirst(const TFormulaAnchor *anchor) noexcept {
        Anchors[0].store(anchor, std::memory_order_release);
        Depth.store(1, std::memory_order_release);
    }
    void Pop() noexcept {
        Depth.store(Depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }

private:
    [[noreturn]] static void RaiseTooDeep();

    static inline thread_local TThreadInside *Cached = nullptr;

    std::atomic<const TFormulaAnchor *> Anchors[Slots] = {};
    std::atomic<int> Depth{0};
};

// What a parser shares with its formula objects, which may outlive it.
struct TFormulaAnchor : std::enable_shared_from_this<TFormulaAnchor> {
    explicit TFormulaAnchor(TCustomExpressionParser *parser) : Parser(parser) {}

    // Set in Changes while the parser compiles or runs a formula that may call a
    // function body: a formula's one look at Changes finds the parser busy too.
    static constexpr uint64_t BusyBit = uint64_t{1} << 63;

    // Null once the parser is gone.
    TCustomExpressionParser *Parser;
    // Moves on whenever compiled steps are redirected or the lists formulas
    // hold are freed: a formula that saw another value looks again. Written by
    // the owner inside its calls; atomic, as a folded formula's run reads it
    // from any thread without entering (see TFormula::Evaluate).
    std::atomic<uint64_t> Changes{0};
    // Moves on whenever the lists formulas hold are freed.
    uint64_t Ends = 0;
    // The thread the parser and its formulas are used by, inside a call or not
    // (null before the first call): see TInUseScope. Everything else here is
    // that thread's alone while it is inside a call.
    std::atomic<TThreadInside *> Owner{nullptr};
    // Keeps the owner's record alive after its thread ends; taken with TakeOver.
    std::shared_ptr<TThreadInside> OwnerRecord;
    std::mutex TakeOver;
    // Moves on whenever a word of the embedding program is redefined: a formula
    // that saw another value takes its text's list from the cache again.
    uint64_t Redefinitions = 0;
    // With a cache limit: how many formula objects hold each list, which the
    // cache keeps while any does.
    bool CountsHolders = false;
    std::unordered_map<const TExpressionRec *, int> Holders;

    void Hold(const TExpressionRec *list) {
        if (CountsHolders)
            ++Holders[list];
    }
    void Release(const TExpressionRec *list) noexcept {
        const auto found = CountsHolders ? Holders.find(list) : Holders.end();
        if (found != Holders.end() && --found->second == 0)
            Holders.erase(found);
    }
    // How many calls are compiling or running formulas of the parser.
    int Busy = 0;
    // What a function body ended while the parser was busy: the parser itself
    // and formula objects of it, which the run may still be using. They end
    // when the outermost busy call returns.
    TCustomExpressionParser *EndedParser = nullptr;
    TFormula EndedFormulas; // a chain through the formulas' states

    bool IsBusy() const { return Busy > 0; }
    bool HasEnded() const { return EndedParser != nullptr || EndedFormulas.State != nullptr; }
    // Ends what was put off. May destroy the anchor itself: nothing may touch
    // it afterwards.
    void EndPutOff() noexcept;
};

// EParserException "The parser is busy: <call> called from inside a function body".
[[noreturn]] void RaiseBusy(const char *call);
// EParserException "<what> is in use on another thread".
[[noreturn]] void RaiseInUse(const char *what);

// Marks the parser of anchor and its formulas in use by the calling thread for
// one public call: a parser and its formulas are used by one thread at a time.
// Another thread's call meanwhile raises "<what> is in use on another thread". A
// call of the same thread inside it (a function body calling back) goes on,
// unless call names one that must not run while the parser is busy. The
// outermost scope ends what a body ended meanwhile, as the last thing its public
// call does. Without an anchor (a formula that has none) it does nothing.
//
// The anchor stays with the thread that used it last (Owner), whose calls
// then only note in their own record that they are inside: no locked
// instruction, which would cost as much as a short formula. Another thread
// takes the anchor over (TakeOverFor): it names itself the owner, makes every
// thread of the process pass a full fence (AsymmetricFence), and then reads the
// owner's record. Either the owner's note is visible to it then, and it gives
// the anchor back and raises, or the owner's look at Owner, after its note,
// sees the new owner, and the owner takes the slow way, under TakeOver, too.
class TInUseScope {
public:
    TInUseScope(TFormulaAnchor *anchor, const char *what, const char *call = nullptr) {
        if (anchor == nullptr)
            return;
        // The common case inline: the thread inside no call, owning the anchor.
        TThreadInside &me = TThreadInside::Mine();
        if (me.IsOutside() && anchor->Owner.load(std::memory_order_relaxed) == &me) [[likely]] {
            me.PushFirst(anchor);
            OrderEntry(me);
            if (anchor->Owner.load(std::memory_order_relaxed) == &me) [[likely]] {
                Outermost = anchor;
                Me = &me;
                return;
            }
            me.Pop();
        }
        EnterSlowly(*anchor, me, what, call);
    }
    TInUseScope(const TInUseScope &) = delete;
    TInUseScope &operator=(const TInUseScope &) = delete;
    ~TInUseScope() {
        if (Outermost == nullptr)
            return;
        if (Outermost->HasEnded()) [[unlikely]]
            EndPutOff(*Outermost);
        Me->Pop();
    }

private:
    // The owner's side of the fences: the note inside before the look at Owner.
    // With the fence of the process (AsymmetricFence) this costs nothing.
    static void OrderEntry(const TThreadInside &me) noexcept {
        if (me.AsymmetricFence) [[likely]]
            std::atomic_signal_fence(std::memory_order_seq_cst);
        else
            std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    static void AsymmetricFence() noexcept;
    // The way in when the thread is inside a call already, or does not own the
    // anchor: a call inside a call of the same parser goes on (or raises busy),
    // else the anchor is noted or taken over.
    void EnterSlowly(TFormulaAnchor &anchor, TThreadInside &me, const char *what, const char *call);
    // The slow way in: takes anchor over from its owner, unless the owner is
    // inside a call (EParserException "<what> is in use on another thread"),
    // and notes me inside.
    static void TakeOverFor(TFormulaAnchor &anchor, TThreadInside &me, const char *what);
    // Ends what was put off, keeping the anchor alive until the thread lets it go.
    static void EndPutOff(TFormulaAnchor &anchor) noexcept;

    TFormulaAnchor *Outermost = nullptr;
    TThreadInside *Me = nullptr;
};

// Marks the parser of anchor busy while it lives: a function body the run calls
// cannot change what is running (see TParserCore::Enter).
// Always inside a TInUseScope of the same anchor, which ends what a body ended.
class TBusyScope {
public:
    explicit TBusyScope(TFormulaAnchor &anchor) : Anchor(anchor) {
        if (Anchor.Busy++ == 0)
            SetChanges(Anchor.Changes.load(std::memory_order_relaxed) | TFormulaAnchor::BusyBit);
    }
    TBusyScope(const TBusyScope &) = delete;
    TBusyScope &operator=(const TBusyScope &) = delete;
    ~TBusyScope() {
        if (--Anchor.Busy == 0)
            SetChanges(Anchor.Changes.load(std::memory_order_relaxed) & ~TFormulaAnchor::BusyBit);
    }

private:
    // Only the owner writes Changes: a plain store, with no locked instruction.
    void SetChanges(uint64_t changes) { Anchor.Changes.store(changes, std::memory_order_relaxed); }

    TFormulaAnchor &Anchor;
};

// The step loop without a trace, its fault raised.
double RunChecked(TExpressionRec *first);

// The step loop after a run of the inline operators that may have faulted: what
// its stores overwrote is put back first.
double RunAgainChecked(const TEvalProgram &program);

// TryEvaluate's run: the value, or the fault that RunProgram would raise.
TEvaluation TryRunProgram(const TEvalProgram &program, TFormulaAnchor &anchor);

// Runs a prepared list as the step loop would, with the same value, the same
// exceptions and the same writes: the prepared steps when they can be trusted,
// else the step loop. Inline, as it is the whole of an evaluation but the steps.
// The rest of RunProgram, out of line: a program that may call a function body,
// which marks the parser busy, or that runs only through the step loop.
double RunProgramWithCalls(const TEvalProgram &program, TFormulaAnchor &anchor);

// The run of a Copy program: the value's eight bytes as they are.
inline double RunCopy(const TEvalProgram &program) {
    const TEvalStep &step = program.Steps.front();
    std::memcpy(&step.Rec->Value, step.A, sizeof(double));
    return step.Rec->Value;
}

// A run that may call a function body marks the parser busy.
inline double RunProgram(const TEvalProgram &program, TFormulaAnchor &anchor) {
    using TMode = TEvalProgram::TMode;
    if (program.Mode == TMode::Copy)
        return RunCopy(program);
    if (program.Mode == TMode::Unchecked && !program.HasCalls) {
        if (const TArithmeticRun run = RunPreparedArithmetic(program); run.Trusted) [[likely]]
            return run.Value;
        return RunAgainChecked(program);
    }
    if (program.Mode == TMode::Unchecked && program.CallsTell) {
        if (RunPreparedCalls(program).Resume == nullptr) [[likely]]
            return *program.Result;
        return RunAgainChecked(program);
    }
    return RunProgramWithCalls(program, anchor);
}

// EvaluateMany of the prepared list on the variables of words; the parser is
// busy while the rows run.
std::size_t EvaluateRows(const TEvalProgram &program, const TExpressList &words,
                         TFormulaAnchor &anchor, std::span<double> results,
                         std::span<const TColumn> columns, TFaultMode faults, int threads,
                         std::span<TFaultKind> codes);

} // namespace exprparser
