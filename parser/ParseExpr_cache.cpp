// The expression cache: formula texts compiled once and kept with their lists,
// found again through an index of their hashes; the release of every cached
// list, and the redirection of the cached lists when a word is replaced.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_internal.h"
#include "platform/Conversions.h"

namespace exprparser {

namespace {

// Eight bytes of text with bit 5 of every byte set. Texts equal but for the case
// of ASCII letters give the same bytes; other texts may too (such as '@' and
// '`'), which costs no more than a comparison, since the index compares texts
// exactly, ignoring case, before it trusts a hash.
uint64_t FoldedWord(uint64_t w) {
    return w | 0x2020202020202020u;
}

// Four lanes take 32 bytes at a time, so that long texts do not wait on one
// chain of multiplications; the rest goes through the first lane.
uint64_t FoldedHash(std::string_view text) {
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15u;
    const auto mix = [](uint64_t lane, uint64_t w) {
        return std::rotl((lane ^ FoldedWord(w)) * multiplier, 29);
    };
    const auto load = [&text](std::size_t at) {
        uint64_t w;
        std::memcpy(&w, text.data() + at, 8);
        return w;
    };
    uint64_t lanes[4] = {text.size() * multiplier, 1, 2, 3};
    std::size_t i = 0;
    for (; i + 32 <= text.size(); i += 32)
        for (int k = 0; k < 4; ++k)
            lanes[k] = mix(lanes[k], load(i + 8 * static_cast<std::size_t>(k)));
    uint64_t hash =
        lanes[0] ^ std::rotl(lanes[1], 16) ^ std::rotl(lanes[2], 32) ^ std::rotl(lanes[3], 48);
    for (; i + 8 <= text.size(); i += 8)
        hash = mix(hash, load(i));
    if (i < text.size()) {
        uint64_t w = 0;
        std::memcpy(&w, text.data() + i, text.size() - i);
        hash = mix(hash, w);
    }
    return hash ^ (hash >> 32);
}

// Equal texts but for the case of ASCII letters.
bool SameFoldedText(std::string_view a, std::string_view b) {
    return a == b || SameTextIgnoringCase(a, b);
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

// --- TExpressionParser: the cache Texts ------------------------------------------

TExpressionParser::TExpressionParser(TCreateKey key, const TRegionalSettings &settings)
    : TCustomExpressionParser(key, settings) {}

// The cached lists are already gone: the deleter ran DiscardCompiled first.
TExpressionParser::~TExpressionParser() = default;

// The cache is made only after RegisterBuiltins, so it is null while that runs.
void TExpressionParser::AfterRegistration() {
    TCustomExpressionParser::AfterRegistration();
    Texts = std::make_unique<TStringList>();
}

// Makes text current: a text already cached (ASCII case ignored) reuses its list,
// a new one is compiled and appended. Gives the cache index, -1 for an empty text.
// A failed compilation leaves the cache and CurrentIndex as they were.
int TExpressionParser::SubmitExpression(const std::string &text) {
    if (text.empty()) {
        CurrentIndex = -1;
        return -1;
    }
    CheckLength(text);
    Log->AddJoined({"Vyraz \"", text, "\" vlozen pro vypocet"});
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
        const bool inStep = IndexedList == Texts.get() && IndexedVersion == Texts->Version();
        try {
            index = Texts->AddObject(text, FirstRec);
        } catch (...) { // out of memory: no entry owns the list
            DisposeList(FirstRec);
            FirstRec = nullptr;
            throw;
        }
        if (inStep) {
            IndexText(FoldedHash(text), index);
            IndexedVersion = Texts->Version();
        }
    }
    CurrentIndex = index;
    return index;
}

// Frees every cached list and every word made while compiling, and empties the
// cache, then logs; variables stay in Words. Also works before the cache exists (a parser
// whose construction failed). A list compiled by a direct call of Compile is not
// in the cache and is left at FirstRec for the base version to free.
void TExpressionParser::DiscardCompiled() {
    if (Texts) {
        if (ListOutsideCache(*Texts, FirstRec) == nullptr)
            FirstRec = nullptr;
        for (int i = 0; i < Texts->Count(); ++i)
            DisposeList(CachedList(*Texts, i));
        Texts->Clear();
    }
    std::fill(TextSlots.begin(), TextSlots.end(), TTextSlot{0, -1});
    IndexedTexts = 0;
    IndexedList = nullptr;
    TCustomExpressionParser::DiscardCompiled();
    CurrentIndex = -1;
    if (Log) // last, so that a failing allocation finds everything freed already
        Log->Add("Mazu vlozene vyrazy");
}

TExpressionRec *TExpressionParser::CurrentList() {
    if (!Texts || CurrentIndex < 0 || CurrentIndex >= Texts->Count())
        return nullptr;
    return CachedList(*Texts, CurrentIndex);
}

// The cached lists, and a list compiled by a direct call of Compile.
std::vector<TExpressionRec *> TExpressionParser::CompiledLists() {
    std::vector<TExpressionRec *> lists;
    if (!Texts)
        return TCustomExpressionParser::CompiledLists();
    for (int i = 0; i < Texts->Count(); ++i)
        lists.push_back(CachedList(*Texts, i));
    if (TExpressionRec *uncached = ListOutsideCache(*Texts, FirstRec))
        lists.push_back(uncached);
    return lists;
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

// Keeps the first entry of a text: a later equal one is not indexed.
void TExpressionParser::IndexText(uint64_t hash, int index) {
    if ((IndexedTexts + 1) * 2 > TextSlots.size()) {
        std::vector<TTextSlot> old(std::max<std::size_t>(16, TextSlots.size() * 2), {0, -1});
        old.swap(TextSlots);
        IndexedTexts = 0;
        for (const TTextSlot &slot : old)
            if (slot.Index >= 0)
                IndexText(slot.Hash, slot.Index);
    }
    const std::size_t mask = TextSlots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        TTextSlot &slot = TextSlots[i];
        if (slot.Index < 0) {
            slot = {hash, index};
            ++IndexedTexts;
            return;
        }
        if (slot.Hash == hash && SameFoldedText(Texts->Get(slot.Index), Texts->Get(index)))
            return;
    }
}

// The table keeps its size when emptied, as the cache it indexes keeps its room.
void TExpressionParser::RebuildTextIndex() {
    std::fill(TextSlots.begin(), TextSlots.end(), TTextSlot{0, -1});
    IndexedTexts = 0;
    for (int i = 0; i < Texts->Count(); ++i)
        IndexText(FoldedHash(Texts->Get(i)), i);
    IndexedList = Texts.get();
    IndexedVersion = Texts->Version();
}

int TExpressionParser::FindCached(const std::string &text) {
    if (IndexedList != Texts.get() || IndexedVersion != Texts->Version())
        RebuildTextIndex();
    if (TextSlots.empty())
        return -1;
    const uint64_t hash = FoldedHash(text);
    const std::size_t mask = TextSlots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const TTextSlot &slot = TextSlots[i];
        if (slot.Index < 0)
            return -1;
        if (slot.Hash == hash && SameFoldedText(Texts->Get(slot.Index), text))
            return slot.Index;
    }
}

// The text being compiled, else the text of entry CurrentIndex; an invalid index
// raises EStringListError "List index out of bounds (%d)".
std::string TExpressionParser::GetCurrentText() {
    if (CompilingText)
        return *CompilingText;
    if (!Texts)
        throw EStringListError(FormatMessage(SListIndexError, CurrentIndex));
    return std::string(Texts->Get(CurrentIndex));
}

} // namespace exprparser
