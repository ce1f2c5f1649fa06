// The machinery behind the parser classes (internal, not installed): what the
// installed header keeps out of sight behind TCustomExpressionParser::Core and
// TExpressionParser::Cache. The stages and helpers that only the parser calls
// live here, under the names the parser's design gives them: the stages' part
// (TStageCore, ParseExpr_stages.h), the part the formula objects share, and the
// runners' part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_program.h"
#include "parser/ParseExpr_stages.h"
#include "platform/HashIndex.h"

namespace exprparser {

// The part of a parser's machinery that its formula objects share: the anchor
// every public call enters through.
struct TAnchorCore {
    explicit TAnchorCore(TCustomExpressionParser &parser)
        : Anchor(std::make_shared<TFormulaAnchor>(&parser)) {}

    // Enters a public call of the parser, which one thread at a time may make
    // (TInUseScope). While the parser compiles or runs a formula, a function body
    // it calls may read and set variables (no call named), but a call that would
    // change what is running, or run a formula of this parser, raises
    // EParserException "The parser is busy: <call> called from inside a function
    // body".
    [[nodiscard]] TInUseScope Enter(const char *call = nullptr) const {
        return TInUseScope(Anchor.get(), "The parser", call);
    }
    // The compiled lists that formula objects may hold are freed: every formula
    // of this parser raises from now on.
    void EndFormulas() noexcept;
    // Shared with the formula objects, which outlive the parser safely.
    std::shared_ptr<TFormulaAnchor> Anchor;
};

// The runners' part: Evaluate's prepared form of the current list, valid while
// ListGeneration has not moved on.
struct TProgramCore {
    std::unique_ptr<TEvalProgram> EvalProgram;
};

// The whole machinery, and what spans its parts.
struct TParserCore final : TAnchorCore, TStageCore, TProgramCore {
    TParserCore(TCustomExpressionParser &parser, const TParserOptions &options);
    TParserCore(const TParserCore &) = delete;
    TParserCore &operator=(const TParserCore &) = delete;

    // The machinery of parser.
    static TParserCore &Of(TCustomExpressionParser &parser) { return *parser.Core; }
    static const TParserCore &Of(const TCustomExpressionParser &parser) { return *parser.Core; }

    // The base parser's SubmitExpression after its checks: compiles text into
    // the one list, releasing the list before. Also Prepare's compilation.
    int SubmitOwnList(const std::string &text);

    // --- Words and lists ---------------------------------------------------------------
    // The variable named name for GetVariable, SetVariable and UnbindVariable:
    // made when new, unless the parser refuses unknown names ("Unknown name").
    TGeneratedVariable *NamedVariable(std::string_view name);
    // Steps of the compiled lists now read other words or other storage: the
    // formula objects prepare their lists afresh.
    void NoteRedirection();
    // The program of the current list; raises when there is none.
    const TEvalProgram &CurrentProgram();
    // The current list, compiled again first when it holds values of a word
    // redefined since (see TCacheCore::RenewStale).
    TExpressionRec *CurrentListRenewed();

    // --- Redefined words -------------------------------------------------------------
    // A word of the embedding program has a new definition: compiled lists that
    // named such a word are stale. A cached one is compiled again when next used,
    // and the formulas holding it follow; the one list of a parser without a
    // cache (and a list of a direct call of Compile) is freed, ending its formulas.
    void NoteRedefinition();
    // The list of a formula's text after a redefinition: its cache entry's,
    // compiled again when stale, without a trace; list itself in a parser
    // without a cache, whose list the redefinition left alive.
    TExpressionRec *ListAfterRedefinition(const std::string &text, TExpressionRec *list);

    // The cache of a TExpressionParser; null in a parser without one.
    TCacheCore *Cache = nullptr;
};

// The machinery of TExpressionParser's cache: an index of Texts by case-folded
// text, so that a look-up does not compare the text with every cached one, and
// the text being compiled. The index holds the first entry of each text and is
// rebuilt when Texts was changed (or replaced) behind the parser's back. Open
// addressing over a power-of-two table; a slot holds 32 bits of the hash of a
// text and its entry in Texts, -1 when empty.
struct TCacheCore {
    explicit TCacheCore(TExpressionParser &parser) : Parser(parser) {}

