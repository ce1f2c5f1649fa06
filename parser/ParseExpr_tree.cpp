// The tree builder: the third stage of compilation. Every word carries its own
// argument count, operator flag and priority, so the builder needs no grammar:
// the head of a step is the next operator or function at bracket depth 0, a
// smaller priority number binds tighter, and equal priorities group from the left.
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "parser/ParseExpr.h"

namespace {

bool IsKind(const TExprWord *word, TWordKind kind) {
    return word->Kind() == kind;
}

// Operators carry a priority; every other word counts as 0, like a function.
int PriorityOf(const TExprWord *word) {
    const auto *function = dynamic_cast<const TFunction *>(word);
    return function != nullptr ? function->Priority : 0;
}

// A new list holding tokens[from, to).
std::unique_ptr<TExprCollection> CopyRange(const TExprCollection &tokens, int from, int to) {
    auto part = std::make_unique<TExprCollection>(to - from > 0 ? to - from : 1);
    for (int i = from; i < to; ++i)
        part->Add(tokens.Items(i));
    return part;
}

// Frees a partly built tree unless released: a step and, through its slots,
// every step linked below it.
class TTreeGuard {
public:
    explicit TTreeGuard(TCustomExpressionParser &parser) : Parser(parser) {}
    TTreeGuard(const TTreeGuard &) = delete;
    TTreeGuard &operator=(const TTreeGuard &) = delete;
    ~TTreeGuard() { Parser.DisposeTree(Step); }

    void Reset(TExpressionRec *step) { Step = step; }
    TExpressionRec *Release() {
        TExpressionRec *step = Step;
        Step = nullptr;
        return step;
    }

private:
    TCustomExpressionParser &Parser;
    TExpressionRec *Step = nullptr;
};

} // namespace

// Removes bracket pairs that enclose the whole list, as one block at each end.
void StripOuterBrackets(TExprCollection &tokens) {
    int first = 0;
    int last = tokens.Count() - 1;
    while (first < last && IsKind(tokens.Items(first), TWordKind::wkLeftBracket)) {
        int depth = 1;
        int i = first + 1;
        for (; i <= last; ++i) {
            if (IsKind(tokens.Items(i), TWordKind::wkLeftBracket))
                ++depth;
            else if (IsKind(tokens.Items(i), TWordKind::wkRightBracket) && --depth == 0)
                break;
        }
        if (i != last)
            break;
        ++first;
        --last;
    }
    if (first == 0)
        return;
    tokens.DeleteRange(last + 1, tokens.Count() - last - 1);
    tokens.DeleteRange(0, first);
}

// Walks from start; a token that takes arguments at depth 0 or less is the next head.
int NextOperatorIndex(const TExprCollection &tokens, int start) {
    int depth = 0;
    for (int i = start; i < tokens.Count(); ++i) {
        const TExprWord *word = tokens.Items(i);
        if (depth <= 0 && word->ArgumentCount() > 0)
            return i;
        if (IsKind(word, TWordKind::wkLeftBracket))
            ++depth;
        else if (IsKind(word, TWordKind::wkRightBracket))
            --depth;
    }
    return tokens.Count();
}

namespace {

// The head of one step and the token ranges of its operands, in slot order;
// End is where the step's right operand ends: the next head, or Count.
struct TStepPlan {
    TExprWord *Head = nullptr;
    std::array<std::pair<int, int>, MaxArgs> Operands{};
    int OperandCount = 0;
    int End = 0;
};

// Builds one step per head, left to right, from one token list. The step built so
// far becomes the first argument of the next head, so operators of equal
// priority group from the left. Each step is planned first and its operands are
// built afterwards, so that a recursion level costs only two stack frames.
class TTreeBuilder {
public:
    TTreeBuilder(TCustomExpressionParser &parser, TExprCollection &tokens)
        : Parser(parser), Tokens(tokens), Current(parser) {}

    TExpressionRec *Build() {
        // The list does not change below, so one stripping is all there is.
        StripOuterBrackets(Tokens);
        if (Tokens.Count() == 1)
            return MakeLeaf(Tokens.Items(0));
        int start = 0;
        for (;;) {
            TExpressionRec *step = TCustomExpressionParser::NewRec();
            step->ArgRecs[0] = Current.Release();
            Current.Reset(step);
            int slot = step->ArgRecs[0] != nullptr ? 1 : 0;
            const TStepPlan plan = PlanStep(start, slot);
            step->Word = plan.Head;
            step->Routine = plan.Head->Routine;
            for (int i = 0; i < plan.OperandCount; ++i) {
                const auto [from, to] = plan.Operands[static_cast<std::size_t>(i)];
                if (to - from == 1) {
                    step->ArgRecs[slot++] = MakeLeaf(Tokens.Items(from));
                } else {
                    auto part = CopyRange(Tokens, from, to);
                    step->ArgRecs[slot++] = Parser.BuildTree(part);
                }
            }
            if (plan.End == Tokens.Count())
                return Current.Release();
            start = plan.End;
        }
    }

private:
    [[noreturn]] void SyntaxError() const {
        throw EParserException("Syntax error in expression " + Parser.GetCurrentText());
    }

