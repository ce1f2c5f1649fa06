// Compilation: lexer, checks and rewrites, tree builder, the test for missing
// arguments, constant folding, and flattening into the list that is run. Also
// the running and the freeing of trees and lists. Every walk over a tree uses an
// explicit stack, so a formula of half a million terms (a tree as deep) neither
// overflows the call stack nor costs more than linear time. The stacks of a walk
// live in a buffer on the call stack while the tree is small.
#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/ParseExpr.h"

namespace exprparser {

namespace {

// The argument slots of a step that the evaluation reads.
int SlotCount(const TExpressionRec *step) {
    if (step->Word == nullptr)
        return 0;
    const int count = step->Word->ArgumentCount();
    return count < 0 ? 0 : (count > MaxArgs ? MaxArgs : count);
}

// Memory for the stacks of one walk: a buffer on the call stack, then the heap.
class TWalkMemory {
public:
    TWalkMemory() = default;
    TWalkMemory(const TWalkMemory &) = delete;
    TWalkMemory &operator=(const TWalkMemory &) = delete;

    template <class T> std::pmr::vector<T> Vector() { return std::pmr::vector<T>(&Resource); }

private:
    alignas(std::max_align_t) std::array<std::byte, 4096> Buffer;
    std::pmr::monotonic_buffer_resource Resource{Buffer.data(), Buffer.size()};
};

// A tree in pre-order (left to right): the link each step hangs from, the size
// of its subtree, and whether that subtree holds a volatile word. The subtrees
// of a step follow it in slot order, so a subtree is skipped by adding its size.
struct TPreOrder {
    explicit TPreOrder(TWalkMemory &memory)
        : Links(memory.Vector<TExpressionRec **>()), Sizes(memory.Vector<std::size_t>()),
          Volatile(memory.Vector<unsigned char>()) {}

    std::pmr::vector<TExpressionRec **> Links;
    std::pmr::vector<std::size_t> Sizes;
    std::pmr::vector<unsigned char> Volatile;
};

void ListPreOrder(TExpressionRec **rootLink, TPreOrder &order, TWalkMemory &memory) {
    auto pending = memory.Vector<TExpressionRec **>();
    pending.push_back(rootLink);
    while (!pending.empty()) {
        TExpressionRec **link = pending.back();
        pending.pop_back();
        order.Links.push_back(link);
        TExpressionRec *step = *link;
        for (int slot = SlotCount(step) - 1; slot >= 0; --slot)
            if (step->ArgRecs[slot] != nullptr)
                pending.push_back(&step->ArgRecs[slot]);
    }
}

// Works out sizes and volatility from the last step back to the first, so the
// children of a step are done before it.
void MeasureSubtrees(TPreOrder &order) {
    const std::size_t n = order.Links.size();
    order.Sizes.assign(n, 1);
    order.Volatile.assign(n, 0);
    for (std::size_t i = n; i-- > 0;) {
        const TExpressionRec *step = *order.Links[i];
        bool isVolatile = step->Word != nullptr && step->Word->IsVolatile();
        std::size_t child = i + 1;
        for (int slot = 0, slots = SlotCount(step); slot < slots; ++slot) {
            if (step->ArgRecs[slot] == nullptr)
                continue;
            isVolatile = isVolatile || order.Volatile[child] != 0;
            order.Sizes[i] += order.Sizes[child];
            child += order.Sizes[child];
        }
        order.Volatile[i] = isVolatile ? 1 : 0;
    }
}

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

// Rejects a complete tree whose steps carry surplus arguments or string operands;
// frees the tree when it does.
void CheckOperands(TCustomExpressionParser &parser, TExpressionRec *root) {
    TWalkMemory memory;
    auto steps = memory.Vector<TExpressionRec *>(); // parents before children, level by level
    try {
        if (root != nullptr)
            steps.push_back(root);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            TExpressionRec *step = steps[i];
            const int slots = SlotCount(step);
            CheckNoExtraArguments(step, slots);
            CheckNoStringOperands(step, slots);
            for (int slot = 0; slot < slots; ++slot)
                if (step->ArgRecs[slot] != nullptr)
                    steps.push_back(step->ArgRecs[slot]);
        }
    } catch (...) {
        parser.DisposeTree(root);
        throw;
    }
}

// A step on a new unnamed constant of the given value, kept in OwnedWords.
TExpressionRec *MakeConstantStep(TCustomExpressionParser &parser, double value, bool isBoolean) {
    std::unique_ptr<TDoubleConstant> word;
    if (isBoolean)
        word = std::make_unique<TBooleanConstant>("", value);
    else
        word = std::make_unique<TDoubleConstant>("", value);
    parser.OwnedWords->Add(word.get());
    TDoubleConstant *constant = word.release();
    TExpressionRec *step = parser.NewRec();
    step->Word = constant;
    step->Routine = constant->Routine;
    step->ArgPtrs[0] = constant->ValuePtr();
    return step;
}

// Puts a step whose arguments are done at the end of the list being built and
// gives the address its readers take its result from. A value word's step is
// freed instead: its readers take the word's value in place.
double *AppendStep(TCustomExpressionParser &parser, TExpressionRec *step) {
    if (IsValueWord(step->Word)) {
        double *address = step->ArgPtrs[0];
        parser.FreeRec(step);
        return address;
    }
    if (parser.FirstRec == nullptr)
        parser.FirstRec = step;
    else
        parser.LastRec->NextRec = step;
    parser.LastRec = step;
    return &step->Value;
}

// A log line of a label and the text of a number, with no allocation of its own.
void AddNumberLine(TStringList &log, std::string_view label, double value) {
    char text[NumberTextSize];
    WriteNumberText(value, text);
    log.AddJoined({label, std::string_view(text, NumberTextSize)});
}

} // namespace

