// Compilation: the driver that takes a text through the stages, and the checks
// of the complete tree before it is folded. Every walk over a tree uses an
// explicit stack, so a formula of half a million terms (a tree as deep) neither
// overflows the call stack nor costs more than linear time.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "parser/ParseExpr_table.h"
#include "platform/ExtMath.h"

namespace exprparser {

namespace {

// What the checks of a complete tree found wrong: the message, the step whose
// token it names, and that token's place.
struct TTreeFault {
    TTreeFault(std::string message, const TExpressionRec *step)
        : Message(std::move(message)), Step(step) {}

    std::string Message;
    const TExpressionRec *Step;
    TTextPlace Place;
};
using TFoundFault = std::optional<TTreeFault>;

// Arguments beyond the word's count were built but would never be evaluated.
TFoundFault ExtraArgument(const TExpressionRec *step, int slots) {
    if (IsValueWord(step->Word))
        return {}; // slot 0 holds the value's address, not a child
    for (int slot = slots; slot < MaxArgs; ++slot) {
        if (ChildOf(step, slot) == nullptr)
            continue;
        const TExprWord *word = step->Word;
        return TTreeFault{word->IsOperatorWord() ? "Too many operands for operator " + word->Name
                                                 : "Too many arguments for function " + word->Name,
                          step};
    }
    return {};
}

// A string constant has no number: as the operand of a numeric word it would be
// read through an empty slot.
TFoundFault StringOperand(const TExpressionRec *step, int slots) {
    for (int slot = 0; slot < slots; ++slot) {
        const TExpressionRec *child = ChildOf(step, slot);
        if (IsValueWord(child->Word) && child->ArgPtrs[0] == nullptr)
            return TTreeFault{"The string " + child->Word->Name + " cannot be used as a number",
                              child};
    }
    return {};
}

// A word without a routine (the argument separator) cannot be evaluated. The
// builder makes its leaf wherever it stands; only a leaf that would be run is
// an error, which stands at that separator.
TFoundFault Unrunnable(TCustomExpressionParser &parser, const TExpressionRec *step) {
    if (step->Routine == nullptr)
        return TTreeFault{"Syntax error in expression " + parser.GetCurrentText(), step};
    return {};
}

// An assignment, "++" or "--" writes through its first operand. When constants
// are read-only, only a variable may stand there; the error stands at the word
// that would write.
TFoundFault ReadOnlyTarget(const TCustomExpressionParser &parser, const TExpressionRec *step) {
    const TComputation *computation =
        step->Word != nullptr ? step->Word->GetComputation() : nullptr;
    if (parser.Options().WritableConstants || computation == nullptr ||
        computation->Store == TStore::None)
        return {};
    const TExpressionRec *target = ChildOf(step, 0);
    if (IsValueWord(target->Word) && dynamic_cast<const TGeneratedVariable *>(target->Word))
        return {};
    const std::string what =
        IsValueWord(target->Word) ? target->Word->Name : "the result of " + target->Word->Name;
    return TTreeFault{"Operator " + step->Word->Name + " needs a variable, not " + what, step};
}

constexpr std::size_t QueueCompaction = 1024;

// The first step, level by level, that has surplus arguments, a string operand
// or nothing to run.
TFoundFault OperandFault(TCustomExpressionParser &parser, TExpressionRec *root) {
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
        if (TFoundFault fault = Unrunnable(parser, step))
            return fault;
        if (TFoundFault fault = ExtraArgument(step, slots))
            return fault;
        if (TFoundFault fault = StringOperand(step, slots))
            return fault;
        if (TFoundFault fault = ReadOnlyTarget(parser, step))
            return fault;
        for (int slot = 0; slot < slots; ++slot)
            if (TExpressionRec *child = ChildOf(step, slot))
                steps.push_back(child);
    }
    return {};
}

// True when an argument slot of a tree step holds no child.
bool LacksArgument(const TExpressionRec *step) {
    for (int slot = 0, slots = SlotCount(step); slot < slots; ++slot)
        if (ChildOf(step, slot) == nullptr)
            return true;
    return false;
}

// Of the steps that lack an argument, the one whose token comes first in the
// text (one without a place comes last). The steps of a compiled text are made
// from a token each, so no two share a place and the order of the table does
// not matter.
const TExpressionRec *FirstIncompleteStep(const TStepPlaces &places) {
    const auto before = [](TTextPlace a, TTextPlace b) {
        return a.Position > 0 && (b.Position <= 0 || a.Position < b.Position);
    };
    const TStepPlaces::TEntry *first = nullptr;
    for (const TStepPlaces::TEntry &entry : places.All())
        if (LacksArgument(entry.Step) && (first == nullptr || before(entry.Place, first->Place)))
            first = &entry;
    return first != nullptr ? first->Step : nullptr;
}

// The fault of a built tree, if it has one, at the place of its step. The step
// of a tree that lacks an argument is the first in the text.
TFoundFault TreeFault(TCustomExpressionParser &parser, TExpressionRec *root,
                      const TStepPlaces &places) {
    TFoundFault fault;
    if (!TStageCore::ArgumentsComplete(root))
        fault = TTreeFault{"Syntax error: function or operand has too few arguments",
                           FirstIncompleteStep(places)};
    else
        fault = OperandFault(parser, root);
    if (fault)
        fault->Place = places.Of(fault->Step);
    return fault;
}

// The fault of the tree; the tree is freed when there is one (or memory runs out).
TFoundFault CheckedTreeFault(TCustomExpressionParser &parser, TExpressionRec *root,
                             const TStepPlaces &places) {
    bool sound = false;
    const auto freeTree = TScopeExit([&parser, root, &sound]() noexcept {
        if (!sound)
            parser.DisposeTree(root);
    });
    TFoundFault fault = TreeFault(parser, root, places);
    sound = !fault;
    return fault;
}

// The checks of a built tree; the tree is freed when one fails, and its fault
// raised at its token.
void CheckTree(TCustomExpressionParser &parser, TExpressionRec *root, const TExprCollection &tokens,
               const TStepPlaces &places) {
    if (TFoundFault fault = CheckedTreeFault(parser, root, places))
        RaiseAt(std::move(fault->Message), tokens, fault->Place);
}

} // namespace