    // A value word keeps the address of its value in slot 0. A word without a
    // routine (the argument separator) cannot stand alone.
    TExpressionRec *MakeLeaf(TExprWord *word) const {
        if (word->Routine == nullptr)
            SyntaxError();
        TExpressionRec *leaf = TCustomExpressionParser::NewRec();
        leaf->Word = word;
        leaf->Routine = word->Routine;
        if (IsValueWord(word))
            leaf->ArgPtrs[0] = word->ValuePtr();
        return leaf;
    }

    // Finds the head of the step at or after start and the ranges of its
    // operands; firstSlot is 1 when the previous step already fills slot 0.
    [[nodiscard]] TStepPlan PlanStep(int start, int firstSlot) const {
        TStepPlan plan;
        const int k = NextOperatorIndex(Tokens, start);
        if (k == Tokens.Count())
            SyntaxError();
        plan.Head = Tokens.Items(k);
        int p = k;
        if (!plan.Head->IsOperatorWord())
            p = PlanArgumentList(plan, k, firstSlot);
        else if (k > start)
            plan.Operands[plan.OperandCount++] = {start, k}; // left operand, first step only
        PlanRightOperand(plan, p);
        return plan;
    }

    // A function's bracketed argument list; gives the position of its closing
    // bracket. The function must stand first and open its list at once.
    int PlanArgumentList(TStepPlan &plan, int k, int firstSlot) const {
        const std::string &name = plan.Head->Name;
        if (k > 0 || firstSlot > 0)
            throw EParserException("Missing operator before function " + name);
        int a = k + 1;
        if (a >= Tokens.Count() || !IsKind(Tokens.Items(a), TWordKind::wkLeftBracket))
            throw EParserException("Missing ( after function " + name);
        int e = a;
        int depth = 1;
        while (e < Tokens.Count() - 1 && depth != 0) {
            const TExprWord *word = Tokens.Items(++e);
            if (IsKind(word, TWordKind::wkLeftBracket)) {
                ++depth;
            } else if (IsKind(word, TWordKind::wkRightBracket)) {
                --depth;
            } else if (IsKind(word, TWordKind::wkComma) && depth == 1) {
                AddArgument(plan, a + 1, e);
                a = e;
            }
        }
        if (depth != 0)
            SyntaxError();
        AddArgument(plan, a + 1, e);
        return e;
    }

    // A step has six slots. Arguments beyond the word's own count still get a
    // slot here; Compile rejects them once the tree is known to be complete.
    static void AddArgument(TStepPlan &plan, int from, int to) {
        if (plan.OperandCount == MaxArgs)
            throw EParserException("Too many arguments for function " + plan.Head->Name);
        if (to <= from)
            throw EParserException("Empty argument in the call of " + plan.Head->Name);
        plan.Operands[static_cast<std::size_t>(plan.OperandCount++)] = {from, to};
    }

    // Takes into the right operand every candidate that binds tighter than the
    // head, and bracketed groups; the next head is where the scan stops.
    void PlanRightOperand(TStepPlan &plan, int p) const {
        int e = p;
        do {
            e = NextOperatorIndex(Tokens, e + 1);
        } while (e != Tokens.Count() && PriorityOf(Tokens.Items(e)) < PriorityOf(plan.Head));
        if (e > p + 1) {
            if (!plan.Head->IsOperatorWord())
                throw EParserException("Missing operator after the arguments of " +
                                       plan.Head->Name);
            plan.Operands[static_cast<std::size_t>(plan.OperandCount++)] = {p + 1, e};
        }
        plan.End = e;
    }

    TCustomExpressionParser &Parser;
    TExprCollection &Tokens;
    TTreeGuard Current;
};

} // namespace

// Turns a checked token list into a tree of steps and gives its root. Takes the
// list over: it is freed, and the reference cleared, on every way out; so are
// the steps already made when building fails.
TExpressionRec *TCustomExpressionParser::BuildTree(std::unique_ptr<TExprCollection> &tokens) {
    const std::unique_ptr<TExprCollection> list = std::move(tokens);
    return TTreeBuilder(*this, *list).Build();
}
