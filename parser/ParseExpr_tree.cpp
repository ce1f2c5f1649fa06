// The tree builder: the third stage of compilation. Every word carries its own
// argument count, operator flag and priority, so the builder needs no grammar:
// the head of a step is the next operator or function at bracket depth 0, a
// smaller priority number binds tighter, and equal priorities group from the left.
//
// Operands are built from ranges of the one token list, never from copies, and
// the partner of every opening bracket is found once, so that stripping outer
// brackets and stepping over a bracketed group cost one look-up each.
//
// An error stands at the function or operator that its message names; the rule
// for the syntax error that names none is given where it is raised. Given a
// table of places, the builder notes in it the place of each step's token as it
// makes the step, so that the checks of the complete tree can name it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_stages.h"
#include "platform/ScopeExit.h"

namespace exprparser {

namespace {

// What the builder's scans read of one token, asked of its word once: a scan
// passes a token several times, and a word's answers do not change while the
// builder runs. Eight bytes, as a long formula has a row per token.
struct TTokenInfo {
    // For an opening bracket the position where the depth counted from it first
    // returns to 0 (its closing bracket), or -1 when it never does; -1 for every
    // other token.
    int Match;
    TWordKind Kind;
    bool TakesArguments;
};

using TInfoVector = std::pmr::vector<TTokenInfo>;

// Memory for the token table.
using TInfoMemory = TStackMemory<4096>;

TInfoVector DescribeTokens(const TExprCollection &tokens, TInfoMemory &memory) {
    TInfoVector info(memory.Resource());
    info.reserve(static_cast<std::size_t>(tokens.Count()));
    std::pmr::vector<int> open(memory.Resource());
    for (int i = 0; i < tokens.Count(); ++i) {
        const TExprWord *word = tokens.Items(i);
        const TWordKind kind = word->Kind();
        info.push_back({-1, kind, word->ArgumentCount() > 0});
        if (kind == TWordKind::wkLeftBracket) {
            open.push_back(i);
        } else if (kind == TWordKind::wkRightBracket && !open.empty()) {
            info[static_cast<std::size_t>(open.back())].Match = i;
            open.pop_back();
        }
    }
    return info;
}

// The tokens From..To-1 of a list, with the table of the whole list, and where
// the places of the steps go when they are recorded.
struct TTokenRange {
    const TExprCollection &Tokens;
    const TInfoVector &Info;
    TStepPlaces *Places;
    int From;
    int To;

    [[nodiscard]] TExprWord *At(int i) const { return Tokens.Items(i); }
    // Only for the builder, which has given every entry a place first.
    [[nodiscard]] TTextPlace PlaceOf(int i) const {
        return Tokens.Places[static_cast<std::size_t>(i)];
    }
    [[nodiscard]] const TTokenInfo &InfoOf(int i) const {
        return Info[static_cast<std::size_t>(i)];
    }
    [[nodiscard]] bool IsKindAt(int i, TWordKind kind) const { return InfoOf(i).Kind == kind; }
    [[nodiscard]] bool IsLeft(int i) const { return IsKindAt(i, TWordKind::wkLeftBracket); }
    [[nodiscard]] bool IsRight(int i) const { return IsKindAt(i, TWordKind::wkRightBracket); }
    // Operators carry a priority; every other word counts as 0, like a function.
    [[nodiscard]] int PriorityAt(int i) const { return At(i)->BindingPriority(); }
    // The closing partner of the opening bracket at i when it lies in the range.
    [[nodiscard]] int PartnerInRange(int i) const {
        const int partner = InfoOf(i).Match;
        return partner >= 0 && partner < To ? partner : -1;
    }
};

// Narrows the range while its first bracket closes at its last token.
void StripRange(TTokenRange &range) {
    while (range.From < range.To - 1 && range.IsLeft(range.From) &&
           range.PartnerInRange(range.From) == range.To - 1) {
        ++range.From;
        --range.To;
    }
}

// Walks from start with a depth of 0: a token that takes arguments at depth 0
// or less is the next head; To when there is none. A group opened at depth 0 is
// stepped over at once; one that does not close in the range hides the rest.
int NextHead(const TTokenRange &range, int start) {
    int depth = 0;
    for (int i = start; i < range.To; ++i) {
        if (depth <= 0 && range.InfoOf(i).TakesArguments)
            return i;
        if (range.IsLeft(i)) {
            if (depth == 0) {
                const int partner = range.PartnerInRange(i);
                if (partner < 0)
                    return range.To;
                i = partner;
                continue;
            }
            ++depth;
        } else if (range.IsRight(i)) {
            --depth;
        }
    }
    return range.To;
}

// The head of one step and the token ranges of its operands, in slot order;
// End is where the step's right operand ends: the next head, or the range end.
struct TStepPlan {
    TExprWord *Head = nullptr;
    int HeadIndex = 0;
    std::array<std::pair<int, int>, MaxArgs> Operands{};
    int OperandCount = 0;
    int End = 0;
};

// Builds one step per head, left to right, from one range of tokens. The step
// built so far becomes the first argument of the next head, so operators of
// equal priority group from the left. Each step is planned first and its
// operands are built afterwards, so that a level of operands costs one frame.
class TTreeBuilder {
public:
    TTreeBuilder(TCustomExpressionParser &parser, TTokenRange range)
        : Parser(parser), Range(range) {}

