// The expression cache: formula texts compiled once and kept with their lists,
// the release of everything compiled, and the redirection of compiled steps when
// a word of the table is replaced.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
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
    constexpr std::string_view head = "Vyraz \"";
    constexpr std::string_view tail = "\" vlozen pro vypocet";
    std::string line;
    line.reserve(head.size() + text.size() + tail.size());
    line.append(head).append(text).append(tail);
    return line;
}

// Eight bytes of text with 'A'..'Z' turned into 'a'..'z', all lanes at once.
uint64_t FoldedWord(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highBits = 0x8080808080808080u;
    const uint64_t low7 = w & ~highBits;
    const uint64_t atLeastA = low7 + (0x80 - 'A') * ones;
    const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ones;
    const uint64_t upper = atLeastA & ~aboveZ & ~w & highBits;
    return w | (upper >> 2);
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
    int index = FindCached(text);
    if (index >= 0) {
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
        if (IndexedCount == index) {
            TextIndex.emplace(text, index);
            IndexedCount = Texts->Count();
        }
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
    TextIndex.clear();
    IndexedCount = 0;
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

std::size_t TExpressionParser::TFoldedTextHash::operator()(std::string_view text) const noexcept {
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15u;
    uint64_t hash = text.size() * multiplier;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        hash = std::rotl((hash ^ FoldedWord(w)) * multiplier, 29);
    }
    if (i < text.size()) {
        uint64_t w = 0;
        std::memcpy(&w, text.data() + i, text.size() - i);
        hash = std::rotl((hash ^ FoldedWord(w)) * multiplier, 29);
    }
    return hash ^ (hash >> 32);
}

bool TExpressionParser::TFoldedTextEqual::operator()(std::string_view a,
                                                     std::string_view b) const noexcept {
    return a == b || SameTextIgnoringCase(a, b);
}

void TExpressionParser::RebuildTextIndex() {
    TextIndex.clear();
    for (int i = 0; i < Texts->Count(); ++i)
        TextIndex.emplace(Texts->Get(i), i);
    IndexedCount = Texts->Count();
}

// An index entry is trusted only when it still names a matching entry of Texts.
int TExpressionParser::FindCached(const std::string &text) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (IndexedCount != Texts->Count())
            RebuildTextIndex();
        const auto found = TextIndex.find(text);
        if (found == TextIndex.end())
            return -1;
        const int index = found->second;
        if (index < Texts->Count() && TFoldedTextEqual()(Texts->Get(index), text))
            return index;
        IndexedCount = -1;
    }
    return -1;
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
