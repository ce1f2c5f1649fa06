// What the stages of the parser share among themselves (internal, not
// installed): memory for short-lived vectors, the identifier rule, the bracket
// helpers of the checks and the tree builder, the pool of step records, and the
// redirection of compiled steps from one word to another.
#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "parser/ParseClass.h"
#include "platform/BlockChain.h"
#include "platform/ScopeExit.h"

namespace exprparser {

class TCustomExpressionParser;

// --- Memory for the vectors of one pass ------------------------------------------

// A buffer on the call stack, then the heap, so that a pass over a short formula
// does not go to the allocator.
template <std::size_t Bytes> class TStackMemory {
public:
    TStackMemory() = default;
    TStackMemory(const TStackMemory &) = delete;
    TStackMemory &operator=(const TStackMemory &) = delete;

    std::pmr::memory_resource *Resource() { return &Memory; }
    template <class T> std::pmr::vector<T> Vector() { return std::pmr::vector<T>(&Memory); }

private:
    alignas(std::max_align_t) std::array<std::byte, Bytes> Buffer;
    std::pmr::monotonic_buffer_resource Memory{Buffer.data(), Buffer.size()};
};

// The memory of one walk over a tree of steps.
using TWalkMemory = TStackMemory<4096>;

// --- Words and tokens ------------------------------------------------------------

// The evaluation routine of string calls and string comparisons: takes the two
// strings from the step's word, not from the slots.
void CallStringRoutine(TExpressionRec *rec);

inline bool IsKind(const TExprWord *word, TWordKind kind) {
    return word->Kind() == kind;
}

// A constant of the embedding program (DefineConstant): one that may be redefined,
// unlike pi or a constant of a formula.
class TUserConstant final : public TConstant {
public:
    using TConstant::TConstant;
};

// A word the embedding program defined and may redefine: a compiled list that
// names one holds values of its present definition.
inline bool IsUserWord(const TExprWord *word) {
    return dynamic_cast<const TUserFunction *>(word) != nullptr ||
           dynamic_cast<const TUserConstant *>(word) != nullptr;
}

// An identifier starts with a letter or '_' and goes on with letters, digits and
// '_'; the text is lower-cased before it is scanned.
inline bool IsIdentStart(char c) {
    return c == '_' || (c >= 'a' && c <= 'z');
}
inline bool IsIdentChar(char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}
inline bool IsIdentifier(std::string_view name) {
    if (name.empty() || !IsIdentStart(name.front()))
        return false;
    for (char c : name)
        if (!IsIdentChar(c))
            return false;
    return true;
}

// The names of the C-style operators (those SetCStyle makes as operators).
std::vector<std::string_view> CStyleOperatorNames();

// The message of a name no word of the table has, where a parser refuses unknown
// names: the lexer's at its token and the embedding calls' alike.
inline std::string UnknownNameMessage(std::string_view name) {
    return "Unknown name '" + std::string(name) + "'";
}

// Gives e the place of the token it is about: its position and its text in the
// list's text. Every error raised at a place gets it here.
void SetPlace(Exception &e, const TExprCollection &tokens, TTextPlace place);

// Raises a syntax error about the token of the list that stands at place. Out
// of line, so that the checks that call it stay small.
[[noreturn]] void RaiseAt(std::string message, const TExprCollection &tokens, TTextPlace place);

// Removes bracket pairs that enclose the whole list.
void StripOuterBrackets(TExprCollection &tokens);
// The next token at or after start that takes arguments, at depth 0 or less; Count if none.
int NextOperatorIndex(const TExprCollection &tokens, int start);

// --- Steps -----------------------------------------------------------------------

// Where the steps of a tree stand in the text, side by side with the tree as a
// compiler keeps a line per instruction: a step has no room for its token's
// place, and every cached formula holds its steps. The tree builder records each
// step as it makes it; the table lives while the tree is built and checked, and
// is searched only when a check fails.
class TStepPlaces {
public:
    struct TEntry {
        const TExpressionRec *Step;
        TTextPlace Place;
    };

    // Room for count steps, so that recording them takes no further memory.
    TStepPlaces(std::size_t count, std::pmr::memory_resource *memory) : Entries(memory) {
        Entries.reserve(count);
    }