// Text to compiled list at FirstRec. Failures raise; what the failing stage made
// is freed, the words made so far stay.
bool TCustomExpressionParser::Compile(const std::string &text) {
    std::unique_ptr<TExprCollection> tokens = Tokenize(text); // lower-cases the text itself
    CheckAndRewrite(*tokens);
    TExpressionRec *root = BuildTree(tokens);
    FirstRec = nullptr;
    if (!ArgumentsComplete(root)) {
        DisposeTree(root);
        throw EParserException("Syntax error: function or operand has too few arguments");
    }
    CheckOperands(*this, root);
    if (Optimize)
        root = FoldConstants(root);
    if (IsValueWord(root->Word))
        FirstRec = root;
    else
        Linearize(root);
    return true;
}

// True when a step of the tree satisfies holds; the walk stops at the first.
template <class P> bool AnyStep(TExpressionRec *root, P holds) {
    TWalkMemory memory;
    auto pending = memory.Vector<TExpressionRec *>();
    pending.push_back(root);
    while (!pending.empty()) {
        TExpressionRec *step = pending.back();
        pending.pop_back();
        if (holds(step))
            return true;
        for (int slot = 0, slots = SlotCount(step); slot < slots; ++slot)
            if (step->ArgRecs[slot] != nullptr)
                pending.push_back(step->ArgRecs[slot]);
    }
    return false;
}

// True when every step has a child in each of its argument slots.
bool TCustomExpressionParser::ArgumentsComplete(TExpressionRec *root) const {
    return !AnyStep(root, [](const TExpressionRec *step) {
        for (int slot = 0, slots = SlotCount(step); slot < slots; ++slot)
            if (step->ArgRecs[slot] == nullptr)
                return true;
        return false;
    });
}

// True when a word of the tree may give another result at each evaluation.
bool TCustomExpressionParser::IsVolatileTree(TExpressionRec *root) const {
    return AnyStep(root, [](const TExpressionRec *step) {
        return step->Word != nullptr && step->Word->IsVolatile();
    });
}

// Replaces every maximal constant subtree by one step on a new constant, left to
// right from the root down; gives the step that takes the root's place. When an
// evaluation fails, the whole tree is freed before the error goes on.
TExpressionRec *TCustomExpressionParser::FoldConstants(TExpressionRec *root) {
    TExpressionRec *result = root;
    TWalkMemory memory;
    TPreOrder order(memory);
    ListPreOrder(&result, order, memory);
    MeasureSubtrees(order);
    for (std::size_t i = 0; i < order.Links.size();) {
        if (order.Volatile[i] != 0) {
            ++i; // into its subtrees
            continue;
        }
        TExpressionRec **link = order.Links[i];
        TExpressionRec *step = *link;
        if (!IsValueWord(step->Word)) {
            *link = nullptr; // EvaluateTree frees the subtree, also when it fails
            bool isBoolean = false;
            double value = 0.0;
            try {
                value = EvaluateTree(step, isBoolean);
            } catch (...) {
                DisposeTree(result);
                throw;
            }
            *link = MakeConstantStep(*this, value, isBoolean);
        }
        i += order.Sizes[i];
    }
    return result;
}

