// Expression words, the value routine of compiled steps, the words of the
// embedding program's functions, and the word table. The string words and their
// comparisons are in ParseClass_strings.cpp.
#include "parser/ParseClass.h"
#include "parser/OObjects_internal.h"
#include "platform/HashIndex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "parser/ParseExpr_faults.h"
#include "parser/ParseExpr_table.h"
#include "platform/Conversions.h"
#include "platform/ExtMath.h"

namespace exprparser {

// --- Steps and value words ----------------------------------------------------

// Eight bytes copied as they are: a NaN keeps its bits and no fault can arise.
// A string constant compiled on its own has no number to copy.
void CopyValue(TExpressionRec *rec) {
    if (rec->ArgPtrs[0] == nullptr) {
        SetFault(rec, TFault::StringAsNumber);
        return;
    }
    std::memcpy(&rec->Value, rec->ArgPtrs[0], sizeof rec->Value);
}

double DefaultNaN() {
    return std::bit_cast<double>(uint64_t{0xFFF8000000000000});
}

TExprWord::TExprWord(std::string_view name, TExprFunc routine)
    : Name(LowerAscii(name)), Routine(routine) {}

TDoubleConstant::TDoubleConstant(std::string_view name, double value)
    : TExprWord(name, CopyValue), Value(value) {}

std::unique_ptr<TDoubleConstant> TDoubleConstant::CreateFromText(std::string_view name,
                                                                 std::string_view valueText,
                                                                 char decimalSeparator) {
    const double value =
        valueText.empty() ? DefaultNaN() : TextToFloat(valueText, decimalSeparator);
    return std::make_unique<TDoubleConstant>(name, value);
}

TConstant::TConstant(std::string_view name, std::string helpText, double value)
    : TDoubleConstant(name, value), HelpText(std::move(helpText)) {}

TGeneratedVariable::TGeneratedVariable(std::string_view name)
    : TDoubleConstant(name, DefaultNaN()) {}

// Text drops the enclosing quotes; a literal "'" alone counts as enclosed.
// Anything else (an unclosed or an empty literal) is kept as it is.
TStringConstant::TStringConstant(std::string_view literal) : TExprWord(literal, CopyValue) {
    const bool enclosed = !literal.empty() && literal.front() == '\'' && literal.back() == '\'';
    if (!enclosed)
        Text = literal;
    else if (literal.size() > 2)
        Text = literal.substr(1, literal.size() - 2);
}

// --- Functions ----------------------------------------------------------------

namespace {

// The argument count is checked before the word exists, so none is made.
std::string_view CheckedFunctionName(std::string_view name, int argCount) {
    if (argCount > MaxArgs)
        throw EParserException("Too many arguments");
    return name;
}

} // namespace

TFunction::TFunction(std::string_view name, TExprFunc routine, int argCount, bool isOperator,
                     int priority, std::string helpText)
    : TExprWord(CheckedFunctionName(name, argCount), routine), OperatorFlag(isOperator),
      Priority(priority), ArgCount(argCount), HelpText(std::move(helpText)) {}

// --- User functions -------------------------------------------------------------

namespace {

// The step's arguments copied in order, and the body called on them.
double CallBody(const TExpressionRec *rec) {
    const auto *word = static_cast<const TUserFunction *>(rec->Word);
    double args[MaxArgs] = {};
    for (int i = 0; i < word->ArgCount; ++i)
        args[i] = *rec->ArgPtrs[i];
    return word->Body(args);
}

// The body on the step's arguments, under the flags of a clean call: it starts
// with none set, and what it raises, handles or leaves is dropped when it
// returns or throws, so that the flags the run had pending are all that remain.
// skipWhenPending: a run whose flags show a fault already runs again checked,
// which calls the body then, so the body is not called and false is given.
bool CallBodyAside(const TExpressionRec *rec, double &value, bool skipWhenPending) {
    const TCallerFaultFlags caller;
    if (caller.Pending() != 0) [[unlikely]] {
        if (skipWhenPending)
            return false;
        ClearFaultFlags();
    }
    value = CallBody(rec);
    return true;
}

// The body's result is what counts: a NaN or an infinity faults as a built-in's
// would (invalid operation, overflow); a C++ exception of the body goes on as
// it is.
void TakeBodyValue(TExpressionRec *rec, double value) {
    if (std::isfinite(value)) [[likely]]
        rec->Value = value;
    else
        SetFault(rec, std::isnan(value) ? TFault::InvalidOp : TFault::Overflow);
}

void CallUserFunction(TExpressionRec *rec) {
    double value = 0;
    CallBodyAside(rec, value, false);
    TakeBodyValue(rec, value);
}

// The same under the guard of the run that calls it.
void CallUserFunctionUnguarded(TExpressionRec *rec) {
    TakeBodyValue(rec, CallBody(rec));
}

// The same for Evaluate's run, where a result that is no number raises a flag,
// so that the run goes again through the step loop, which tells the fault.
void CallUserFunctionUnchecked(TExpressionRec *rec) {
    double value = DefaultNaN();
    if (CallBodyAside(rec, value, true) && !std::isfinite(value)) [[unlikely]]
        RaiseFaultFlags(FE_INVALID);
    rec->Value = value;
}

constexpr TComputation PureUserCall{CallUserFunction, CallUserFunctionUnchecked, TStepOp::Call,
                                    true};
constexpr TComputation VolatileUserCall{
    CallUserFunction, nullptr, TStepOp::Call, false, TStore::None, CallUserFunctionUnguarded};

} // namespace

TUserFunction::TUserFunction(std::string_view name, int argCount, TBody body, bool isVolatile)
    : TUserFunction(name, argCount, std::move(body), nullptr, isVolatile) {}

TUserFunction::TUserFunction(std::string_view name, int argCount, TBody body, TBlockBody blockBody,
                             bool isVolatile)
    : TFunction(name, CallUserFunction, argCount, false, 0) {
    Define(std::move(body), std::move(blockBody), isVolatile);
}

void TUserFunction::Define(TBody body, bool isVolatile) noexcept {
    Define(std::move(body), nullptr, isVolatile);
}

void TUserFunction::Define(TBody body, TBlockBody blockBody, bool isVolatile) noexcept {
    Body = std::move(body);
    BlockBody = std::move(blockBody);
    Volatile = isVolatile;
    Computation = isVolatile ? &VolatileUserCall : &PureUserCall;
}

TUserFunction::TBody TUserFunction::RowOf(TBlockBody blockBody, int argCount) {
    return [block = std::move(blockBody), argCount](const double *args) {
        std::array<const double *, MaxArgs> columns{};
        for (int k = 0; k < argCount; ++k)
            columns[static_cast<std::size_t>(k)] = &args[k];
        double result = 0;
        block(std::span(columns.data(), static_cast<std::size_t>(argCount)), 1, &result);
        return result;
    };
}

void TUserFunction::CallBlock(std::span<const double *const> args, std::size_t rows,
                              double *results) const {
    const TCallerFaultFlags caller;
    if (caller.Pending() != 0)
        ClearFaultFlags();
    std::fill_n(results, rows, DefaultNaN()); // a row the body leaves unwritten faults
    BlockBody(args, rows, results);
}

// --- The word table -----------------------------------------------------------

namespace {

unsigned FoldUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// Pairwise over NUL-terminated bytes, 'a'..'z' counted as upper case; the NUL
// takes part, so a proper prefix sorts first. The end of key counts as its NUL.
int CompareNames(const char *name, std::string_view key) {
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    for (std::size_t i = 0;; ++i) {
        const auto k = static_cast<unsigned char>(i < key.size() ? key[i] : '\0');
        const int diff = static_cast<int>(FoldUpper(p[i])) - static_cast<int>(FoldUpper(k));
        if (diff != 0 || p[i] == 0)
            return diff;
    }
}

} // namespace

int TExpressList::CompareKeys(const void *key1, const void *key2) const {
    return CompareNames(static_cast<const char *>(key1), static_cast<const char *>(key2));
}

const void *TExpressList::KeyOfItem(void *item) const {
    return static_cast<TExprWord *>(item)->Name.c_str();
}

bool TExpressList::FindKey(const void *key, int &index) const {
    const std::string_view name = static_cast<const char *>(key);
    return SearchSorted(
        Count(), Duplicates, [&](int i) { return CompareNames(Items(i)->Name.c_str(), name); },
        index);
}

// The binary search gives the position too; a plain look-up goes through the
// index of names, unless equal names may stand side by side.
// The word table's index: the words by the hash of their case-folded names, at
// most half the slots taken; and the words whose name is one character (up to
// a NUL), by that character upper-cased, since most tokens of a formula name
// such words (operators, brackets, one-letter variables) and they are found
// without hashing. Beside them, the words by the address of their values, so
// that binding a variable finds the word that uses a double without a search.
// Rebuilt when the list has changed other than by AddSorted.
struct TNameIndex {
    // The index of list, made when it has none and brought in step.
    static TNameIndex &Of(const TExpressList &list) {
        if (!list.Index)
            list.Index = std::make_unique<TNameIndex>();
        TNameIndex &index = *list.Index;
        if (index.IndexedVersion != list.Version())
            index.Rebuild(list);
        return index;
    }