    void Record(const TExpressionRec *step, TTextPlace place) { Entries.push_back({step, place}); }
    // The place recorded for step; none when it was not recorded.
    [[nodiscard]] TTextPlace Of(const TExpressionRec *step) const {
        for (const TEntry &entry : Entries)
            if (entry.Step == step)
                return entry.Place;
        return {};
    }
    // Every step recorded, in the order the builder made them.
    [[nodiscard]] const std::pmr::vector<TEntry> &All() const { return Entries; }

private:
    std::pmr::vector<TEntry> Entries;
};

// The tree builder on a checked token list that stays the caller's (BuildTree
// takes its list over); records the place of every step when places is given.
TExpressionRec *BuildTreeOf(TCustomExpressionParser &parser, TExprCollection &tokens,
                            TStepPlaces *places);

// A slot holds the address of a double its step reads, or a step: the child of
// argument i in a tree (ChildOf), the step a jump goes on after in a list
// (JumpTarget). A step is kept as the slot's own pointer converted and comes out
// as the same step, never read as the other kind; the conversion is made here
// alone, and the two meanings go through their own accessors.
class TSlotStep {
    friend TExpressionRec *ChildOf(const TExpressionRec *step, int i);
    friend void SetChildOf(TExpressionRec *step, int i, TExpressionRec *child);
    friend TExpressionRec *JumpTarget(const TExpressionRec *jump);
    friend void SetJumpTarget(TExpressionRec *jump, TExpressionRec *target);

    static TExpressionRec *Get(const TExpressionRec *step, int i) {
        return reinterpret_cast<TExpressionRec *>(step->ArgPtrs[i]);
    }
    static void Put(TExpressionRec *step, int i, TExpressionRec *held) {
        step->ArgPtrs[i] = reinterpret_cast<double *>(held);
    }
};

// The child step of argument i of a tree step.
inline TExpressionRec *ChildOf(const TExpressionRec *step, int i) {
    return TSlotStep::Get(step, i);
}
inline void SetChildOf(TExpressionRec *step, int i, TExpressionRec *child) {
    TSlotStep::Put(step, i, child);
}

// The argument slots of a step that its routine reads.
inline int SlotCount(const TExpressionRec *step) {
    if (step->Word == nullptr)
        return 0;
    const int count = step->Word->ArgumentCount();
    return count < 0 ? 0 : (count > MaxArgs ? MaxArgs : count);
}

// Calls visit(child, slot) for each child a tree step holds, in slot order.
template <class Step, class Visit> void ForEachChild(Step *step, Visit visit) {
    for (int slot = 0, slots = SlotCount(step); slot < slots; ++slot)
        if (Step *child = ChildOf(step, slot))
            visit(child, slot);
}

// Where a step of a tree hangs: the slot of its parent, or no parent for the root.
template <class Step> struct TTreeLink {
    Step *Parent = nullptr;
    int Slot = 0;
};

// The walk of a tree in pre-order, left to right, with its stack in memory: calls
// visit(step) or visit(step, link) for each step and stops at the first step it
// gives false for. Gives false when it stopped.
// The stack holds the links only for a visit that takes them.
template <class Step, class Visit> bool WalkTree(Step *root, TWalkMemory &memory, Visit visit) {
    constexpr bool withLinks = !std::is_invocable_v<Visit &, Step *>;
    struct TLinked {
        Step *Node;
        TTreeLink<Step> Link{};
    };
    using TPending = std::conditional_t<withLinks, TLinked, Step *>;
    auto pending = memory.Vector<TPending>();
    pending.push_back(TPending{root});
    while (!pending.empty()) {
        const TPending next = pending.back();
        pending.pop_back();
        Step *step = nullptr;
        if constexpr (withLinks) {
            step = next.Node;
            if (!visit(step, next.Link))
                return false;
        } else {
            step = next;
            if (!visit(step))
                return false;
        }
        for (int slot = SlotCount(step) - 1; slot >= 0; --slot)
            if (Step *child = ChildOf(step, slot)) {
                if constexpr (withLinks)
                    pending.push_back({child, {step, slot}});
                else
                    pending.push_back(child);
            }
    }
    return true;
}

// The slots of a list's step that hold addresses it reads: slot 0 of a value
// word's step (the value it copies), else the argument slots of its word.
inline int ReadSlotCount(const TExpressionRec *step) {
    return IsValueWord(step->Word) ? 1 : SlotCount(step);
}

// The step records of one parser, cut in order from a block chain, so that
// compiling does not go to the allocator for every step. A released record is
// kept for the next Take; once no record is in use any more (after
// DiscardCompiled, say), the blocks beyond the first KeptBytes go back. Under
// AddressSanitizer a kept record is poisoned, so a step read after it was freed
// is still reported.
class TStepPool {
public:
    TStepPool() = default;
    TStepPool(const TStepPool &) = delete;
    TStepPool &operator=(const TStepPool &) = delete;

