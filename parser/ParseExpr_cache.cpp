// The expression cache: formula texts compiled once and kept with their lists,
// the release of everything compiled, and the redirection of compiled steps when
// a word of the table is replaced.
#include <utility>

#include "parser/ParseExpr.h"
#include "platform/Conversions.h"

namespace {

constexpr const char *SArgCountMismatch =
    "Cannot replace variable/function NFuntionArg doesn't match";
constexpr const char *SNoWordToReplace = "Cannot replace a word by no word";

// Both words must exist and take the same number of arguments; the mismatch is
// raised as the base Exception before anything changes.
void CheckReplaceable(TExprWord *oldWord, TExprWord *newWord) {
    if (oldWord == nullptr || newWord == nullptr)
        throw EParserException(SNoWordToReplace);
    if (oldWord->ArgumentCount() != newWord->ArgumentCount())
        throw Exception(SArgCountMismatch);
}

// Redirects one compiled list from oldWord to newWord: steps that apply oldWord
// take newWord and its routine, and slots that read oldWord's value read newWord's.
void RedirectList(TExpressionRec *first, TExprWord *oldWord, TExprWord *newWord) {
    double *oldValue = oldWord->ValuePtr();
    double *newValue = newWord->ValuePtr();
    for (TExpressionRec *step = first; step != nullptr; step = step->NextRec) {
        const bool applied = step->Word == oldWord;
        if (applied) {
            step->Word = newWord;
            step->Routine = newWord->Routine;
        }
        if (oldValue == nullptr)
            continue;
        const int argCount = step->Word != nullptr ? step->Word->ArgumentCount() : 0;
        for (int i = 0; i < argCount && i < MaxArgs; ++i)
            if (step->ArgPtrs[i] == oldValue)
                step->ArgPtrs[i] = newValue;
        if (applied && step->ArgPtrs[0] == oldValue)
            step->ArgPtrs[0] = newValue;
    }
}

// String calls and string comparisons read their argument words directly; the old
// word is freed right after a replacement, so they must name the new one.
void RedirectStringArguments(TOCollection &owned, TExprWord *oldWord, TExprWord *newWord) {
    for (int i = 0; i < owned.Count(); ++i) {
        auto *call = dynamic_cast<TSimpleStringFunction *>(static_cast<TObject *>(owned.Get(i)));
        if (call == nullptr)
            continue;
        if (call->FirstArg == oldWord)
            call->FirstArg = newWord;
        if (call->SecondArg == oldWord)
            call->SecondArg = newWord;
    }
}

// The log line of a submission: Vyraz "<text>" vlozen pro vypocet.
std::string SubmissionLine(const std::string &text) {
    return std::string("Vyraz") + ' ' + '"' + text + '"' + ' ' + "vlozen pro vypocet";
}

TExpressionRec *CachedList(const TStringList &texts, int index) {
    return static_cast<TExpressionRec *>(texts.GetObject(index));
}

// first, unless it is null or the list of a cache entry: a list compiled by a
// direct call of Compile, which no entry owns.
TExpressionRec *ListOutsideCache(const TStringList &texts, TExpressionRec *first) {
    for (int i = 0; i < texts.Count(); ++i)
        if (CachedList(texts, i) == first)
            return nullptr;
    return first;
}

} // namespace

// --- TCustomExpressionParser: no cache, only the list at FirstRec ----------------

// Compiles text into FirstRec: 0, or -1 for an empty text. The list it replaces
// belongs to nobody else, so it is released once Compile has moved FirstRec on.
int TCustomExpressionParser::SubmitExpression(const std::string &text) {
    if (text.empty())
        return -1;
    TExpressionRec *previous = FirstRec;
    auto releasePrevious = [&] {
        if (previous != nullptr && previous != FirstRec)
            DisposeList(previous);
    };
    try {
        Compile(text);
    } catch (...) {
        releasePrevious();
        throw;
    }
    releasePrevious();
    return 0;
}