    TExprWord *Lookup(std::string_view name) const;
    TExprWord *LookupValue(const double *address) const;
    void Add(TExprWord *word);
    void AddValue(TExprWord *word, const double *address);
    // Room for count more words, so that adding them needs no memory.
    void Reserve(std::size_t count) {
        Names.Reserve(Names.Count() + count);
        Values.Reserve(Values.Count() + count);
    }
    void Rebuild(const TExpressList &list);

    THashIndex<uint64_t, TExprWord *, nullptr, 64, 2> Names;
    // Every address a word's value has had since the last rebuild: an entry whose
    // word has moved on is passed over.
    THashIndex<uint64_t, TExprWord *, nullptr, 64, 2> Values;
    std::array<TExprWord *, 256> OneCharWords{};
    uint64_t IndexedVersion = ~uint64_t{0};
};

TExpressList::TExpressList(int capacity) : TSortedCollection(capacity) {}
TExpressList::~TExpressList() = default;

TExprWord *TExpressList::Find(std::string_view name, int *index) const {
    if (index == nullptr && !Duplicates)
        return TNameIndex::Of(*this).Lookup(name);
    int position = 0;
    const bool found = SearchSorted(
        Count(), Duplicates, [&](int i) { return CompareNames(Items(i)->Name.c_str(), name); },
        position);
    if (index != nullptr)
        *index = position;
    return found ? Items(position) : nullptr;
}

// A word added while the index is in step goes into it at once, so that a
// formula of many new variables does not rebuild the index for each. The index
// grows first: once the word is in the list, adding it to the index cannot
// fail, and a caller that still holds the word never frees one the list has.
bool TExpressList::AddSorted(void *item) {
    const bool inStep = Index && Index->IndexedVersion == Version();
    if (inStep)
        Index->Reserve(1);
    if (!TSortedCollection::AddSorted(item))
        return false;
    if (inStep) {
        Index->Add(static_cast<TExprWord *>(item));
        Index->IndexedVersion = Version();
    }
    return true;
}

// An index out of step is rebuilt whole at the next look-up, which takes its
// own room then.
void TExpressList::Reserve(int count) {
    TSortedCollection::Reserve(count);
    if (Index && Index->IndexedVersion == Version())
        Index->Reserve(static_cast<std::size_t>(count));
}

TExprWord *TExpressList::FindByValue(const double *address) const {
    return TNameIndex::Of(*this).LookupValue(address);
}

// Once the entries of values that moved on outnumber the words, the index is
// left to be rebuilt at the next look-up, so a variable bound again and again
// does not grow it without end.
void TExpressList::NoteValueMove(TExprWord *word, const double *address) {
    if (!Index || Index->IndexedVersion != Version())
        return; // the rebuild finds the word where it will be
    if (Index->Values.Count() >= 2 * static_cast<std::size_t>(Count()) + 64) {
        Index->IndexedVersion = ~uint64_t{0};
        return;
    }
    Index->AddValue(word, address);
}

namespace {

// The name as CompareNames sees it: up to the first NUL.
std::string_view Stem(std::string_view name) {
    return name.substr(0, name.find('\0'));
}

// The names as CompareNames sees them: up to the first NUL, case folded.
uint64_t NameHash(std::string_view name) {
    uint64_t hash = 0xCBF29CE484222325u;
    for (char c : name) {
        if (c == '\0')
            break;
        hash = (hash ^ FoldUpper(static_cast<unsigned char>(c))) * 0x100000001B3u;
    }
    return hash ^ (hash >> 29);
}

uint64_t AddressHash(const double *address) {
    const uint64_t hash = reinterpret_cast<uintptr_t>(address) * 0x9E3779B97F4A7C15u;
    return hash ^ (hash >> 32);
}

} // namespace

TExprWord *TNameIndex::Lookup(std::string_view name) const {
    if (name.size() == 1 && name[0] != '\0')
        return OneCharWords[FoldUpper(static_cast<unsigned char>(name[0]))];
    return Names.Find(NameHash(name), [name](const TExprWord *word) {
        return CompareNames(word->Name.c_str(), name) == 0;
    });
}

TExprWord *TNameIndex::LookupValue(const double *address) const {
    return Values.Find(AddressHash(address),
                       [address](TExprWord *word) { return word->ValuePtr() == address; });
}

void TNameIndex::AddValue(TExprWord *word, const double *address) {
    Values.Insert(AddressHash(address), word, [word](const TExprWord *had) { return had == word; });
}

void TNameIndex::Add(TExprWord *word) {
    Names.Insert(NameHash(word->Name), word);
    if (const double *value = word->ValuePtr())
        AddValue(word, value);
    if (const std::string_view stem = Stem(word->Name); stem.size() == 1) {
        TExprWord *&entry = OneCharWords[FoldUpper(static_cast<unsigned char>(stem[0]))];
        if (entry == nullptr)
            entry = word;
    }
}

void TNameIndex::Rebuild(const TExpressList &list) {
    Names.Clear();
    Values.Clear();
    OneCharWords.fill(nullptr);
    for (int i = 0; i < list.Count(); ++i)
        Add(list.Items(i));
    IndexedVersion = list.Version();
}

// --- The token list -----------------------------------------------------------

// A place outside Text (a list whose places came without their text) gives no text.
std::string TExprCollection::TokenAt(TTextPlace place) const {
    const auto start = static_cast<std::size_t>(place.Position - 1);
    if (place.Position <= 0 || place.Length <= 0 || start >= Text.size())
        return {};
    return Text.substr(start, static_cast<std::size_t>(place.Length));
}

} // namespace exprparser