// Runs a subtree as a list of its own, frees its steps and gives its value;
// isBoolean tells whether the last step yields a boolean.
double TCustomExpressionParser::EvaluateTree(TExpressionRec *root, bool &isBoolean) {
    if (IsValueWord(root->Word))
        FirstRec = root;
    else
        Linearize(root);
    isBoolean = ListYieldsBoolean();
    double value = 0.0;
    try {
        value = RunList(FirstRec);
    } catch (...) {
        DisposeList(FirstRec);
        FirstRec = nullptr;
        throw;
    }
    DisposeList(FirstRec);
    FirstRec = nullptr;
    return value;
}

// Appends the steps of a tree to the list at FirstRec/LastRec in post-order and
// points each argument slot at the double its child leaves its result in. Steps
// of value words vanish: their readers point at the word's value. Gives the
// address of the root's result.
double *TCustomExpressionParser::Linearize(TExpressionRec *root) {
    struct TFrame {
        TExpressionRec *Step;
        int Slot;
        int Slots;
    };
    TWalkMemory memory;
    auto pending = memory.Vector<TFrame>();
    pending.push_back({root, 0, SlotCount(root)});
    double *result = nullptr;
    while (!pending.empty()) {
        TFrame &top = pending.back();
        if (top.Slot < top.Slots) {
            TExpressionRec *child = top.Step->ArgRecs[top.Slot];
            if (child != nullptr) {
                pending.push_back({child, 0, SlotCount(child)});
                continue;
            }
            top.Step->ArgPtrs[top.Slot++] = nullptr;
            continue;
        }
        TExpressionRec *step = top.Step;
        pending.pop_back();
        double *address = AppendStep(*this, step);
        if (pending.empty()) {
            result = address;
        } else {
            TFrame &parent = pending.back();
            parent.Step->ArgRecs[parent.Slot] = nullptr;
            parent.Step->ArgPtrs[parent.Slot++] = address;
        }
    }
    return result;
}

// True when the last step of the list at FirstRec yields a boolean.
bool TCustomExpressionParser::ListYieldsBoolean() const {
    if (FirstRec == nullptr)
        return false;
    const TExpressionRec *step = FirstRec;
    while (step->NextRec != nullptr)
        step = step->NextRec;
    return step->Word != nullptr && step->Word->Kind() == TWordKind::wkBoolean;
}

// Runs a list from first to last, logging each intermediate result and the
// final one; an empty list gives the default NaN.
double TCustomExpressionParser::RunList(TExpressionRec *first) {
    double result = DefaultNaN();
    if (first != nullptr) {
        Log->Add("Vypocet: ");
        TExpressionRec *step = first;
        for (; step->NextRec != nullptr; step = step->NextRec) {
            step->Routine(step);
            AddNumberLine(*Log, "   prubezny vysledek: ", step->Value);
        }
        step->Routine(step);
        result = step->Value;
    }
    AddNumberLine(*Log, "Vysledek: ", result);
    return result;
}

// Frees a tree: each step and every child linked in its slots.
void TCustomExpressionParser::DisposeTree(TExpressionRec *root) {
    TWalkMemory memory;
    auto pending = memory.Vector<TExpressionRec *>();
    if (root != nullptr)
        pending.push_back(root);
    while (!pending.empty()) {
        TExpressionRec *step = pending.back();
        pending.pop_back();
        for (TExpressionRec *child : step->ArgRecs)
            if (child != nullptr)
                pending.push_back(child);
        FreeRec(step);
    }
}

// Frees every step of a list along NextRec.
void TCustomExpressionParser::DisposeList(TExpressionRec *first) {
    NoteListChange();
    while (first != nullptr) {
        TExpressionRec *next = first->NextRec;
        FreeRec(first);
        first = next;
    }
}

} // namespace exprparser