    static TCacheCore &Of(TExpressionParser &parser) { return *parser.Cache; }

    // Logs the submission and finds text in the cache, compiling and appending
    // it when it is new; gives its index. FirstRec is left as Compile leaves it.
    int EnterText(const std::string &text);
    // Compiles a new text and appends its entry; a fault met while folding is
    // raised, once the compilation has cleaned up.
    int AppendCompiled(const std::string &text);
    // The cache entry of text (ASCII case ignored), the first when several match;
    // -1 when there is none.
    int FindCached(const std::string &text);
    void RebuildTextIndex();
    // Indexes entry index under the hash of its text; the first entry of a text stays.
    void IndexText(uint32_t hash, int index);
    // Empties the index; its table keeps its size, as the cache keeps its room.
    void Clear();
    // Compiles text into a new list at FirstRec, giving a fault met while folding
    // back raised; notes the list when it names a word of the embedding program.
    TExpressionRec *CompileList(const std::string &text);
    // Entry index holds values of a word of the embedding program redefined since
    // it was compiled: it is compiled again, its old list freed. A failure leaves
    // it stale, to be compiled again at its next use. FirstRec follows the entry.
    void RenewStale(int index);
    bool IsStale(int index) const;
    // Whether list is the list of an entry.
    bool Holds(const TExpressionRec *list) const;

    // --- The limit (TParserOptions::CacheLimit) ---------------------------------------
    // Past the limit, an entry is dropped: its list freed and its line left in
    // Texts with no list (Evicted), its words freed. The lines of dropped entries
    // go when they are as many as the limit (Compact), so Texts, its index and
    // Entries stay within twice the limit.
    struct TEntry {
        int Older = -1; // the neighbours in the order of use
        int Newer = -1;
        std::unique_ptr<TOCollection> Words; // the words its compilation made
    };
    bool Evicted(int index) const {
        return Limit != 0 && Parser.Texts->GetObject(index) == nullptr;
    }
    // Marks entry index as the one used last.
    void Touch(int index);
    void Unlink(int index) noexcept;
    // The words OwnedWords took since wordsBefore become the words of entry
    // index, in place of those it had.
    void KeepWords(int index, int wordsBefore);
    // Drops the least recently used entries past the limit, but for keep, the
    // current entry, one whose list is kept or a formula holds.
    void EvictBeyondLimit(int keep, const TExpressionRec *kept);
    void Evict(int index);
    void CompactWhenSparse();
    // Entries in step with Texts again after a change behind the parser's back.
    void ResyncEntries();
    // The texts kept compiled, and the words their compilations made.
    std::size_t LiveTexts() const { return Limit != 0 ? Live : Parser.Texts->Count(); }
    std::size_t EntryWords() const {
        std::size_t count = 0;
        for (const TEntry &entry : Entries)
            count += entry.Words ? entry.Words->Count() : 0;
        return count;
    }

    TExpressionParser &Parser;
    // The text being compiled by SubmitExpression, while it is; null otherwise.
    const std::string *CompilingText = nullptr;
    // Entries of Texts by 32 bits of the hash of their case-folded texts; at most
    // a quarter of the slots are taken, so that a hit seldom walks past other
    // texts' slots.
    THashIndex<uint32_t, int, -1, 16, 4> TextIndex;
    const TStringList *IndexedList = nullptr;
    uint64_t IndexedVersion = 0;
    // The lists that name words of the embedding program, with the anchor's
    // Redefinitions when each was compiled.
    std::unordered_map<const TExpressionRec *, uint64_t> UserWordLists;
    // The list the last renewal replaced, and its successor: a caller that kept
    // the old one follows it.
    const TExpressionRec *RenewedFrom = nullptr;
    TExpressionRec *RenewedTo = nullptr;

    std::size_t Limit = 0;
    std::vector<TEntry> Entries; // with a limit, one per line of Texts
    int Oldest = -1;
    int Newest = -1;
    std::size_t Live = 0;
    std::unique_ptr<TStringList> Spare; // what Compact fills, then swaps for Texts
    // The words of entries ResyncEntries cannot tell apart, kept while their
    // lists may be in use.
    std::vector<std::unique_ptr<TOCollection>> Orphans;
};

} // namespace exprparser
