// What the stages of a compilation need of a parser's machinery (internal, not
// installed): the lexer, the checks and rewrites, the tree builder, folding and
// flattening and the compile driver find the step records, the trace and the
// stages themselves here, apart from Evaluate's program and the in-use
// machinery that the runners and the formula objects share (ParseExpr_core.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "parser/OObjects.h"
#include "parser/ParseClass.h"
#include "parser/ParseExpr.h"
#include "parser/ParseExpr_internal.h"
#include "parser/ParseExpr_outcome.h"

namespace exprparser {

// The first and the last step of a list.
struct TListEnds {
    TExpressionRec *First = nullptr;
    TExpressionRec *Last = nullptr;
};

// The stages' part of a parser's machinery (TParserCore).
struct TStageCore {
    TStageCore(TCustomExpressionParser &parser, const TParserOptions &options);
    TStageCore(const TStageCore &) = delete;
    TStageCore &operator=(const TStageCore &) = delete;

    // The stages' part of the machinery of parser; out of line, so that the
    // stages need not see the whole.
    static TStageCore &Of(TCustomExpressionParser &parser);

    // --- Step records ---------------------------------------------------------------
    // A new step with every field cleared, and its release; the parser keeps
    // released steps for reuse.
    TExpressionRec *NewRec() { return Steps.Take(); }
    // The same for the leaf of a value word, which flattening frees: such steps
    // are kept apart from the others, so that once all of them are released
    // their memory goes back before the list of the other steps runs.
    TExpressionRec *NewLeafRec() { return Leaves.Take(); }
    void FreeRec(TExpressionRec *rec) noexcept;
    void DisposeTree(TExpressionRec *root) noexcept;
    void DisposeList(TExpressionRec *first) noexcept;
    // Called whenever a compiled list is freed or its steps are redirected, so
    // that Evaluate prepares its list afresh.
    void NoteListChange() { ++ListGeneration; }

    // --- The stages that only Compile runs ------------------------------------------
    // Compile, giving a fault met while folding back for the public call to raise
    // where it returns; other errors raise. Folding runs function bodies and reads
    // the flags: the caller holds the parser busy and the host's state aside.
    TFaultRecord CompileText(const std::string &text);
    // EParserException "Formula too long ..." for a text beyond MaxFormulaLength.
    void CheckLength(std::string_view text) const {
        if (text.size() > Parser.MaxFormulaLength) [[unlikely]]
            RaiseTooLong(text.size());
    }
    static bool ArgumentsComplete(TExpressionRec *root);
    // Replaces every constant subtree by a step on its value; raises its fault.
    TExpressionRec *FoldConstants(TExpressionRec *root);
    // The same, giving a fault back: the tree is freed and the result null then.
    TExpressionRec *FoldTree(TExpressionRec *root, TFaultRecord &fault);
    // Runs a subtree as a list of its own, frees it and gives its value.
    double EvaluateTree(TExpressionRec *root, bool &isBoolean);
    double RunTree(TExpressionRec *root, bool &isBoolean, TFaultRecord &fault);
    // The steps of a tree as a list; flattening a tree that is not a value word's
    // leaf (Linearize), with the jump steps of its lazy "if" steps, which are
    // taken first (TakeJumpSteps; the tree is freed when that fails).
    TListEnds ToList(TExpressionRec *root);
    TListEnds Linearize(TExpressionRec *root, TExpressionRec *jumps = nullptr);
    TExpressionRec *TakeJumpSteps(TExpressionRec *root);
    // A step of the word "if" in a parser whose "if" computes only the branch
    // its condition takes.
    bool IsLazyIf(const TExpressionRec *step) const {
        return LazyIf != nullptr && step->Word != nullptr && step->Word->GetComputation() == LazyIf;
    }
    // True when the last step of a list yields a boolean.
    static bool YieldsBoolean(const TExpressionRec *last);
    // RunList without raising the fault of the run.
    TRun RunLogged(TExpressionRec *first);

    // --- The lexer's helpers ---------------------------------------------------------
    // Scans one token at pos (0-based) of s; moves pos past it.
    std::string_view ScanToken(std::string_view s, std::size_t &pos, bool &constant) const;
    void ScanNumber(std::string_view s, std::size_t &pos, bool hexAllowed) const;
    // Makes the word of one scanned token, appends it to tokens and logs it.
    void AddConstantToken(TExprCollection &tokens, std::string token);
    void AddNamedToken(TExprCollection &tokens, std::string_view token, TTextPlace place);

    // --- Words ------------------------------------------------------------------------
    // Keeps a word that is in no collection alive while compiled lists may use it
    // (a replacement word the table refused, or a word taken out of the table).
    void Retire(std::unique_ptr<TExprWord> word);
    // Frees the retired words; only when no compiled list remains.
    void FreeRetired() { RetiredWords->FreeAll(); }

    // --- The trace -----------------------------------------------------------------------
    // Trace lines go to Log only when the parser keeps a trace.
    bool Tracing() const { return Options.Trace && !Muted; }
    void Trace(std::string_view line) {
        if (Tracing())
            Parser.Log->Add(line);
    }
    void Trace(std::initializer_list<std::string_view> pieces) {
        if (Tracing())
            Parser.Log->AddJoined(pieces);
    }
    // A failed compilation frees the words it made, unless the trace of the
    // design's parser keeps them until DiscardCompiled.
    bool KeepsFailedWords() const { return Options.Trace && Options.DeclareUnknownNames; }

    TCustomExpressionParser &Parser;
    const TParserOptions Options;
    std::unique_ptr<TOCollection> RetiredWords;
    TStepPool Steps;
    TStepPool Leaves;
    // The computation of "if" when it is lazy (TParserOptions::LazyIf), else null.
    const TComputation *LazyIf = nullptr;
    // Moves on whenever a compiled list is freed or its steps are redirected.
    uint64_t ListGeneration = 0;
    // Set by the lexer when the text being compiled names a word of the
    // embedding program.
    bool CompilingUserWords = false;
    // The list of the last compilation, when it named such a word.
    const TExpressionRec *UserWordsList = nullptr;
    // Set while a compilation that no public call asked for runs (a stale list
    // compiled again for Evaluate or a formula): it writes no trace.
    bool Muted = false;

private:
    [[noreturn]] void RaiseTooLong(std::size_t length) const;
};

} // namespace exprparser