    // The steps built so far hang from current; they are freed if building fails.
    TExpressionRec *Build() {
        StripRange(Range);
        if (Range.To - Range.From == 1)
            return MakeLeaf(Range.From);
        TExpressionRec *current = nullptr;
        const auto freeTree =
            TScopeExit([this, &current]() noexcept { Parser.DisposeTree(current); });
        int start = Range.From;
        for (;;) {
            TExpressionRec *step = TStageCore::Of(Parser).NewRec();
            SetChildOf(step, 0, current);
            current = step;
            int slot = ChildOf(step, 0) != nullptr ? 1 : 0;
            const TStepPlan plan = PlanStep(start, slot);
            step->Word = plan.Head;
            step->Routine = plan.Head->Routine;
            RecordPlace(step, plan.HeadIndex);
            for (int i = 0; i < plan.OperandCount; ++i) {
                const auto [from, to] = plan.Operands[static_cast<std::size_t>(i)];
                SetChildOf(step, slot++, BuildOperand(from, to));
            }
            if (plan.End == Range.To)
                return std::exchange(current, nullptr);
            start = plan.End;
        }
    }

private:
    TExpressionRec *BuildOperand(int from, int to) const {
        if (to - from == 1)
            return MakeLeaf(from);
        return TTreeBuilder(Parser, {Range.Tokens, Range.Info, Range.Places, from, to}).Build();
    }

    void RecordPlace(const TExpressionRec *step, int index) const {
        if (Range.Places != nullptr)
            Range.Places->Record(step, Range.PlaceOf(index));
    }

    [[noreturn]] void Fail(std::string message, int index) const {
        RaiseAt(std::move(message), Range.Tokens, Range.PlaceOf(index));
    }

    // The syntax error names the whole text; it stands at the token given. An
    // empty range is a bracketed group with nothing left in it, and the error
    // stands at its opening bracket; an empty list has no place at all.
    [[noreturn]] void SyntaxError(int index) const {
        std::string message = "Syntax error in expression " + Parser.GetCurrentText();
        if (index < Range.To)
            Fail(std::move(message), index);
        if (Range.From > 0 && Range.IsLeft(Range.From - 1))
            Fail(std::move(message), Range.From - 1);
        throw EParserException(std::move(message));
    }

    // A value word keeps the address of its value in slot 0. A leaf of a word
    // without a routine (the argument separator) is refused only where it would
    // be run, once the tree is known to be complete.
    TExpressionRec *MakeLeaf(int index) const {
        TExprWord *word = Range.At(index);
        TExpressionRec *leaf = IsValueWord(word) ? TStageCore::Of(Parser).NewLeafRec()
                                                 : TStageCore::Of(Parser).NewRec();
        leaf->Word = word;
        leaf->Routine = word->Routine;
        RecordPlace(leaf, index);
        if (IsValueWord(word))
            leaf->ArgPtrs[0] = word->ValuePtr();
        return leaf;
    }

    // Finds the head of the step at or after start and the ranges of its
    // operands; firstSlot is 1 when the previous step already fills slot 0.
    [[nodiscard]] TStepPlan PlanStep(int start, int firstSlot) const {
        TStepPlan plan;
        const int k = NextHead(Range, start);
        if (k == Range.To)
            SyntaxError(start); // no head: at the first token of what lacks one
        plan.Head = Range.At(k);
        plan.HeadIndex = k;
        int p = k;
        if (!plan.Head->IsOperatorWord())
            p = PlanArgumentList(plan, k, firstSlot);
        else if (k > start)
            plan.Operands[plan.OperandCount++] = {start, k}; // left operand, first step only
        PlanRightOperand(plan, p);
        return plan;
    }

