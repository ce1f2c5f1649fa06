// The expression cache: formula texts compiled once and kept with their lists,
// found again through an index of their hashes; the release of every cached
// list, and the redirection of the cached lists when a word is replaced.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "platform/Conversions.h"
#include "platform/ExtMath.h"

namespace exprparser {

namespace {

// A word of text with bit 5 of every byte set. Texts equal but for the case of
// ASCII letters give the same words; other texts may too (such as '@' and '`'),
// which costs no more than a comparison, since the index compares texts exactly,
// ignoring case, before it trusts a hash.
uint64_t FoldedWord(uint64_t w) {
    return w | 0x2020202020202020u;
}

uint64_t Load64(const char *at) {
    uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

uint64_t Load32(const char *at) {
    uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// The high and low halves of the 128-bit product, folded into one word.
uint64_t Mix(uint64_t a, uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// Key1 and Key2 each have a byte whose bit 5 is clear: a folded word never cancels
// one, which would make a factor zero and lose the other word.
constexpr uint64_t Key0 = 0x9E3779B97F4A7C15u;
constexpr uint64_t Key1 = 0xA0761D6478BD642Fu;
constexpr uint64_t Key2 = 0xE7037ED1A0B428DBu;

// Texts of up to 16 bytes, most formulas, take one multiplication of their first
// and last bytes, read as two words straight from the text: two loads that
// overlap, where copying a short tail into a zeroed word would make the load wait
// for the copy.
uint64_t ShortFoldedHash(const char *text, std::size_t length) {
    uint64_t a = 0;
    uint64_t b = 0;
    if (length >= 8) {
        a = Load64(text);
        b = Load64(text + length - 8);
    } else if (length >= 4) {
        a = Load32(text);
        b = Load32(text + length - 4);
    } else if (length > 0) {
        a = uint64_t{static_cast<unsigned char>(text[0])} << 16 |
            uint64_t{static_cast<unsigned char>(text[length / 2])} << 8 |
            static_cast<unsigned char>(text[length - 1]);
    }
    return Mix(FoldedWord(a) ^ Key1, FoldedWord(b) ^ Key2 ^ (length * Key0));
}

// The index keeps 32 bits of a hash: its low bits pick the slot, the rest tell
// most texts apart before they are compared.
uint32_t Narrowed(uint64_t hash) {
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Longer texts go 32 bytes at a time through two independent chains, and end
// with their last 32 bytes (the first and last 16 when shorter).
uint32_t FoldedHash(std::string_view text) {
    const char *at = text.data();
    const std::size_t length = text.size();
    if (length <= 16)
        return Narrowed(ShortFoldedHash(at, length));
    const auto mix = [](uint64_t chain, const char *pair, uint64_t key) {
        return Mix(FoldedWord(Load64(pair)) ^ key, FoldedWord(Load64(pair + 8)) ^ chain);
    };
    uint64_t first = length * Key0;
    uint64_t second = Key0;
    for (std::size_t i = 0; i + 32 < length; i += 32) {
        first = mix(first, at + i, Key1);
        second = mix(second, at + i + 16, Key2);
    }
    first = mix(first, length >= 32 ? at + length - 32 : at, Key1);
    second = mix(second, at + length - 16, Key2);
    return Narrowed(first ^ second);
}

// Equal bytes; texts of up to 16 bytes are compared in two words each rather than
// by a call.
inline bool SameBytes(std::string_view a, std::string_view b) {
    const std::size_t length = a.size();
    if (length != b.size())
        return false;
    if (length >= 8 && length <= 16)
        return ((Load64(a.data()) ^ Load64(b.data())) |
                (Load64(a.data() + length - 8) ^ Load64(b.data() + length - 8))) == 0;
    if (length >= 4 && length < 8)
        return ((Load32(a.data()) ^ Load32(b.data())) |
                (Load32(a.data() + length - 4) ^ Load32(b.data() + length - 4))) == 0;
    return a == b;
}

// Equal texts but for the case of ASCII letters.
bool SameFoldedText(std::string_view a, std::string_view b) {
    return SameBytes(a, b) || SameTextIgnoringCase(a, b);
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

TExpressionParser::TExpressionParser(TCreateKey key, const TParserOptions &options)
    : TCustomExpressionParser(key, options), Cache(new TCacheCore(*this)) {
    Core->Cache = Cache.get();
    Cache->Limit = options.CacheLimit;
    OwnedWords->ObjectsApart = Cache->Limit != 0;
    Core->Anchor->CountsHolders = Cache->Limit != 0;
}

// The cached lists are already gone: the deleter ran DiscardCompiled first.
TExpressionParser::~TExpressionParser() = default;

// The cache is made only after RegisterBuiltins, so it is null while that runs.
void TExpressionParser::AfterRegistration() {
    TCustomExpressionParser::AfterRegistration();
    Texts = std::make_unique<TStringList>();
}

void TExpressionParser::TCacheDeleter::operator()(TCacheCore *cache) const noexcept {
    delete cache;
}

// Inline in its two callers: a cache hit is little more than the look-up.
[[gnu::always_inline]] inline int TCacheCore::EnterText(const std::string &text) {
    TParserCore &core = TParserCore::Of(Parser);
    core.CheckLength(text);
    core.Trace({"Vyraz \"", text, "\" vlozen pro vypocet"});
    const int index = FindCached(text);
    if (index < 0)
        return AppendCompiled(text);
    if (!UserWordLists.empty() && IsStale(index)) [[unlikely]]
        RenewStale(index);
    if (Limit != 0)
        Touch(index);
    return index;
}

// Makes text current: a text already cached (ASCII case ignored) reuses its list,
// a new one is compiled and appended. Gives the cache index, -1 for an empty text.
// A failed compilation leaves the cache and CurrentIndex as they were.
int TExpressionParser::SubmitExpression(const std::string &text) {
    const TInUseScope inUse = Core->Enter("SubmitExpression");
    const TBusyScope busy(*Core->Anchor); // folding runs function bodies
    if (text.empty()) {
        CurrentIndex = -1;
        return -1;
    }
    const int index = Cache->EnterText(text);
    FirstRec = CachedList(*Texts, index);
    CurrentIndex = index;
    return index;
}

// The list of text's entry; FirstRec stays on the list it was on, also when the
// compilation fails. A parser without a current entry keeps none: a new one's
// CurrentIndex of 0 would otherwise come to name the entry appended here.
TExpressionRec *TExpressionParser::CompileForFormula(const std::string &text) {
    TExpressionRec *const current = FirstRec;
    const bool noCurrentEntry = CurrentList() == nullptr;
    Cache->RenewedFrom = nullptr;
    Cache->RenewedTo = nullptr;
    const auto restore = TScopeExit([this, current]() noexcept {
        FirstRec = current != nullptr && current == Cache->RenewedFrom ? Cache->RenewedTo : current;
    });
    const int index = Cache->EnterText(text);
    if (noCurrentEntry)
        CurrentIndex = -1;
    return CachedList(*Texts, index);
}

TExpressionRec *TCacheCore::CompileList(const std::string &text) {
    TParserCore &core = TParserCore::Of(Parser);
    const THostTraps host; // folding computes and reads the flags
    const THostFaultFlags hostFlags;
    TFaultRecord fault;
    {
        CompilingText = &text;
        const auto done = TScopeExit([this]() noexcept { CompilingText = nullptr; });
        fault = core.CompileText(text);
    }
    if (fault)
        fault.Raise();
    if (core.UserWordsList != nullptr) {
        const auto freeList = TScopeExit([&core, this]() noexcept {
            if (!UserWordLists.contains(Parser.FirstRec)) { // out of memory
                core.DisposeList(Parser.FirstRec);
                Parser.FirstRec = nullptr;
            }
        });
        UserWordLists.emplace(Parser.FirstRec, core.Anchor->Redefinitions);
    }
    return Parser.FirstRec;
}

bool TCacheCore::IsStale(int index) const {
    const auto found = UserWordLists.find(CachedList(*Parser.Texts, index));
    return found != UserWordLists.end() &&
           found->second != TParserCore::Of(Parser).Anchor->Redefinitions;
}

bool TCacheCore::Holds(const TExpressionRec *list) const {
    const TStringList &texts = *Parser.Texts;
    for (int i = 0; i < texts.Count(); ++i)
        if (CachedList(texts, i) == list)
            return true;
    return false;
}

void TCacheCore::RenewStale(int index) {
    TParserCore &core = TParserCore::Of(Parser);
    TExpressionRec *const before = Parser.FirstRec;
    TExpressionRec *const old = CachedList(*Parser.Texts, index);
    const std::string text(Parser.Texts->Get(index));
    const int wordsBefore = Parser.OwnedWords->Count();
    TExpressionRec *fresh = nullptr;
    {
        const auto restore = TScopeExit([this, before]() noexcept { Parser.FirstRec = before; });
        fresh = CompileList(text);
    }
    Parser.Texts->PutObject(index, fresh);
    UserWordLists.erase(old);
    core.DisposeList(old);
    if (Limit != 0)
        KeepWords(index, wordsBefore); // the old list's words go with it
    Parser.FirstRec = before == old ? fresh : before;
    RenewedFrom = old;
    RenewedTo = fresh;
}

int TCacheCore::AppendCompiled(const std::string &text) {
    TParserCore &core = TParserCore::Of(Parser);
    const TExpressionRec *const kept = Parser.FirstRec; // a caller may go back to it
    if (Limit != 0)
        CompactWhenSparse();
    const int wordsBefore = Parser.OwnedWords->Count();
    CompileList(text);
    TStringList &texts = *Parser.Texts;
    const bool inStep = IndexedList == &texts && IndexedVersion == texts.Version();
    int index = 0;
    {
        bool entered = false; // out of memory, no entry owns the list
        const auto freeList = TScopeExit([this, &core, &entered]() noexcept {
            if (!entered) {
                UserWordLists.erase(Parser.FirstRec);
                core.DisposeList(Parser.FirstRec);
                Parser.FirstRec = nullptr;
            }
        });
        // The index's room first: once the entry is made, indexing it cannot fail,
        // so a failure leaves neither an entry nor its list.
        if (inStep)
            TextIndex.Reserve(TextIndex.Count() + 1);
        if (Limit != 0)
            Entries.reserve(Entries.size() + 1);
        index = texts.AddObject(text, Parser.FirstRec);
        entered = true;
    }
    if (inStep) {
        IndexText(FoldedHash(text), index);
        IndexedVersion = texts.Version();
    }
    if (Limit != 0) {
        Entries.emplace_back();
        ++Live;
        Touch(index);
        KeepWords(index, wordsBefore);
        EvictBeyondLimit(index, kept);
    }
    return index;
}

// --- The limit ------------------------------------------------------------------------

void TCacheCore::Touch(int index) {
    if (Newest == index)
        return;
    Unlink(index);
    TEntry &entry = Entries[index];
    entry.Older = Newest;
    if (Newest >= 0)
        Entries[Newest].Newer = index;
    else
        Oldest = index;
    Newest = index;
}

void TCacheCore::Unlink(int index) noexcept {
    TEntry &entry = Entries[index];
    if (entry.Older >= 0)
        Entries[entry.Older].Newer = entry.Newer;
    else if (Oldest == index)
        Oldest = entry.Newer;
    if (entry.Newer >= 0)
        Entries[entry.Newer].Older = entry.Older;
    else if (Newest == index)
        Newest = entry.Older;
    entry.Older = -1;
    entry.Newer = -1;
}

// The words are objects of their own (OwnedWords::ObjectsApart), so the entry's
// list takes them over; its room is taken first, so moving them cannot fail.
void TCacheCore::KeepWords(int index, int wordsBefore) {
    TOCollection &owned = *Parser.OwnedWords;
    const int count = owned.Count() - wordsBefore;
    if (count <= 0) {
        Entries[index].Words.reset();
        return;
    }
    auto words = std::make_unique<TOCollection>(count);
    words->ObjectsApart = true;
    for (int i = wordsBefore; i < owned.Count(); ++i)
        words->Add(owned.Get(i));
    owned.SetCount(wordsBefore);
    Entries[index].Words = std::move(words);
}

void TCacheCore::EvictBeyondLimit(int keep, const TExpressionRec *kept) {
    const TFormulaAnchor &anchor = *TParserCore::Of(Parser).Anchor;
    for (int candidate = Oldest; Live > Limit && candidate >= 0;) {
        const int newer = Entries[candidate].Newer;
        const TExpressionRec *list = CachedList(*Parser.Texts, candidate);
        if (candidate != keep && candidate != Parser.CurrentIndex && list != kept &&
            !anchor.Holders.contains(list))
            Evict(candidate);
        candidate = newer;
    }
}

void TCacheCore::Evict(int index) {
    TExpressionRec *list = CachedList(*Parser.Texts, index);
    Unlink(index);
    Parser.Texts->PutObject(index, nullptr);
    UserWordLists.erase(list);
    TParserCore::Of(Parser).DisposeList(list);
    Entries[index].Words.reset();
    --Live;
}

// The lines of the entries kept go to the spare list, which becomes Texts; the
// indices move down, and CurrentIndex and the order of use with them. Only the
// spare list takes memory, before anything changes.
void TCacheCore::CompactWhenSparse() {
    TStringList &texts = *Parser.Texts;
    const std::size_t evicted = texts.Count() - Live;
    if (evicted < std::max<std::size_t>(Limit, 64))
        return;
    if (!Spare)
        Spare = std::make_unique<TStringList>();
    Spare->Clear();
    std::vector<int> moved(texts.Count(), -1);
    for (int i = 0; i < texts.Count(); ++i)
        if (!Evicted(i))
            moved[i] = Spare->AddObject(texts.Get(i), texts.GetObject(i));
    std::vector<TEntry> kept;
    kept.reserve(Live);
    const auto to = [&moved](int index) { return index >= 0 ? moved[index] : -1; };
    for (int i = 0; i < texts.Count(); ++i)
        if (moved[i] >= 0)
            kept.push_back(
                {to(Entries[i].Older), to(Entries[i].Newer), std::move(Entries[i].Words)});
    Oldest = to(Oldest);
    Newest = to(Newest);
    if (Parser.CurrentIndex >= 0 && Parser.CurrentIndex < texts.Count())
        Parser.CurrentIndex = moved[Parser.CurrentIndex];
    Entries = std::move(kept);
    std::swap(Parser.Texts, Spare);
    RebuildTextIndex();
}

void TCacheCore::ResyncEntries() {
    for (TEntry &entry : Entries)
        if (entry.Words)
            Orphans.push_back(std::move(entry.Words));
    Entries.clear();
    Entries.resize(Parser.Texts->Count());
    Oldest = -1;
    Newest = -1;
    Live = 0;
    for (int i = 0; i < Parser.Texts->Count(); ++i)
        if (!Evicted(i)) {
            Touch(i);
            ++Live;
        }
}

// Frees every cached list and every word made while compiling, and empties the
// cache, then logs; variables stay in Words. Also works before the cache exists (a parser
// whose construction failed). A list compiled by a direct call of Compile is not
// in the cache and is left at FirstRec for the base version to free.
void TExpressionParser::DiscardCompiled() {
    const TInUseScope inUse = Core->Enter("DiscardCompiled");
    Core->EndFormulas();
    if (Texts) {
        if (ListOutsideCache(*Texts, FirstRec) == nullptr)
            FirstRec = nullptr;
        for (int i = 0; i < Texts->Count(); ++i)
            Core->DisposeList(CachedList(*Texts, i));
        Texts->Clear();
    }
    if (Cache) {
        Cache->Clear();
        Cache->UserWordLists.clear();
        Cache->Entries.clear();
        Cache->Orphans.clear();
        Cache->Oldest = -1;
        Cache->Newest = -1;
        Cache->Live = 0;
        Core->Anchor->Holders.clear();
    }
    TCustomExpressionParser::DiscardCompiled();
    CurrentIndex = -1;
    if (Log) // last, so that a failing allocation finds everything freed already
        Core->Trace("Mazu vlozene vyrazy");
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
    Core->NoteRedirection();
    RedirectStringArguments(*OwnedWords, oldWord, newWord);
    for (const auto &entry : Cache->Entries)
        if (entry.Words)
            RedirectStringArguments(*entry.Words, oldWord, newWord);
    for (const auto &words : Cache->Orphans)
        RedirectStringArguments(*words, oldWord, newWord);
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

// The current entry, compiled again first when stale; not while the parser runs
// a body, which cannot have redefined anything since the run began.
TExpressionRec *TParserCore::CurrentListRenewed() {
    TCacheCore *cache = Cache;
    if (cache != nullptr && !cache->UserWordLists.empty() && !Anchor->IsBusy()) {
        TExpressionParser &parser = cache->Parser;
        if (Parser.CurrentList() != nullptr && cache->IsStale(parser.CurrentIndex)) {
            const TBusyScope busy(*Anchor); // folding runs function bodies
            Muted = true;
            const auto unmute = TScopeExit([this]() noexcept { Muted = false; });
            cache->RenewStale(parser.CurrentIndex);
        }
    }
    return Parser.CurrentList();
}

TExpressionRec *TParserCore::ListAfterRedefinition(const std::string &text, TExpressionRec *list) {
    if (Cache == nullptr)
        return list;
    const TBusyScope busy(*Anchor); // folding runs function bodies
    Muted = true;
    const auto unmute = TScopeExit([this]() noexcept { Muted = false; });
    return Parser.CompileForFormula(text);
}

void TCacheCore::IndexText(uint32_t hash, int index) {
    const TStringList &texts = *Parser.Texts;
    TextIndex.Insert(hash, index, [&](int entry) {
        return !Evicted(entry) && SameFoldedText(texts.Get(entry), texts.Get(index));
    });
}

void TCacheCore::Clear() {
    TextIndex.Clear();
    IndexedList = nullptr;
}

void TCacheCore::RebuildTextIndex() {
    const TStringList &texts = *Parser.Texts;
    Clear();
    for (int i = 0; i < texts.Count(); ++i)
        IndexText(FoldedHash(texts.Get(i)), i);
    IndexedList = &texts;
    IndexedVersion = texts.Version();
}

inline int TCacheCore::FindCached(const std::string &text) {
    const TStringList &texts = *Parser.Texts;
    if (IndexedList != &texts || IndexedVersion != texts.Version()) {
        if (Limit != 0 && Entries.size() != static_cast<std::size_t>(texts.Count()))
            ResyncEntries();
        RebuildTextIndex();
    }
    return TextIndex.Find(FoldedHash(text), [&](int entry) {
        return !Evicted(entry) && SameFoldedText(texts.Get(entry), text);
    });
}

// The text being compiled, else the text of entry CurrentIndex; an invalid index
// raises EStringListError "List index out of bounds (%d)".
std::string TExpressionParser::GetCurrentText() {
    if (Cache && Cache->CompilingText)
        return *Cache->CompilingText;
    if (!Texts)
        throw EStringListError(FormatMessage(SListIndexError, CurrentIndex));
    return std::string(Texts->Get(CurrentIndex));
}

} // namespace exprparser
