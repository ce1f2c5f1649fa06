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

// A link of the tree: the slot of a parent step that holds a child step, or,
// without a parent, the variable that holds the root.
using TLink = TTreeLink<TExpressionRec>;

// The tree being folded: its root, and the steps its links name.
struct TFoldedTree {
    TExpressionRec *Root;

    TExpressionRec *StepAt(TLink link) const {
        return link.Parent != nullptr ? ChildOf(link.Parent, link.Slot) : Root;
    }
    void SetStepAt(TLink link, TExpressionRec *step) {
        if (link.Parent != nullptr)
            SetChildOf(link.Parent, link.Slot, step);
        else
            Root = step;
    }
};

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

void ListPreOrder(const TFoldedTree &tree, TPreOrder &order, TWalkMemory &memory) {
    WalkTree(tree.Root, memory, [&order](TExpressionRec *, TLink link) {
        order.Links.push_back(link);
        return true;
    });
}

bool IsVolatileStep(const TExpressionRec *step) {
    return step->Word != nullptr && step->Word->IsVolatile();
}

// Whether any step of a tree applies a volatile word; stops at the first.
bool HasVolatileWord(const TExpressionRec *root, TWalkMemory &memory) {
    return !WalkTree(root, memory,
                     [](const TExpressionRec *step) { return !IsVolatileStep(step); });
}

// Works out sizes and volatility from the last step back to the first, so the
// children of a step are done before it.
void MeasureSubtrees(const TFoldedTree &tree, TPreOrder &order) {
    const std::size_t n = order.Links.size();
    order.Sizes.assign(n, 1);
    order.Volatile.assign(n, 0);
    for (std::size_t i = n; i-- > 0;) {
        const TExpressionRec *step = tree.StepAt(order.Links[i]);
        bool isVolatile = IsVolatileStep(step);
        std::size_t child = i + 1; // the children's subtrees follow in slot order
        ForEachChild(step, [&](const TExpressionRec *, int) {
            isVolatile = isVolatile || order.Volatile[child] != 0;
            order.Sizes[i] += order.Sizes[child];
            child += order.Sizes[child];
        });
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
double *AppendStep(TParserCore &core, TListEnds &list, TExpressionRec *step) {
    if (IsValueWord(step->Word)) {
        double *address = step->ArgPtrs[0];
        core.FreeRec(step);
        return address;
    }
    if (list.First == nullptr)
        list.First = step;
    else
        list.Last->NextRec = step;
    list.Last = step;
    return &step->Value;
}

// Lists the links of the maximal constant subtrees that are more than a value
// word's leaf, left to right from the root down. The memory of the walk is gone
// when it returns.
void FindConstantSubtrees(const TFoldedTree &tree, std::pmr::vector<TLink> &folds) {
    TWalkMemory memory;
    // A tree without a volatile word is one constant subtree, found without
    // listing its steps.
    if (!HasVolatileWord(tree.Root, memory)) {
        if (!IsValueWord(tree.Root->Word))
            folds.push_back({});
        return;
    }
    TPreOrder order(memory);
    ListPreOrder(tree, order, memory);
    MeasureSubtrees(tree, order);
    for (std::size_t i = 0; i < order.Links.size();) {
        if (order.Volatile[i] != 0) {
            ++i; // into its subtrees
            continue;
        }
        if (!IsValueWord(tree.StepAt(order.Links[i])->Word))
            folds.push_back(order.Links[i]);
        i += order.Sizes[i];
    }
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
    TFoldedTree tree{root};
    bool folded = false; // the tree is freed unless the folding ends well
    const auto freeTree = TScopeExit([this, &tree, &folded]() noexcept {
        if (!folded)
            DisposeTree(tree.Root);
    });
    TStackMemory<512> foldMemory;
    auto folds = foldMemory.Vector<TLink>();
    FindConstantSubtrees(tree, folds);
    for (const TLink link : folds) {
        TExpressionRec *step = tree.StepAt(link);
        tree.SetStepAt(link, nullptr); // RunTree frees the subtree, also when it fails
        bool isBoolean = false;
        const double value = RunTree(step, isBoolean, fault);
        if (fault)
            return nullptr;
        tree.SetStepAt(link, MakeConstantStep(*this, value, isBoolean));
    }
    folded = true;
    return tree.Root;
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
    const TListEnds list = ToList(root);
    isBoolean = YieldsBoolean(list.Last);
    const auto freeList = TScopeExit([this, &list]() noexcept { DisposeList(list.First); });
    const TRun run = RunLogged(list.First);
    if (run.Faulted != nullptr)
        fault = TFaultRecord(run.Faulted);
    return run.Value;
}

// The steps of a tree as a list: a value word's leaf is a list of its own; any
// other tree is flattened.
TListEnds TParserCore::ToList(TExpressionRec *root) {
    if (IsValueWord(root->Word))
        return {root, root};
    return Linearize(root);
}

// Appends the steps of a tree to a new list in post-order and points each
// argument slot at the double its child leaves its result in. Steps of value
// words vanish: their readers point at the word's value. Needs no memory, so it
// cannot fail.
//
// A tree does not use NextRec: while the walk is below a step, the step's child
// on the way down keeps its parent there, so a tree as deep as a formula is long
// is walked without a stack. The parent's slot that the child hangs from is
// found again by comparing its children; the slots before it hold addresses
// already, never the address of a step record.
TListEnds TParserCore::Linearize(TExpressionRec *root) {
    TListEnds list;
    TExpressionRec *step = root;
    int slot = 0;
    for (;;) {
        const int slots = SlotCount(step);
        while (slot < slots && ChildOf(step, slot) == nullptr)
            ++slot;
        if (slot < slots) {
            TExpressionRec *child = ChildOf(step, slot);
            child->NextRec = step;
            step = child;
            slot = 0;
            continue;
        }
        TExpressionRec *parent = step == root ? nullptr : step->NextRec;
        step->NextRec = nullptr;
        double *address = AppendStep(*this, list, step);
        if (parent == nullptr)
            return list;
        slot = 0;
        while (ChildOf(parent, slot) != step)
            ++slot;
        parent->ArgPtrs[slot++] = address;
        step = parent;
    }
}

// True when the last step of a list yields a boolean.
bool TParserCore::YieldsBoolean(const TExpressionRec *last) {
    return last != nullptr && last->Word != nullptr && last->Word->Kind() == TWordKind::wkBoolean;
}

} // namespace exprparser
