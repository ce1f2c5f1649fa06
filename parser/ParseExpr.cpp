// The parser object: construction and destruction, the step records and their
// release, retired words, and the base parser's own submission, release and
// redirection of its one compiled list (the redirection itself is the word
// table's, in ParseExpr_words.cpp).
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <thread>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "parser/ParseExpr_table.h"
#include "platform/Conversions.h"
#include "platform/ExtMath.h"
#include "platform/Poison.h"

namespace exprparser {

// --- Construction and destruction -------------------------------------------------

namespace {

constexpr char HexPrefix = '$';

// Whether c is a character of an operator's name, in the standard set or the
// C-style one (the letters of "div" or "and" are refused as letters before).
bool IsOperatorCharacter(char c) {
    for (const TBuiltin &b : BuiltinWords())
        if ((b.Form == TBuiltinForm::Operator || b.Form == TBuiltinForm::BooleanOperator) &&
            b.Name.find(c) != std::string_view::npos)
            return true;
    for (std::string_view name : CStyleOperatorNames())
        if (name.find(c) != std::string_view::npos)
            return true;
    return false;
}

// Why the lexer could not tell c, as a separator, from the rest of a formula;
// empty when it can.
std::string_view SeparatorFault(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0)
        return "NUL";
    if (byte >= 0x80)
        return "a byte of 0x80 or more";
    if (byte <= ' ' || byte == 0x7f)
        return "white space or a control character";
    if (c >= '0' && c <= '9')
        return "a digit";
    if (IsIdentChar(LowerAscii(std::string_view(&c, 1)).front()))
        return "a letter or '_'";
    if (std::string_view("'\"`").find(c) != std::string_view::npos)
        return "a quote";
    if (std::string_view("()[]{}").find(c) != std::string_view::npos)
        return "a bracket";
    if (c == HexPrefix)
        return "the hexadecimal prefix";
    if (IsOperatorCharacter(c))
        return "an operator character";
    return {};
}

std::string Shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7f)
        return std::string("'") + c + "'";
    static constexpr char Hex[] = "0123456789abcdef";
    return std::string("byte 0x") + Hex[byte >> 4] + Hex[byte & 15];
}

// Separators a formula could not read with: each must be a byte of its own.
void CheckSeparators(const TRegionalSettings &separators) {
    const struct {
        const char *Name;
        char Value;
    } each[] = {{"decimal separator", separators.DecimalSeparator},
                {"list separator", separators.ListSeparator}};
    for (const auto &separator : each)
        if (const std::string_view fault = SeparatorFault(separator.Value); !fault.empty())
            throw EParserException("The " + std::string(separator.Name) + " " +
                                   Shown(separator.Value) + " cannot be " + std::string(fault));
    if (separators.DecimalSeparator == separators.ListSeparator)
        throw EParserException("The decimal separator and the list separator cannot both be " +
                               Shown(separators.DecimalSeparator));
}

} // namespace

// The base construction; Make then runs the most derived RegisterBuiltins and
// the subclasses' own steps.
TCustomExpressionParser::TCustomExpressionParser(TCreateKey key, const TParserOptions &options)
    : Core(new TParserCore(*this, options)), SeparatorsChosen(options.Separators) {
    if (key.SeparatorsChecked)
        CheckSeparators(options.Separators);
    HexChar = HexPrefix;
    Words = std::make_unique<TExpressList>(30);
    OwnedWords = std::make_unique<TOCollection>(10);
    Log = std::make_unique<TStringList>();
    Core->Trace("Testovaci aplikace spustena");
    Optimize = true;
}

TParserCore::TParserCore(TCustomExpressionParser &parser, const TParserOptions &options)
    : TAnchorCore(parser), TStageCore(parser, options) {}

TStageCore::TStageCore(TCustomExpressionParser &parser, const TParserOptions &options)
    : Parser(parser), Options(options), RetiredWords(std::make_unique<TOCollection>(0)),
      LazyIf(options.LazyIf ? &BuiltinComputation("if", options.Numbers) : nullptr) {}

TStageCore &TStageCore::Of(TCustomExpressionParser &parser) {
    return TParserCore::Of(parser);
}

void TCustomExpressionParser::TCoreDeleter::operator()(TParserCore *core) const noexcept {
    delete core;
}

const TParserOptions &TCustomExpressionParser::Options() const {
    return Core->Options;
}

TParserOptions TParserOptions::Embedded() {
    TParserOptions options(TRegionalSettings::Invariant());
    options.Trace = false;
    options.DeclareUnknownNames = false;
    options.WritableConstants = false;
    options.LazyIf = true;
    options.CacheLimit = 4096;
    return options;
}

