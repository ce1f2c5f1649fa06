// Constant folding and flattening: every subtree without a volatile word is run
// once and replaced by a step on its value, and the tree that remains becomes
// the list of steps that is run. The walks use explicit stacks, so a tree as
// deep as a formula is long costs linear time and no recursion.
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

#include "parser/OObjects_internal.h"
#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"

namespace exprparser {

namespace {

// A link of the tree: a slot that holds a child step (or the variable that
// holds the root), read and written through the step it holds.
using TLink = double **;

TExpressionRec *StepAt(TLink link) {
    return reinterpret_cast<TExpressionRec *>(*link);
}
void SetStepAt(TLink link, TExpressionRec *step) {
    *link = reinterpret_cast<double *>(step);
}

// A tree in pre-order (left to right): the link each step hangs from, the size
// of its subtree, and whether that subtree holds a volatile word. The subtrees
// of a step follow it in slot order, so a subtree is skipped by adding its size.
struct TPreOrder {
    explicit TPreOrder(TWalkMemory &memory)
        : Links(memory.Vector<TLink>()), Sizes(memory.Vector<std::size_t>()),
          Volatile(memory.Vector<unsigned char>()) {}

    std::pmr::vector<TLink> Links;
    std::pmr::vector<std::size_t> Sizes;
    std::pmr::vector<unsigned char> Volatile;
};

void ListPreOrder(TLink rootLink, TPreOrder &order, TWalkMemory &memory) {
    auto pending = memory.Vector<TLink>();
    pending.push_back(rootLink);
    while (!pending.empty()) {
        TLink link = pending.back();
        pending.pop_back();
        order.Links.push_back(link);
        TExpressionRec *step = StepAt(link);
        for (int slot = SlotCount(step) - 1; slot >= 0; --slot)
            if (step->Child(slot) != nullptr)
                pending.push_back(&step->ArgPtrs[slot]);
    }
}

// Whether any step of a tree applies a volatile word; stops at the first.
bool HasVolatileWord(const TExpressionRec *root, TWalkMemory &memory) {
    auto pending = memory.Vector<const TExpressionRec *>();
    pending.push_back(root);
    while (!pending.empty()) {
        const TExpressionRec *step = pending.back();
        pending.pop_back();
        if (step->Word != nullptr && step->Word->IsVolatile())
            return true;
        for (int slot = SlotCount(step) - 1; slot >= 0; --slot)
            if (step->Child(slot) != nullptr)
                pending.push_back(step->Child(slot));
    }
    return false;
}

// Works out sizes and volatility from the last step back to the first, so the
// children of a step are done before it.
void MeasureSubtrees(TPreOrder &order) {
    const std::size_t n = order.Links.size();
    order.Sizes.assign(n, 1);
    order.Volatile.assign(n, 0);
    for (std::size_t i = n; i-- > 0;) {
        const TExpressionRec *step = StepAt(order.Links[i]);
        bool isVolatile = step->Word != nullptr && step->Word->IsVolatile();
        std::size_t child = i + 1;
        for (int slot = 0, slots = SlotCount(step); slot < slots; ++slot) {
            if (step->Child(slot) == nullptr)
                continue;
            isVolatile = isVolatile || order.Volatile[child] != 0;
            order.Sizes[i] += order.Sizes[child];
            child += order.Sizes[child];
        }
        order.Volatile[i] = isVolatile ? 1 : 0;
    }
}

// A step on a new unnamed constant of the given value, made in OwnedWords' arena.
TExpressionRec *MakeConstantStep(TParserCore &core, double value, bool isBoolean) {
    TDoubleConstant *constant = nullptr;
    if (isBoolean)
        constant = core.Parser.OwnedWords->Emplace<TBooleanConstant>("", value);
    else
        constant = core.Parser.OwnedWords->Emplace<TDoubleConstant>("", value);
    TExpressionRec *step = core.NewLeafRec();
    step->Word = constant;
    step->Routine = constant->Routine;
    step->ArgPtrs[0] = constant->ValuePtr();
    return step;
}

// Puts a step whose arguments are done at the end of the list being built and
// gives the address its readers take its result from. A value word's step is
// freed instead: its readers take the word's value in place.
double *AppendStep(TParserCore &core, TExpressionRec *step) {
    TCustomExpressionParser &parser = core.Parser;
    if (IsValueWord(step->Word)) {
        double *address = step->ArgPtrs[0];
        core.FreeRec(step);
        return address;
    }
    if (parser.FirstRec == nullptr)
        parser.FirstRec = step;
    else
        parser.LastRec->NextRec = step;
    parser.LastRec = step;
    return &step->Value;
}

} // namespace

// Replaces every maximal constant subtree by one step on a new constant, left to
// right from the root down; gives the step that takes the root's place. The
// subtrees are found first and run afterwards, so that the memory of the walk
// is gone before the runs fill the log. When an evaluation (or anything else)
// fails, the whole tree is freed before the error goes on.
TExpressionRec *TParserCore::FoldConstants(TExpressionRec *root) {
    TFaultRecord fault;
    TExpressionRec *folded = FoldTree(root, fault);
    if (fault)
        fault.Raise();
    return folded;
}

// FoldConstants, giving a fault of a run back instead: the tree is freed and the
// result is null then.
TExpressionRec *TParserCore::FoldTree(TExpressionRec *root, TFaultRecord &fault) {
    double *result = reinterpret_cast<double *>(root); // the root's link
    TLink release = &result; // the tree is freed unless the folding ends well
    const auto freeTree = TScopeExit([this, &release]() noexcept {
        if (release != nullptr)
            DisposeTree(StepAt(release));
    });
    TStackMemory<512> foldMemory;
    auto folds = foldMemory.Vector<TLink>(); // the links of the subtrees to run, in order
    {
        // A tree without a volatile word is one constant subtree, found without
        // listing its steps.
        TWalkMemory memory;
        if (!HasVolatileWord(root, memory)) {
            if (!IsValueWord(root->Word))
                folds.push_back(&result);
        } else {
            TPreOrder order(memory);
            ListPreOrder(&result, order, memory);
            MeasureSubtrees(order);
            for (std::size_t i = 0; i < order.Links.size();) {
                if (order.Volatile[i] != 0) {
                    ++i; // into its subtrees
                    continue;
                }
                if (!IsValueWord(StepAt(order.Links[i])->Word))
                    folds.push_back(order.Links[i]);
                i += order.Sizes[i];
            }
        }
    }
    for (const TLink link : folds) {
        TExpressionRec *step = StepAt(link);
        SetStepAt(link, nullptr); // RunTree frees the subtree, also when it fails
        bool isBoolean = false;
        const double value = RunTree(step, isBoolean, fault);
        if (fault)
            return nullptr;
        SetStepAt(link, MakeConstantStep(*this, value, isBoolean));
    }
    release = nullptr;
    return StepAt(&result);
}

// Runs a subtree as a list of its own, frees its steps and gives its value;
// isBoolean tells whether the last step yields a boolean.
double TParserCore::EvaluateTree(TExpressionRec *root, bool &isBoolean) {
    TFaultRecord fault;
    const double value = RunTree(root, isBoolean, fault);
    if (fault)
        fault.Raise();
    return value;
}

// EvaluateTree, giving a fault of the run back instead, taken from its step
// before the list is freed.
double TParserCore::RunTree(TExpressionRec *root, bool &isBoolean, TFaultRecord &fault) {
    if (IsValueWord(root->Word))
        Parser.FirstRec = root;
    else
        Linearize(root);
    isBoolean = ListYieldsBoolean();
    const auto freeList = TScopeExit([this]() noexcept { // the list goes on every way out
        DisposeList(Parser.FirstRec);
        Parser.FirstRec = nullptr;
    });
    const TRun run = RunLogged(Parser.FirstRec);
    if (run.Faulted != nullptr)
        fault = TFaultRecord(run.Faulted);
    return run.Value;
}

// Appends the steps of a tree to the list at FirstRec/LastRec in post-order and
// points each argument slot at the double its child leaves its result in. Steps
// of value words vanish: their readers point at the word's value. Gives the
// address of the root's result. Needs no memory, so it cannot fail.
double *TParserCore::Linearize(TExpressionRec *root) {
    return AppendTree(root);
}

// A tree does not use NextRec: while the walk is below a step, the step's child
// on the way down keeps its parent there, so a tree as deep as a formula is long
// is walked without a stack. The parent's slot that the child hangs from is
// found again by comparing its children; the slots before it hold addresses
// already, never the address of a step record.
double *TParserCore::AppendTree(TExpressionRec *root) {
    TExpressionRec *step = root;
    int slot = 0;
    for (;;) {
        const int slots = SlotCount(step);
        while (slot < slots && step->Child(slot) == nullptr)
            ++slot;
        if (slot < slots) {
            TExpressionRec *child = step->Child(slot);
            child->NextRec = step;
            step = child;
            slot = 0;
            continue;
        }
        TExpressionRec *parent = step == root ? nullptr : step->NextRec;
        step->NextRec = nullptr;
        double *address = AppendStep(*this, step);
        if (parent == nullptr)
            return address;
        slot = 0;
        while (parent->Child(slot) != step)
            ++slot;
        parent->ArgPtrs[slot++] = address;
        step = parent;
    }
}

// True when the last step of the list at FirstRec yields a boolean.
bool TParserCore::ListYieldsBoolean() const {
    if (Parser.FirstRec == nullptr)
        return false;
    const TExpressionRec *step = Parser.FirstRec;
    while (step->NextRec != nullptr)
        step = step->NextRec;
    return step->Word != nullptr && step->Word->Kind() == TWordKind::wkBoolean;
}

} // namespace exprparser
