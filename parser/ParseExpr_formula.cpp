// Formula objects: one compiled formula each, run through a prepared copy of its
// cached list. A formula looks at its parser's anchor before every run: when
// steps were redirected it prepares its copy again; after a redefinition it
// takes its text's list from the cache again, compiled anew when it held values
// of the old definition; when its list was freed, or the parser is gone, it
// raises instead of reading freed steps.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "platform/ExtMath.h"

namespace exprparser {

struct TFormulaState {
    std::shared_ptr<TFormulaAnchor> Anchor;
    std::string Text;
    TExpressionRec *List = nullptr;
    uint64_t Ends = 0;              // the anchor's Ends when the formula was made
    uint64_t SeenChanges = 0;       // the anchor's Changes when Program was prepared
    uint64_t SeenRedefinitions = 0; // the anchor's Redefinitions when List was taken
    TEvalProgram Program;
    TFormula NextEnded; // the chain of formulas whose end was put off
    // A formula folded to one constant: its value, and the anchor's Changes it
    // holds at (NotKnown for every other formula). Atomic, as a run reads them
    // without entering.
    std::atomic<uint64_t> KnownAt{NotKnown};
    std::atomic<double> KnownValue{0};

    static constexpr uint64_t NotKnown = ~uint64_t{0}; // never a value of Changes
};

namespace {

// A program that only copies a folded constant gives the same value whatever
// runs, until the parser changes: the value is kept for runs that enter nothing.
// It is copied into the list's step here, once, as every run would copy it.
void NoteKnown(TFormulaState &state) {
    const TEvalProgram &program = state.Program;
    const TEvalStep *copy =
        program.Mode == TEvalProgram::TMode::Copy ? &program.Steps.front() : nullptr;
    auto *constant = copy != nullptr ? dynamic_cast<TDoubleConstant *>(copy->Rec->Word) : nullptr;
    if (constant == nullptr || !constant->Name.empty() || copy->A != constant->ValuePtr()) {
        state.KnownAt.store(TFormulaState::NotKnown, std::memory_order_relaxed);
        return;
    }
    state.KnownValue.store(RunCopy(program), std::memory_order_relaxed);
    state.KnownAt.store(state.SeenChanges, std::memory_order_release);
}

// The value of a folded formula whose parser has not changed since it was noted.
// Nothing computes, calls a body or touches the parser's lists, so the run needs
// no guard of traps or threads: any thread may read it at any time.
inline bool Known(const TFormulaState *state, double &value) {
    if (state == nullptr)
        return false;
    const uint64_t at = state->KnownAt.load(std::memory_order_acquire);
    if (state->Anchor->Changes.load(std::memory_order_relaxed) != at)
        return false;
    value = state->KnownValue.load(std::memory_order_relaxed);
    return true;
}

// The state of a formula whose list is still alive, its program prepared for
// the steps as they stand; raises otherwise.
[[gnu::noinline]] TFormulaState &Refresh(TFormulaState *state) {
    if (state == nullptr)
        throw EParserException("No formula to evaluate");
    const TFormulaAnchor &anchor = *state->Anchor;
    if (anchor.Parser == nullptr)
        throw EParserException("The parser of formula " + state->Text + " no longer exists");
    if (anchor.IsBusy())
        throw EParserException("The parser is busy: formula " + state->Text +
                               " evaluated from inside a function body");
    if (anchor.Ends != state->Ends)
        throw EParserException("Formula " + state->Text +
                               " was discarded with its parser's compiled formulas; "
                               "prepare it again");
    if (anchor.Redefinitions != state->SeenRedefinitions) {
        TExpressionRec *list =
            TParserCore::Of(*anchor.Parser).ListAfterRedefinition(state->Text, state->List);
        state->Anchor->Hold(list);
        state->Anchor->Release(std::exchange(state->List, list));
        state->SeenRedefinitions = anchor.Redefinitions;
    }
    if (const uint64_t changes = anchor.Changes.load(std::memory_order_relaxed);
        changes != state->SeenChanges) {
        PrepareProgram(state->Program, state->List);
        state->SeenChanges = changes;
        NoteKnown(*state);
    }
    return *state;
}

// The formula in use by the calling thread for one call (TInUseScope).
TInUseScope Enter(const TFormulaState *state) {
    return TInUseScope(state != nullptr ? state->Anchor.get() : nullptr, "The formula");
}

// The state, checked: one comparison when nothing changed since the last run.
inline TFormulaState &Ready(TFormulaState *state) {
    if (state != nullptr &&
        state->Anchor->Changes.load(std::memory_order_relaxed) == state->SeenChanges) [[likely]]
        return *state;
    return Refresh(state);
}

} // namespace

TFormula::TFormula() noexcept = default;
TFormula::TFormula(std::unique_ptr<TFormulaState> state) noexcept : State(std::move(state)) {}
TFormula::TFormula(TFormula &&other) noexcept = default;

TFormula &TFormula::operator=(TFormula &&other) noexcept {
    if (this != &other)
        End(std::exchange(State, std::move(other.State)));
    return *this;
}

TFormula::~TFormula() {
    End(std::move(State));
}

// The list is released at once: nothing drops a cached text while the parser
// is busy.
void TFormula::End(std::unique_ptr<TFormulaState> state) noexcept {
    if (state == nullptr)
        return;
    TFormulaAnchor &anchor = *state->Anchor;
    if (anchor.Ends == state->Ends)
        anchor.Release(std::exchange(state->List, nullptr));
    if (!anchor.IsBusy())
        return;
    state->NextEnded = std::move(anchor.EndedFormulas);
    anchor.EndedFormulas.State = std::move(state);
}

// One at a time, so that a long chain does not recurse. The parser goes last,
// as its core keeps the anchor alive while the formulas are freed.
void TFormulaAnchor::EndPutOff() noexcept {
    TCustomExpressionParser *parser = std::exchange(EndedParser, nullptr);
    std::unique_ptr<TFormulaState> formulas = std::move(EndedFormulas.State);
    while (formulas != nullptr)
        formulas = std::move(formulas->NextEnded.State);
    if (parser != nullptr)
        TParserDeleter()(parser);
}

double TFormula::Evaluate() {
    if (double value; Known(State.get(), value)) [[unlikely]]
        return value;
    const THostTraps host;
    const TInUseScope inUse = Enter(State.get());
    TFormulaState &state = Ready(State.get());
    return RunProgram(state.Program, *state.Anchor);
}

TEvaluation TFormula::TryEvaluate() noexcept {
    if (double value; Known(State.get(), value)) [[unlikely]]
        return {value, TFaultKind::None, nullptr};
    const THostTraps host;
    try {
        const TInUseScope inUse = Enter(State.get());
        TFormulaState &state = Ready(State.get());
        return TryRunProgram(state.Program, *state.Anchor);
    } catch (...) {
        return FaultOfCurrentException();
    }
}

std::size_t TFormula::EvaluateMany(std::span<double> results, std::span<const TColumn> columns,
                                   TFaultMode faults, int threads,
                                   std::span<TFaultKind> codes) {
    const THostTraps host;
    const TInUseScope inUse = Enter(State.get());
    TFormulaState &state = Ready(State.get());
    return EvaluateRows(state.Program, *state.Anchor->Parser->Words, *state.Anchor, results,
                        columns, faults, threads, codes);
}

const std::string &TFormula::Text() const {
    static const std::string none;
    return State ? State->Text : none;
}

std::vector<std::string> TFormula::ReadVariables() const {
    const TInUseScope inUse = Enter(State.get());
    const TFormulaState &state = Refresh(State.get());
    return VariablesOf(*state.Anchor->Parser->Words, state.List, TVariableUse::Read);
}

std::vector<std::string> TFormula::WrittenVariables() const {
    const TInUseScope inUse = Enter(State.get());
    const TFormulaState &state = Refresh(State.get());
    return VariablesOf(*state.Anchor->Parser->Words, state.List, TVariableUse::Written);
}

// --- The parser's side ------------------------------------------------------------

TFormula TCustomExpressionParser::Prepare(std::string_view text) {
    const TInUseScope inUse = Core->Enter("Prepare");
    // Folding runs function bodies; one that ends the parser ends it as Prepare returns.
    const TBusyScope busy(*Core->Anchor);
    if (text.empty())
        throw EParserException("The formula is empty");
    std::string owned(text);
    TExpressionRec *list = CompileForFormula(owned);
    auto state = std::make_unique<TFormulaState>();
    Core->Anchor->Hold(list);
    const auto release = TScopeExit([&]() noexcept {
        if (state != nullptr) // not handed to the formula
            Core->Anchor->Release(list);
    });
    state->Anchor = Core->Anchor;
    state->Text = std::move(owned);
    state->List = list;
    state->Ends = Core->Anchor->Ends;
    state->SeenRedefinitions = Core->Anchor->Redefinitions;
    state->Program.Numbers = Options().Numbers;
    PrepareProgram(state->Program, list);
    state->SeenChanges =
        Core->Anchor->Changes.load(std::memory_order_relaxed) & ~TFormulaAnchor::BusyBit;
    NoteKnown(*state);
    return TFormula(std::move(state));
}

// The one list of this parser: compiling another ends the formula before.
TExpressionRec *TCustomExpressionParser::CompileForFormula(const std::string &text) {
    Core->SubmitOwnList(text);
    return FirstRec;
}

} // namespace exprparser