// The deleter has already run DiscardCompiled; the formula objects learn that
// the parser is gone, then the named words go, the words made while compiling,
// the log, and last the retired words.
TCustomExpressionParser::~TCustomExpressionParser() {
    Core->EndFormulas();
    Core->Anchor->Parser = nullptr;
    Words.reset();
    OwnedWords.reset();
    Log.reset();
    Core->RetiredWords.reset();
}

// DiscardCompiled runs while the object is still whole, so the most derived
// version is reached. Its log line may fail for want of memory; everything is
// freed by then, and the parser goes all the same.
// A parser a function body ends while it runs ends when its run returns.
void TParserDeleter::operator()(TCustomExpressionParser *parser) const noexcept {
    if (TFormulaAnchor &anchor = *TParserCore::Of(*parser).Anchor; anchor.IsBusy()) {
        anchor.EndedParser = parser;
        return;
    }
    try {
        parser->DiscardCompiled();
    } catch (...) {
    }
    delete parser;
}

// --- Step records -------------------------------------------------------------------

// The last record given back frees the blocks beyond KeptBytes: the next
// formula finds its memory already in place instead of faulting it in anew, and
// cutting starts again at the first block.
void TStepPool::Give(TExpressionRec *rec) noexcept {
    if (rec == nullptr)
        return;
    rec->~TExpressionRec();
    FreeRecords = new (rec) TFreeRecord{FreeRecords};
    PoisonMemory(rec, sizeof(TExpressionRec));
    if (--Live == 0) {
        FreeRecords = nullptr;
        Blocks.ReleaseBeyond(KeptBytes);
    }
}

void TStageCore::FreeRec(TExpressionRec *rec) noexcept {
    if (Leaves.Holds(rec))
        Leaves.Give(rec);
    else
        Steps.Give(rec);
}

// Frees a tree: each step and every child linked in its slots (surplus ones
// too); a value-word leaf has none. The steps still to free are chained through
// their NextRec, which a tree does not use, so freeing needs no memory and
// cannot fail, also while an exception unwinds.
void TStageCore::DisposeTree(TExpressionRec *root) noexcept {
    TExpressionRec *pending = root;
    while (pending != nullptr) {
        TExpressionRec *step = pending;
        pending = step->NextRec;
        for (int slot = 0; slot < MaxArgs && !IsValueWord(step->Word); ++slot) {
            if (TExpressionRec *child = ChildOf(step, slot)) {
                child->NextRec = pending;
                pending = child;
            }
        }
        FreeRec(step);
    }
}

// Frees every step of a list along NextRec.
void TStageCore::DisposeList(TExpressionRec *first) noexcept {
    NoteListChange();
    while (first != nullptr) {
        TExpressionRec *next = first->NextRec;
        FreeRec(first);
        first = next;
    }
}

// --- Retired words --------------------------------------------------------------------

// The collection takes the word before the unique_ptr lets go, so a failed Add
// still frees it.
void TStageCore::Retire(std::unique_ptr<TExprWord> word) {
    RetiredWords->Add(word.get());
    word.release();
}

// --- The base parser's one compiled list --------------------------------------------

int TCustomExpressionParser::SubmitExpression(const std::string &text) {
    const TInUseScope inUse = Core->Enter("SubmitExpression");
    const TBusyScope busy(*Core->Anchor); // folding runs function bodies
    return Core->SubmitOwnList(text);
}

// Compiles text into FirstRec: 0, or -1 for an empty text. The list it replaces
// belongs to nobody else but a formula object, which ends with it, so it is
// released once Compile has moved FirstRec on.
int TParserCore::SubmitOwnList(const std::string &text) {
    if (text.empty())
        return -1;
    CheckLength(text);
    const THostTraps host; // folding computes and reads the flags
    const THostFaultFlags hostFlags;
    TFaultRecord fault;
    {
        TExpressionRec *previous = Parser.FirstRec;
        const auto releasePrevious = TScopeExit([this, previous]() noexcept {
            if (previous != nullptr && previous != Parser.FirstRec) {
                EndFormulas();
                DisposeList(previous);
            }
        });
        fault = CompileText(text);
    }
    if (fault)
        fault.Raise();
    return 0;
}

// Frees every word made while compiling and the compiled list; logs nothing.
void TCustomExpressionParser::DiscardCompiled() {
    const TInUseScope inUse = Core->Enter("DiscardCompiled");
    Core->EndFormulas();
    if (OwnedWords)
        OwnedWords->FreeAll();
    Core->DisposeList(FirstRec);
    FirstRec = nullptr;
    LastRec = nullptr;
    Core->FreeRetired();
}

// Redirects the list at FirstRec (and the string calls) from oldWord to newWord.
void TCustomExpressionParser::ReplaceWordReferences(TExprWord *oldWord, TExprWord *newWord) {
    CheckReplaceable(oldWord, newWord);
    Core->NoteRedirection();
    RedirectStringArguments(*OwnedWords, oldWord, newWord);
    RedirectList(FirstRec, oldWord, newWord);
}