    // A record with every field cleared.
    TExpressionRec *Take() {
        void *storage = FreeRecords;
        if (storage != nullptr) {
            UnpoisonMemory(storage, sizeof(TExpressionRec));
            FreeRecords = FreeRecords->Next;
        } else {
            storage = Blocks.Cut(sizeof(TExpressionRec), alignof(TExpressionRec));
        }
        ++Live;
        return new (storage) TExpressionRec{};
    }
    // Destroys the record and keeps its storage; never raises, as it runs while
    // trees are freed during an exception.
    void Give(TExpressionRec *rec) noexcept;
    // True when rec was cut from this pool's blocks.
    bool Holds(const TExpressionRec *rec) const noexcept { return Blocks.Holds(rec); }
    // Records in use; blocks held.
    std::size_t LiveCount() const { return Live; }
    std::size_t BlockCount() const { return Blocks.BlockCount(); }

private:
    static constexpr std::size_t FirstBlockBytes = 16 * 1024;
    // What stays when no record is in use any more: enough for the steps of a
    // formula of tens of thousands of terms, compiled again and again.
    static constexpr std::size_t KeptBytes = 4 * 1024 * 1024;

    // A released record's storage, linked to the next one.
    struct TFreeRecord {
        TFreeRecord *Next;
    };

    TBlockChain Blocks{FirstBlockBytes};
    TFreeRecord *FreeRecords = nullptr;
    std::size_t Live = 0;
};

// Which variables of a list VariablesOf names: those it reads, those it writes
// through an assignment or increment, or both.
enum class TVariableUse : uint8_t { Read, Written, Any };
// The names of the variables of words that the list at first uses so, each once,
// in the table's order.
std::vector<std::string> VariablesOf(const TExpressList &words, const TExpressionRec *first,
                                     TVariableUse use);

// --- Jumps of a lazy "if" ------------------------------------------------------------

// A lazy "if" is listed as its condition, a jump over the first branch unless
// the condition holds, the first branch, a jump over the second branch, the
// second branch and the "if" step, which picks the value of the branch that ran.
// A jump step reads the condition in slot 0 (the jump over the second branch a
// constant 0), leaves 1 in its Value when it holds, else 0, and then jumps: the
// step loop goes on after the step in slot 1. Evaluate's prepared run jumps too,
// reading the truth with JumpTruth, which leaves a fault in the flags; the column
// loops skip the jumps and compute both branches.
void JumpRoutine(TExpressionRec *rec);
void JumpTruth(TExpressionRec *rec);

inline bool IsJump(const TExpressionRec *step) {
    return step->Routine == JumpRoutine;
}
// The step a jump goes on after, in its slot 1.
inline TExpressionRec *JumpTarget(const TExpressionRec *jump) {
    return TSlotStep::Get(jump, 1);
}
inline void SetJumpTarget(TExpressionRec *jump, TExpressionRec *target) {
    TSlotStep::Put(jump, 1, target);
}

// --- Redirecting compiled steps ----------------------------------------------------

// Both words must exist and take the same number of arguments; the mismatch is
// raised as the base Exception before anything changes.
void CheckReplaceable(TExprWord *oldWord, TExprWord *newWord);
// Redirects one compiled list from oldWord to newWord: steps that apply oldWord
// take newWord and its routine, and slots that read oldWord's value read newWord's.
void RedirectList(TExpressionRec *first, TExprWord *oldWord, TExprWord *newWord);
// String calls and string comparisons read their argument words directly; the old
// word is freed right after a replacement, so they must name the new one.
void RedirectStringArguments(TOCollection &owned, TExprWord *oldWord, TExprWord *newWord);

} // namespace exprparser