    // A function's bracketed argument list; gives the position of its closing
    // bracket. The function must stand first and open its list at once. A comma
    // at depth 1 ends an argument; nested groups are stepped over.
    int PlanArgumentList(TStepPlan &plan, int k, int firstSlot) const {
        const std::string &name = plan.Head->Name;
        if (k > Range.From || firstSlot > 0)
            Fail("Missing operator before function " + name, k);
        int a = k + 1;
        if (a >= Range.To || !Range.IsLeft(a))
            Fail("Missing ( after function " + name, k);
        int e = a;
        int depth = 1;
        while (e < Range.To - 1 && depth != 0) {
            ++e;
            if (Range.IsLeft(e)) {
                e = Range.PartnerInRange(e);
                if (e < 0)
                    SyntaxError(k); // the list never closes in this range
            } else if (Range.IsRight(e)) {
                --depth;
            } else if (Range.IsKindAt(e, TWordKind::wkComma) && depth == 1) {
                AddArgument(plan, a + 1, e);
                a = e;
            }
        }
        if (depth != 0)
            SyntaxError(k);
        AddArgument(plan, a + 1, e);
        return e;
    }

    // A step has six slots. Arguments beyond the word's own count still get a
    // slot here; Compile rejects them once the tree is known to be complete.
    void AddArgument(TStepPlan &plan, int from, int to) const {
        if (plan.OperandCount == MaxArgs)
            Fail("Too many arguments for function " + plan.Head->Name, plan.HeadIndex);
        if (to <= from)
            Fail("Empty argument in the call of " + plan.Head->Name, plan.HeadIndex);
        plan.Operands[static_cast<std::size_t>(plan.OperandCount++)] = {from, to};
    }

    // Takes into the right operand every candidate that binds tighter than the
    // head, and bracketed groups; the next head is where the scan stops.
    void PlanRightOperand(TStepPlan &plan, int p) const {
        const int headPriority = Range.PriorityAt(plan.HeadIndex);
        int e = p;
        do {
            e = NextHead(Range, e + 1);
        } while (e != Range.To && Range.PriorityAt(e) < headPriority);
        if (e > p + 1) {
            if (!plan.Head->IsOperatorWord())
                Fail("Missing operator after the arguments of " + plan.Head->Name, plan.HeadIndex);
            plan.Operands[static_cast<std::size_t>(plan.OperandCount++)] = {p + 1, e};
        }
        plan.End = e;
    }

    TCustomExpressionParser &Parser;
    TTokenRange Range;
};

} // namespace

// Removes bracket pairs that enclose the whole list, as one block at each end.
void StripOuterBrackets(TExprCollection &tokens) {
    TInfoMemory memory;
    const TInfoVector info = DescribeTokens(tokens, memory);
    TTokenRange range{tokens, info, nullptr, 0, tokens.Count()};
    StripRange(range);
    if (range.From == 0)
        return;
    tokens.DeleteRange(range.To, tokens.Count() - range.To);
    tokens.DeleteRange(0, range.From);
    auto &places = tokens.Places; // in step with the entries, as far as recorded
    places.resize(std::min(places.size(), static_cast<std::size_t>(range.To)));
    places.erase(places.begin(),
                 places.begin() + std::min(places.size(), static_cast<std::size_t>(range.From)));
}

// The next token at or after start that takes arguments at depth 0 or less.
int NextOperatorIndex(const TExprCollection &tokens, int start) {
    TInfoMemory memory;
    const TInfoVector info = DescribeTokens(tokens, memory);
    return NextHead({tokens, info, nullptr, 0, tokens.Count()}, start);
}

// Turns a checked token list into a tree of steps and gives its root. Takes the
// list over: it is freed, and the reference cleared, on every way out; so are
// the steps already made when building fails.
TExpressionRec *TCustomExpressionParser::BuildTree(std::unique_ptr<TExprCollection> &tokens) {
    const std::unique_ptr<TExprCollection> list = std::move(tokens);
    return BuildTreeOf(*this, *list, nullptr);
}

TExpressionRec *BuildTreeOf(TCustomExpressionParser &parser, TExprCollection &tokens,
                            TStepPlaces *places) {
    tokens.Places.resize(static_cast<std::size_t>(tokens.Count())); // none for a list built by Add
    TInfoMemory memory;
    const TInfoVector info = DescribeTokens(tokens, memory);
    return TTreeBuilder(parser, {tokens, info, places, 0, tokens.Count()}).Build();
}

} // namespace exprparser