// Text to compiled list at FirstRec. Failures raise; what the failing stage made
// is freed, the words made so far stay (unless KeepsFailedWords says otherwise).
bool TCustomExpressionParser::Compile(const std::string &text) {
    const TInUseScope inUse = Core->Enter("Compile");
    const THostTraps host; // folding computes and reads the flags
    const THostFaultFlags hostFlags;
    const TBusyScope busy(*Core->Anchor); // folding runs function bodies
    if (const TFaultRecord fault = Core->CompileText(text))
        fault.Raise();
    return true;
}

TFaultRecord TStageCore::CompileText(const std::string &text) {
    CheckLength(text);
    TOCollection &owned = *Parser.OwnedWords;
    const TOCollection::TMark wordsBefore = owned.Mark();
    bool compiled = false;
    CompilingUserWords = false;
    const auto dropFailedWords = TScopeExit([&]() noexcept {
        if (!compiled && !KeepsFailedWords())
            owned.FreeFrom(wordsBefore);
    });
    std::unique_ptr<TExprCollection> tokens = Parser.Tokenize(text); // lower-cases the text
    Parser.CheckAndRewrite(*tokens);
    TExpressionRec *root = nullptr;
    {
        TStackMemory<4096> memory; // the places of the steps, until the tree is checked
        TStepPlaces places(static_cast<std::size_t>(tokens->Count()), memory.Resource());
        root = BuildTreeOf(Parser, *tokens, &places);
        Parser.FirstRec = nullptr;
        CheckTree(Parser, root, *tokens, places);
    }
    tokens.reset();
    TFaultRecord fault;
    if (Parser.Optimize)
        root = FoldTree(root, fault);
    if (fault)
        return fault;
    const TListEnds list = ToList(root);
    Parser.FirstRec = list.First;
    Parser.LastRec = list.Last;
    UserWordsList = CompilingUserWords ? list.First : nullptr;
    compiled = true;
    return fault;
}

// True when every step has a child in each of its argument slots.
bool TStageCore::ArgumentsComplete(TExpressionRec *root) {
    TWalkMemory memory;
    return WalkTree(root, memory, [](const TExpressionRec *step) { return !LacksArgument(step); });
}

} // namespace exprparser
