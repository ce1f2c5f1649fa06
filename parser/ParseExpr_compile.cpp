// Compilation: the driver that takes a text through the stages, and the checks
// of the complete tree before it is folded. Every walk over a tree uses an
// explicit stack, so a formula of half a million terms (a tree as deep) neither
// overflows the call stack nor costs more than linear time.
#include <memory>
#include <string>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_internal.h"

namespace exprparser {

namespace {

// Arguments beyond the word's count were built but would never be evaluated.
void CheckNoExtraArguments(const TExpressionRec *step, int slots) {
    for (int slot = slots; slot < MaxArgs; ++slot) {
        if (step->ArgRecs[slot] == nullptr)
            continue;
        const TExprWord *word = step->Word;
        throw EParserException(word->IsOperatorWord()
                                   ? "Too many operands for operator " + word->Name
                                   : "Too many arguments for function " + word->Name);
    }
}

// A string constant has no number: as the operand of a numeric word it would be
// read through an empty slot.
void CheckNoStringOperands(const TExpressionRec *step, int slots) {
    for (int slot = 0; slot < slots; ++slot) {
        const TExpressionRec *child = step->ArgRecs[slot];
        if (IsValueWord(child->Word) && child->ArgPtrs[0] == nullptr)
            throw EParserException("The string " + child->Word->Name +
                                   " cannot be used as a number");
    }
}

// A word without a routine (the argument separator) cannot be evaluated. The
// builder makes its leaf wherever it stands; only a leaf that would be run is
// an error.
void CheckRunnable(TCustomExpressionParser &parser, const TExpressionRec *step) {
    if (step->Routine == nullptr)
        throw EParserException("Syntax error in expression " + parser.GetCurrentText());
}

// Rejects a complete tree that has steps with surplus arguments, string operands
// or nothing to run.
void CheckOperands(TCustomExpressionParser &parser, TExpressionRec *root) {
    TWalkMemory memory;
    auto steps = memory.Vector<TExpressionRec *>(); // parents before children, level by level
    if (root != nullptr)
        steps.push_back(root);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        TExpressionRec *step = steps[i];
        const int slots = SlotCount(step);
        CheckRunnable(parser, step);
        CheckNoExtraArguments(step, slots);
        CheckNoStringOperands(step, slots);
        for (int slot = 0; slot < slots; ++slot)
            if (step->ArgRecs[slot] != nullptr)
                steps.push_back(step->ArgRecs[slot]);
    }
}

// The checks of a built tree; the tree is freed when one fails (or memory runs out).
void CheckTree(TCustomExpressionParser &parser, TExpressionRec *root) {
    try {
        if (!parser.ArgumentsComplete(root))
            throw EParserException("Syntax error: function or operand has too few arguments");
        CheckOperands(parser, root);
    } catch (...) {
        parser.DisposeTree(root);
        throw;
    }
}

} // namespace

// Text to compiled list at FirstRec. Failures raise; what the failing stage made
// is freed, the words made so far stay.
bool TCustomExpressionParser::Compile(const std::string &text) {
    CheckLength(text);
    std::unique_ptr<TExprCollection> tokens = Tokenize(text); // lower-cases the text itself
    CheckAndRewrite(*tokens);
    TExpressionRec *root = BuildTree(tokens);
    FirstRec = nullptr;
    CheckTree(*this, root);
    if (Optimize)
        root = FoldConstants(root);
    if (IsValueWord(root->Word))
        FirstRec = root;
    else
        Linearize(root);
    return true;
}

// True when every step has a child in each of its argument slots.
bool TCustomExpressionParser::ArgumentsComplete(TExpressionRec *root) const {
    TWalkMemory memory;
    auto pending = memory.Vector<TExpressionRec *>();
    pending.push_back(root);
    while (!pending.empty()) {
        const TExpressionRec *step = pending.back();
        pending.pop_back();
        for (int slot = 0, slots = SlotCount(step); slot < slots; ++slot) {
            if (step->ArgRecs[slot] == nullptr)
                return false;
            pending.push_back(step->ArgRecs[slot]);
        }
    }
    return true;
}

} // namespace exprparser
