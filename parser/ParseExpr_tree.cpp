// The tree builder: the third stage of compilation. Every word carries its own
// argument count, operator flag and priority, so the builder needs no grammar:
// the head of a step is the next operator or function at bracket depth 0, a
// smaller priority number binds tighter, and equal priorities group from the left.
#include <memory>
#include <string>

#include "parser/ParseExpr.h"

namespace {

bool IsKind(const TExprWord *word, TWordKind kind) { return word->Kind() == kind; }

// Operators carry a priority; every other word counts as 0, like a function.
int PriorityOf(const TExprWord *word) {
    const auto *function = dynamic_cast<const TFunction *>(word);
    return function != nullptr ? function->Priority : 0;
}

// The argument slots a step of this word may fill.
int SlotLimit(const TExprWord *word) {
    const int count = word->ArgumentCount();
    return count < 0 ? 0 : (count > MaxArgs ? MaxArgs : count);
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

    TExpressionRec *Get() const { return Step; }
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

// Builds one step per head, left to right, from one token list. The step built so
// far becomes the first argument of the next head, so operators of equal
// priority group from the left.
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
            const int end = BuildStep(start);
            if (end == Tokens.Count())
                return Current.Release();
            start = end;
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

    // Makes the step headed by the next candidate at or after start, with the
    // previous step in slot 0; gives the position where its right operand ends.
    int BuildStep(int start) {
        TExpressionRec *step = TCustomExpressionParser::NewRec();
        step->ArgRecs[0] = Current.Release();
        Current.Reset(step);
        NextSlot = step->ArgRecs[0] != nullptr ? 1 : 0;

        const int k = NextOperatorIndex(Tokens, start);
        if (k == Tokens.Count())
            SyntaxError();
        TExprWord *head = Tokens.Items(k);
        step->Word = head;
        step->Routine = head->Routine;
        const int p = head->IsOperatorWord() ? ReadLeftOperand(start, k) : ReadArgumentList(k);
        return ReadRightOperand(head, p);
    }

    // An operator's left operand: the tokens before it (first step only) or the
    // previous step, already in slot 0.
    int ReadLeftOperand(int start, int k) {
        if (k > start)
            StoreOperand(start, k);
        return k;
    }

    // A function's bracketed argument list; gives the position of its closing
    // bracket. The function must open its list at once and stand first.
    int ReadArgumentList(int k) {
        TExprWord *head = Tokens.Items(k);
        if (k > 0 || NextSlot > 0)
            throw EParserException("Missing operator before function " + head->Name);
        int a = k + 1;
        if (a >= Tokens.Count() || !IsKind(Tokens.Items(a), TWordKind::wkLeftBracket))
            throw EParserException("Missing ( after function " + head->Name);
        int e = a;
        int depth = 1;
        while (e < Tokens.Count() - 1 && depth != 0) {
            const TExprWord *word = Tokens.Items(++e);
            if (IsKind(word, TWordKind::wkLeftBracket)) {
                ++depth;
            } else if (IsKind(word, TWordKind::wkRightBracket)) {
                --depth;
            } else if (IsKind(word, TWordKind::wkComma) && depth == 1) {
                StoreArgument(a + 1, e);
                a = e;
            }
        }
        if (depth != 0)
            SyntaxError();
        StoreArgument(a + 1, e);
        return e;
    }

    // Takes into the right operand every candidate that binds tighter than the
    // head; gives the position of the next head, or Count.
    int ReadRightOperand(const TExprWord *head, int p) {
        int e = p;
        do {
            e = NextOperatorIndex(Tokens, e + 1);
        } while (e != Tokens.Count() && PriorityOf(Tokens.Items(e)) < PriorityOf(head));
        if (e > p + 1) {
            if (!head->IsOperatorWord())
                throw EParserException("Missing operator after the arguments of " + head->Name);
            StoreOperand(p + 1, e);
        }
        return e;
    }

    void StoreArgument(int from, int to) {
        const TExprWord *head = Current.Get()->Word;
        if (NextSlot >= SlotLimit(head))
            throw EParserException("Too many arguments for function " + head->Name);
        if (to <= from)
            throw EParserException("Empty argument in the call of " + head->Name);
        Current.Get()->ArgRecs[NextSlot++] = BuildRange(from, to);
    }

    void StoreOperand(int from, int to) {
        const TExprWord *head = Current.Get()->Word;
        if (NextSlot >= SlotLimit(head))
            throw EParserException("Too many operands for operator " + head->Name);
        Current.Get()->ArgRecs[NextSlot++] = BuildRange(from, to);
    }

    TExpressionRec *BuildRange(int from, int to) {
        auto part = CopyRange(Tokens, from, to);
        return Parser.BuildTree(part);
    }

    TCustomExpressionParser &Parser;
    TExprCollection &Tokens;
    TTreeGuard Current;
    int NextSlot = 0;
};

} // namespace

// Turns a checked token list into a tree of steps and gives its root. Takes the
// list over: it is freed, and the reference cleared, on every way out; so are
// the steps already made when building fails.
TExpressionRec *TCustomExpressionParser::BuildTree(std::unique_ptr<TExprCollection> &tokens) {
    const std::unique_ptr<TExprCollection> list = std::move(tokens);
    return TTreeBuilder(*this, *list).Build();
}