void RaiseBusy(const char *call) {
    throw EParserException(std::string("The parser is busy: ") + call +
                           " called from inside a function body");
}

// The owner's calls look at plain atomic words, never a lock.
static_assert(std::atomic<TThreadInside *>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void RaiseInUse(const char *what) {
    throw EParserException(std::string(what) + " is in use on another thread");
}

namespace {

// Linux's membarrier makes every running thread of the process pass a full
// fence, so that the owner's side needs none. Without it (another system, or a
// sandbox that refuses it) both sides take a full fence of their own.
bool ProcessHasAsymmetricFence() noexcept {
#if defined(__linux__) && defined(SYS_membarrier)
    static const bool registered =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return registered;
#else
    return false;
#endif
}

} // namespace

const std::shared_ptr<TThreadInside> &TThreadInside::MineShared() {
    // Per thread, and shared with the anchors the thread owned, which read it
    // after the thread ended.
    thread_local const std::shared_ptr<TThreadInside> mine = [] {
        auto made = std::make_shared<TThreadInside>();
        made->AsymmetricFence = ProcessHasAsymmetricFence();
        return made;
    }();
    return mine;
}

void TThreadInside::RaiseTooDeep() {
    throw EParserException("Function bodies call into more than " + std::to_string(Slots) +
                           " parsers inside one another");
}

void TInUseScope::AsymmetricFence() noexcept {
#if defined(__linux__) && defined(SYS_membarrier)
    if (ProcessHasAsymmetricFence() &&
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
#endif
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void TInUseScope::EnterSlowly(TFormulaAnchor &anchor, TThreadInside &me, const char *what,
                              const char *call) {
    if (me.Has(&anchor)) {
        if (call != nullptr && anchor.IsBusy())
            RaiseBusy(call);
        return;
    }
    if (anchor.Owner.load(std::memory_order_relaxed) == &me) {
        me.Push(&anchor);
        OrderEntry(me);
        if (anchor.Owner.load(std::memory_order_relaxed) == &me) {
            Outermost = &anchor;
            Me = &me;
            return;
        }
        me.Pop();
    }
    TakeOverFor(anchor, me, what);
    Outermost = &anchor;
    Me = &me;
}

void TInUseScope::TakeOverFor(TFormulaAnchor &anchor, TThreadInside &me, const char *what) {
    const std::lock_guard lock(anchor.TakeOver);
    TThreadInside *owner = anchor.Owner.load(std::memory_order_relaxed);
    if (owner != &me) {
        anchor.Owner.store(&me, std::memory_order_relaxed);
        AsymmetricFence();
        if (owner != nullptr && owner->Has(&anchor)) {
            anchor.Owner.store(owner, std::memory_order_relaxed);
            RaiseInUse(what);
        }
        anchor.OwnerRecord = TThreadInside::MineShared();
    }
    me.Push(&anchor);
}

void TInUseScope::EndPutOff(TFormulaAnchor &anchor) noexcept {
    const std::shared_ptr<TFormulaAnchor> keep = anchor.shared_from_this();
    anchor.EndPutOff();
}

void TParserCore::NoteRedirection() {
    NoteListChange();
    Anchor->Changes.fetch_add(1, std::memory_order_relaxed);
}

// A list outside the cache has no text to be compiled again from, so it goes.
void TParserCore::NoteRedefinition() {
    ++Anchor->Redefinitions;
    NoteRedirection();
    TExpressionRec *own = Parser.FirstRec;
    if (own == nullptr || own != UserWordsList || (Cache != nullptr && Cache->Holds(own)))
        return;
    if (Cache == nullptr)
        EndFormulas(); // they hold the one list
    DisposeList(own);
    Parser.FirstRec = nullptr;
    Parser.LastRec = nullptr;
    UserWordsList = nullptr;
}

void TAnchorCore::EndFormulas() noexcept {
    Anchor->Changes.fetch_add(1, std::memory_order_relaxed);
    ++Anchor->Ends;
}

std::vector<TExpressionRec *> TCustomExpressionParser::CompiledLists() {
    if (FirstRec == nullptr)
        return {};
    return {FirstRec};
}

void TStageCore::RaiseTooLong(std::size_t length) const {
    throw EParserException("Formula too long (" + std::to_string(length) + " characters; at most " +
                           std::to_string(Parser.MaxFormulaLength) + ")");
}

// The public forms of the core's release of steps.
void TCustomExpressionParser::DisposeTree(TExpressionRec *root) noexcept {
    Core->DisposeTree(root);
}
void TCustomExpressionParser::DisposeList(TExpressionRec *first) noexcept {
    Core->DisposeList(first);
}

} // namespace exprparser