// Frees every word made while compiling and the compiled list; logs nothing.
void TCustomExpressionParser::DiscardCompiled() {
    if (OwnedWords)
        OwnedWords->FreeAll();
    DisposeList(FirstRec);
    FirstRec = nullptr;
    LastRec = nullptr;
    FreeRetired();
}

// Redirects the list at FirstRec (and the string calls) from oldWord to newWord.
void TCustomExpressionParser::ReplaceWordReferences(TExprWord *oldWord, TExprWord *newWord) {
    CheckReplaceable(oldWord, newWord);
    NoteListChange();
    RedirectStringArguments(*OwnedWords, oldWord, newWord);
    RedirectList(FirstRec, oldWord, newWord);
}

// --- TExpressionParser: the cache Texts ------------------------------------------

TExpressionParser::TExpressionParser(TCreateKey key, const TRegionalSettings &settings)
    : TCustomExpressionParser(key, settings) {}

// The cached lists are already gone: the deleter ran DiscardCompiled first.
TExpressionParser::~TExpressionParser() = default;

// The cache is made only after RegisterBuiltins, so it is null while that runs.
void TExpressionParser::AfterRegistration() {
    TCustomExpressionParser::AfterRegistration();
    Texts = std::make_unique<TStringList>();
    Texts->Sorted = false;
}

// Makes text current: a text already cached (ASCII case ignored) reuses its list,
// a new one is compiled and appended. Gives the cache index, -1 for an empty text.
// A failed compilation leaves the cache and CurrentIndex as they were.
int TExpressionParser::SubmitExpression(const std::string &text) {
    if (text.empty()) {
        CurrentIndex = -1;
        return -1;
    }
    Log->Add(SubmissionLine(text));
    int index = 0;
    while (index < Texts->Count() && !SameTextIgnoringCase(Texts->Get(index), text))
        ++index;
    if (index < Texts->Count()) {
        FirstRec = CachedList(*Texts, index);
    } else {
        CompilingText = text;
        try {
            Compile(text);
        } catch (...) {
            CompilingText.reset();
            throw;
        }
        CompilingText.reset();
        index = Texts->AddObject(text, FirstRec);
    }
    CurrentIndex = index;
    return index;
}

// Frees every cached list and every word made while compiling, and empties the
// cache; variables stay in Words. Also works before the cache exists (a parser
// whose construction failed). A list compiled by a direct call of Compile is not
// in the cache and is left at FirstRec for the base version to free.
void TExpressionParser::DiscardCompiled() {
    if (Log)
        Log->Add("Mazu vlozene vyrazy");
    if (Texts) {
        if (ListOutsideCache(*Texts, FirstRec) == nullptr)
            FirstRec = nullptr;
        for (int i = 0; i < Texts->Count(); ++i)
            DisposeList(CachedList(*Texts, i));
        Texts->Clear();
    }
    TCustomExpressionParser::DiscardCompiled();
    CurrentIndex = -1;
}

// Redirects every cached list from oldWord to newWord; FirstRec ends on the list
// of the last entry. A list compiled outside the cache is redirected too and
// stays at FirstRec.
void TExpressionParser::ReplaceWordReferences(TExprWord *oldWord, TExprWord *newWord) {
    CheckReplaceable(oldWord, newWord);
    NoteListChange();
    RedirectStringArguments(*OwnedWords, oldWord, newWord);
    if (!Texts)
        return;
    TExpressionRec *uncached = ListOutsideCache(*Texts, FirstRec);
    for (int i = 0; i < Texts->Count(); ++i) {
        FirstRec = CachedList(*Texts, i);
        RedirectList(FirstRec, oldWord, newWord);
    }
    if (uncached != nullptr) {
        FirstRec = uncached;
        RedirectList(FirstRec, oldWord, newWord);
    }
}

// The text being compiled, else the text of entry CurrentIndex; an invalid index
// raises EStringListError "List index out of bounds (%d)".
std::string TExpressionParser::GetCurrentText() {
    if (CompilingText)
        return *CompilingText;
    if (!Texts)
        throw EStringListError(FormatMessage(SListIndexError, CurrentIndex));
    return Texts->Get(CurrentIndex);
}
