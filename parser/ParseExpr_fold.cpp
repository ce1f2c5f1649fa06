// Constant folding and flattening: every subtree without a volatile word is run
// once and replaced by a step on its value, and the tree that remains becomes
// the list of steps that is run. The walks use explicit stacks, so a tree as
// deep as a formula is long costs linear time and no recursion.
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

#include "parser/OObjects_internal.h"
#include "parser/ParseExpr.h"
#include "parser/ParseExpr_faults.h"
#include "parser/ParseExpr_stages.h"
#include "platform/ExtMath.h"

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
TExpressionRec *MakeConstantStep(TStageCore &core, double value, bool isBoolean) {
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

void LinkStep(TListEnds &list, TExpressionRec *step) {
    if (list.First == nullptr)
        list.First = step;
    else
        list.Last->NextRec = step;
    list.Last = step;
}

// Puts a step whose arguments are done at the end of the list being built and
// gives the address its readers take its result from. A value word's step is
// freed instead: its readers take the word's value in place.
double *AppendStep(TStageCore &core, TListEnds &list, TExpressionRec *step) {
    if (IsValueWord(step->Word)) {
        double *address = step->ArgPtrs[0];
        core.FreeRec(step);
        return address;
    }
    LinkStep(list, step);
    return &step->Value;
}

// The word of every jump step: it reads one slot, which redirection follows.
class TJumpWord final : public TExprWord {
public:
    TJumpWord() : TExprWord("", JumpRoutine) {}
    int ArgumentCount() const override { return 1; }
};
TJumpWord JumpWord;
// What the jump over the second branch reads: a condition that never holds.
double NeverHolds = 0;

// While its branches are flattened, a lazy "if" step keeps the jump still to be
// aimed in slot 3, beyond the slots it reads.
constexpr int PendingJumpSlot = 3;
static_assert(PendingJumpSlot < MaxArgs);

// Lists the jump before branch slot of a lazy "if" step, taken from jumps: before
// the first branch, the jump unless the condition holds; before the second, the
// jump over it, after which the first jump goes on.
void AppendJump(TListEnds &list, TExpressionRec *ifStep, int slot, TExpressionRec *&jumps) {
    TExpressionRec *jump = jumps;
    jumps = jump->NextRec;
    jump->NextRec = nullptr;
    jump->Word = &JumpWord;
    jump->Routine = JumpRoutine;
    jump->ArgPtrs[0] = slot == 1 ? ifStep->ArgPtrs[0] : &NeverHolds;
    if (slot == 2)
        SetJumpTarget(ChildOf(ifStep, PendingJumpSlot), jump);
    SetChildOf(ifStep, PendingJumpSlot, jump);
    LinkStep(list, jump);
}

// The jump over the second branch goes on after its last step, just before the
// "if" step itself is listed.
void AimLastJump(const TListEnds &list, TExpressionRec *ifStep) {
    SetJumpTarget(ChildOf(ifStep, PendingJumpSlot), list.Last);
    SetChildOf(ifStep, PendingJumpSlot, nullptr);
}

// The truth of a constant condition as the jump of a lazy "if" reads it; none
// when reading it faults, which is left to the run.
std::optional<bool> ConstantTruth(double value) {
    TExpressionRec probe;
    probe.ArgPtrs[0] = &value;
    JumpRoutine(&probe);
    if (FaultOf(&probe) != TFault::None) {
        ClearFaults();
        return std::nullopt;
    }
    return probe.Value != 0;
}

// Replaces the lazy "if" step at link, whose condition is constant, by the branch
// the condition takes; the other branch is freed unrun. A condition that is more
// than a value runs first. False when its run faulted (fault tells) or its truth
// is left to the run.
bool TakeConstantBranch(TStageCore &core, TFoldedTree &tree, TLink link, TFaultRecord &fault) {
    TExpressionRec *step = tree.StepAt(link);
    TExpressionRec *condition = ChildOf(step, 0);
    double value = 0;
    if (IsValueWord(condition->Word)) {
        value = *condition->ArgPtrs[0];
    } else {
        SetChildOf(step, 0, nullptr); // RunTree frees it, also when it fails
        bool isBoolean = false;
        value = core.RunTree(condition, isBoolean, fault);
        if (fault)
            return false;
        SetChildOf(step, 0, MakeConstantStep(core, value, isBoolean));
    }
    const std::optional<bool> truth = ConstantTruth(value);
    if (!truth)
        return false;
    const int slot = *truth ? 1 : 2;
    TExpressionRec *branch = ChildOf(step, slot);
    SetChildOf(step, slot, nullptr);
    tree.SetStepAt(link, branch);
    core.DisposeTree(step);
    return true;
}

bool HasConstantCondition(const TStageCore &core, const TExpressionRec *step) {
    TWalkMemory memory;
    return core.IsLazyIf(step) && !HasVolatileWord(ChildOf(step, 0), memory);
}

// Every lazy "if" with a constant condition, from the root down, becomes the
// branch it takes, so that the other branch never runs, not even to fold it.
// The branches of one that stays are left to the run: a condition there runs
// only when its branch is taken. False when a condition's run faulted.
bool TakeConstantBranches(TStageCore &core, TFoldedTree &tree, TFaultRecord &fault) {
    TWalkMemory memory;
    auto pending = memory.Vector<TLink>();
    pending.push_back({});
    while (!pending.empty()) {
        const TLink link = pending.back();
        pending.pop_back();
        while (HasConstantCondition(core, tree.StepAt(link)))
            if (!TakeConstantBranch(core, tree, link, fault))
                break;
        if (fault)
            return false;
        TExpressionRec *step = tree.StepAt(link);
        const int slots = core.IsLazyIf(step) ? 1 : SlotCount(step);
        for (int slot = slots - 1; slot >= 0; --slot)
            if (ChildOf(step, slot) != nullptr)
                pending.push_back({step, slot});
    }
    return true;
}

// Lists the links of the maximal constant subtrees that are more than a value
// word's leaf, left to right from the root down. The branches of a lazy "if"
// whose condition is not constant are left to the run: their faults count only
// when taken. The memory of the walk is gone when it returns.
void FindConstantSubtrees(const TStageCore &core, const TFoldedTree &tree,
                          std::pmr::vector<TLink> &folds) {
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
    auto branches = memory.Vector<unsigned char>(); // the roots of branches left to the run
    branches.assign(order.Links.size(), 0);
    for (std::size_t i = 0; i < order.Links.size();) {
        if (branches[i] != 0) {
            i += order.Sizes[i];
            continue;
        }
        if (order.Volatile[i] != 0) {
            if (core.IsLazyIf(tree.StepAt(order.Links[i]))) {
                const std::size_t first = i + 1 + order.Sizes[i + 1];
                branches[first] = 1;
                branches[first + order.Sizes[first]] = 1;
            }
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
TExpressionRec *TStageCore::FoldConstants(TExpressionRec *root) {
    TFaultRecord fault;
    TExpressionRec *folded = FoldTree(root, fault);
    if (fault)
        fault.Raise();
    return folded;
}

// FoldConstants, giving a fault of a run back instead: the tree is freed and the
// result is null then.
TExpressionRec *TStageCore::FoldTree(TExpressionRec *root, TFaultRecord &fault) {
    TFoldedTree tree{root};
    bool folded = false; // the tree is freed unless the folding ends well
    const auto freeTree = TScopeExit([this, &tree, &folded]() noexcept {
        if (!folded)
            DisposeTree(tree.Root);
    });
    TStackMemory<512> foldMemory;
    auto folds = foldMemory.Vector<TLink>();
    if (LazyIf != nullptr && !TakeConstantBranches(*this, tree, fault))
        return nullptr;
    FindConstantSubtrees(*this, tree, folds);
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
double TStageCore::EvaluateTree(TExpressionRec *root, bool &isBoolean) {
    TFaultRecord fault;
    const double value = RunTree(root, isBoolean, fault);
    if (fault)
        fault.Raise();
    return value;
}

// EvaluateTree, giving a fault of the run back instead, taken from its step
// before the list is freed.
double TStageCore::RunTree(TExpressionRec *root, bool &isBoolean, TFaultRecord &fault) {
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
TListEnds TStageCore::ToList(TExpressionRec *root) {
    if (IsValueWord(root->Word))
        return {root, root};
    return Linearize(root, TakeJumpSteps(root));
}

// Two steps for each lazy "if" of a tree, chained through NextRec, so that
// flattening needs no memory; null for none. When memory runs out, the steps
// taken and the tree are freed.
TExpressionRec *TStageCore::TakeJumpSteps(TExpressionRec *root) {
    if (LazyIf == nullptr)
        return nullptr;
    TExpressionRec *jumps = nullptr;
    bool taken = false;
    const auto freeAll = TScopeExit([this, root, &jumps, &taken]() noexcept {
        if (taken)
            return;
        DisposeList(jumps);
        DisposeTree(root);
    });
    std::size_t count = 0;
    TWalkMemory memory;
    WalkTree(root, memory, [this, &count](const TExpressionRec *step) {
        count += IsLazyIf(step) ? 2 : 0;
        return true;
    });
    for (; count > 0; --count) {
        TExpressionRec *jump = NewRec();
        jump->NextRec = jumps;
        jumps = jump;
    }
    taken = true;
    return jumps;
}

// Appends the steps of a tree to a new list in post-order and points each
// argument slot at the double its child leaves its result in. Steps of value
// words vanish: their readers point at the word's value. The branches of a lazy
// "if" each follow a jump, made from the steps of jumps. Needs no memory, so it
// cannot fail.
//
// A tree does not use NextRec: while the walk is below a step, the step's child
// on the way down keeps its parent there, so a tree as deep as a formula is long
// is walked without a stack. The parent's slot that the child hangs from is
// found again by comparing its children; the slots before it hold addresses
// already, never the address of a step record.
TListEnds TStageCore::Linearize(TExpressionRec *root, TExpressionRec *jumps) {
    TListEnds list;
    TExpressionRec *step = root;
    int slot = 0;
    for (;;) {
        const int slots = SlotCount(step);
        while (slot < slots && ChildOf(step, slot) == nullptr)
            ++slot;
        if (slot < slots) {
            if (slot > 0 && IsLazyIf(step))
                AppendJump(list, step, slot, jumps);
            TExpressionRec *child = ChildOf(step, slot);
            child->NextRec = step;
            step = child;
            slot = 0;
            continue;
        }
        TExpressionRec *parent = step == root ? nullptr : step->NextRec;
        step->NextRec = nullptr;
        if (IsLazyIf(step))
            AimLastJump(list, step);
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
bool TStageCore::YieldsBoolean(const TExpressionRec *last) {
    return last != nullptr && last->Word != nullptr && last->Word->Kind() == TWordKind::wkBoolean;
}

} // namespace exprparser
