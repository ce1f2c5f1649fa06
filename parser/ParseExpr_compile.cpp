// Compilation: the driver that takes a text through the stages, and the checks
// of the complete tree before it is folded. Every walk over a tree uses an
// explicit stack, so a formula of half a million terms (a tree as deep) neither
// overflows the call stack nor costs more than linear time.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_internal.h"
#include "platform/Conversions.h"

namespace exprparser {

namespace {

// The token at place in the submitted text, lower-cased as the lexer read it.
std::string TokenIn(std::string_view text, TTextPlace place) {
    const auto start = static_cast<std::size_t>(place.Position - 1);
    if (place.Position <= 0 || start >= text.size())
        return {};
    return LowerAscii(text.substr(start, static_cast<std::size_t>(place.Length)));
}

// A syntax error at the token the step was made from.
EParserException StepError(std::string message, std::string_view text, const TExpressionRec *step) {
    return EParserException(std::move(message), step->Place.Position, TokenIn(text, step->Place));
}

// Arguments beyond the word's count were built but would never be evaluated.
void CheckNoExtraArguments(const TExpressionRec *step, int slots, std::string_view text) {
    if (IsValueWord(step->Word))
        return; // slot 0 holds the value's address, not a child
    for (int slot = slots; slot < MaxArgs; ++slot) {
        if (step->Child(slot) == nullptr)
            continue;
        const TExprWord *word = step->Word;
        throw StepError(word->IsOperatorWord() ? "Too many operands for operator " + word->Name
                                               : "Too many arguments for function " + word->Name,
                        text, step);
    }
}

// A string constant has no number: as the operand of a numeric word it would be
// read through an empty slot.
void CheckNoStringOperands(const TExpressionRec *step, int slots, std::string_view text) {
    for (int slot = 0; slot < slots; ++slot) {
        const TExpressionRec *child = step->Child(slot);
        if (IsValueWord(child->Word) && child->ArgPtrs[0] == nullptr)
            throw StepError("The string " + child->Word->Name + " cannot be used as a number", text,
                            child);
    }
}

// A word without a routine (the argument separator) cannot be evaluated. The
// builder makes its leaf wherever it stands; only a leaf that would be run is
// an error, which stands at that separator.
void CheckRunnable(TCustomExpressionParser &parser, const TExpressionRec *step,
                   std::string_view text) {
    if (step->Routine == nullptr)
        throw StepError("Syntax error in expression " + parser.GetCurrentText(), text, step);
}

constexpr std::size_t QueueCompaction = 1024;

// Rejects a complete tree that has steps with surplus arguments, string operands
// or nothing to run.
void CheckOperands(TCustomExpressionParser &parser, TExpressionRec *root, std::string_view text) {
    TWalkMemory memory;
    auto steps = memory.Vector<TExpressionRec *>(); // parents before children, level by level
    if (root != nullptr)
        steps.push_back(root);
    for (std::size_t i = 0; i < steps.size();) {
        // The steps checked go once they are half the queue, so that it holds
        // about one level of the tree, not all of it.
        if (i >= QueueCompaction && 2 * i >= steps.size()) {
            steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(i));
            i = 0;
        }
        TExpressionRec *step = steps[i++];
        const int slots = SlotCount(step);
        CheckRunnable(parser, step, text);
        CheckNoExtraArguments(step, slots, text);
        CheckNoStringOperands(step, slots, text);
        for (int slot = 0; slot < slots; ++slot)
            if (step->Child(slot) != nullptr)
                steps.push_back(step->Child(slot));
    }
}

// Of the steps that lack an argument, the one whose token comes first in the
// text (one without a place comes last).
const TExpressionRec *FirstIncompleteStep(const TExpressionRec *root) {
    const auto before = [](const TExpressionRec *a, const TExpressionRec *b) {
        return b == nullptr || (a->Place.Position > 0 &&
                                (b->Place.Position <= 0 || a->Place.Position < b->Place.Position));
    };
    TWalkMemory memory;
    auto pending = memory.Vector<const TExpressionRec *>();
    pending.push_back(root);
    const TExpressionRec *first = nullptr;
    while (!pending.empty()) {
        const TExpressionRec *step = pending.back();
        pending.pop_back();
        for (int slot = 0, slots = SlotCount(step); slot < slots; ++slot) {
            if (step->Child(slot) != nullptr)
                pending.push_back(step->Child(slot));
            else if (before(step, first))
                first = step;
        }
    }
    return first;
}

// The error of a tree that lacks an argument, at the word that lacks it; of
// several, the first in the text. Out of line, as Compile rarely needs it.
[[gnu::noinline]] EParserException TooFewArguments(std::string_view text,
                                                   const TExpressionRec *root) {
    return StepError("Syntax error: function or operand has too few arguments", text,
                     FirstIncompleteStep(root));
}

// The checks of a built tree; the tree is freed when one fails (or memory runs out).
void CheckTree(TCustomExpressionParser &parser, TExpressionRec *root, std::string_view text) {
    try {
        if (!parser.ArgumentsComplete(root))
            throw TooFewArguments(text, root);
        CheckOperands(parser, root, text);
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
    CheckTree(*this, root, text);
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
            if (step->Child(slot) == nullptr)
                return false;
            pending.push_back(step->Child(slot));
        }
    }
    return true;
}

} // namespace exprparser
