// Token checks and rewrites: the second stage of compilation. The token list is
// checked for balanced brackets and bad neighbours; unary signs, runs of "not"
// and integer powers are rewritten; string calls and string comparisons become
// single words. Both passes build their result in one sweep, so a formula of any
// length is rewritten in linear time.
#include <algorithm>
#include <array>
#include <cstddef>
#include <memory_resource>
#include <string>
#include <typeinfo>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_internal.h"

namespace exprparser {

namespace {

// The passes work on vectors in memory from a buffer on the call stack (then
// the heap), so a short formula is rewritten without going to the allocator.
using TWordVector = std::pmr::vector<TExprWord *>;

bool IsSign(const TExprWord *word) {
    return word->Name == "-" || word->Name == "+";
}

bool IsTwoArgumentOperator(const TExprWord *word) {
    return word->IsOperatorWord() && word->ArgumentCount() == 2;
}

// A sign is unary after a comma, an opening bracket or a two-argument operator.
bool OpensOperand(const TExprWord *word) {
    return IsKind(word, TWordKind::wkComma) || IsKind(word, TWordKind::wkLeftBracket) ||
           IsTwoArgumentOperator(word);
}

// A "not" starts a run after an opening bracket or any operator (not after a comma).
bool OpensNotRun(const TExprWord *word) {
    return IsKind(word, TWordKind::wkLeftBracket) || word->IsOperatorWord();
}

bool IsStringWord(const TExprWord *word) {
    return IsKind(word, TWordKind::wkString);
}

template <class T> bool IsExactly(const TExprWord *word) {
    return typeid(*word) == typeid(T);
}

TWordVector ToVector(const TExprCollection &tokens, std::pmr::memory_resource *memory) {
    TWordVector words(static_cast<std::size_t>(tokens.Count()), memory);
    for (int i = 0; i < tokens.Count(); ++i)
        words[static_cast<std::size_t>(i)] = tokens.Items(i);
    return words;
}

// Puts words back into the token list, which is never longer than before.
void StoreVector(TExprCollection &tokens, const TWordVector &words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        tokens.Put(static_cast<int>(i), words[i]);
    tokens.SetCount(static_cast<int>(words.size()));
}

// The deepest bracket nesting of the list; raises when it passes MaxNesting.
void CheckNesting(const TExprCollection &tokens) {
    int depth = 0;
    for (int i = 0; i < tokens.Count(); ++i) {
        const TExprWord *word = tokens.Items(i);
        if (IsKind(word, TWordKind::wkLeftBracket) && ++depth > MaxNesting)
            throw EParserException("Expression nested too deeply (more than " +
                                   std::to_string(MaxNesting) + " levels)");
        if (IsKind(word, TWordKind::wkRightBracket))
            --depth;
    }
}

// The forward pass over the token list. `out` holds the rewritten tokens before
// the current one; the tokens after it are still those of `in` from `r` + 1 on,
// so removing tokens after the current one means moving `r` forward.
class TForwardPass {
public:
    TForwardPass(const TCustomExpressionParser &parser, TWordVector in)
        : Parser(parser), In(std::move(in)), Out(In.get_allocator()) {
        Out.reserve(In.size());
    }

    TWordVector Run() {
        for (R = 0; R < In.size(); ++R) {
            RewriteSigns();
            if (!CollapseNots())
                continue;
            CheckNeighbours();
            RewriteIntegerPower();
            Out.push_back(In[R]);
        }
        return std::move(Out);
    }

private:
    [[nodiscard]] TExprWord *Previous() const { return Out.empty() ? nullptr : Out.back(); }
    [[nodiscard]] TExprWord *Next() const { return R + 1 < In.size() ? In[R + 1] : nullptr; }

    // A run of signs in an operand position becomes one "-@" or "+@".
    void RewriteSigns() {
        if (!IsSign(In[R]) || (Previous() != nullptr && !OpensOperand(Previous())))
            return;
        std::size_t end = R + 1;
        while (end < In.size() && IsSign(In[end]) && OpensOperand(In[end - 1]))
            ++end;
        const auto minuses =
            std::count_if(In.begin() + static_cast<long>(R), In.begin() + static_cast<long>(end),
                          [](const TExprWord *w) { return w->Name == "-"; });
        TExprWord *unary = Parser.Words->Find(minuses % 2 != 0 ? "-@" : "+@");
        In[end - 1] = unary != nullptr ? unary : In[R];
        R = end - 1;
    }

    // An even run of "not" vanishes, an odd run leaves one "not". False when
    // the run took the last tokens of the list.
    bool CollapseNots() {
        if (In[R]->Name != "not" || (Previous() != nullptr && !OpensNotRun(Previous())))
            return true;
        std::size_t end = R + 1;
        while (end < In.size() && In[end]->Name == "not" &&
               (IsKind(In[end - 1], TWordKind::wkLeftBracket) || In[end - 1]->IsOperatorWord()))
            ++end;
        if ((end - R) % 2 != 0) {
            In[end - 1] = In[R];
            R = end - 1;
            return true;
        }
        if (end == In.size())
            throw EParserException("Missing operand after not");
        R = end;
        return true;
    }

    // The six checks of a token and its neighbours, in this order.
    void CheckNeighbours() const {
        const TExprWord *word = In[R];
        const TExprWord *next = Next();
        const TExprWord *previous = Previous();
        const bool left = IsKind(word, TWordKind::wkLeftBracket);
        const bool right = IsKind(word, TWordKind::wkRightBracket);
        if (next != nullptr && IsValueWord(word) && IsValueWord(next))
            throw EParserException(word->Name + " two space limited variables/constants");
        if (next != nullptr && IsKind(next, TWordKind::wkLeftBracket) &&
            IsExactly<TGeneratedVariable>(word))
            throw EParserException(word->Name + " is an unknown function");
        if (left && (next == nullptr || IsKind(next, TWordKind::wkRightBracket)))
            throw EParserException("Empty brackets ()");
        if (right && next != nullptr && IsKind(next, TWordKind::wkLeftBracket))
            throw EParserException("Missing operand between )(");
        if (right && next != nullptr && IsValueWord(next))
            throw EParserException("Missing operand between ) and constant/variable");
        if (left && previous != nullptr && IsValueWord(previous))
            throw EParserException("Missing operand between constant/variable and (");
    }

    // "^" before a number literal without a decimal separator becomes "^@".
    void RewriteIntegerPower() {
        const TExprWord *next = Next();
        if (In[R]->Name != "^" || next == nullptr || !IsExactly<TDoubleConstant>(next) ||
            next->Name.find(Parser.DecimalSeparator) != std::string::npos)
            return;
        if (TExprWord *power = Parser.Words->Find("^@"))
            In[R] = power;
    }

    const TCustomExpressionParser &Parser;
    TWordVector In;
    TWordVector Out;
    std::size_t R = 0;
};

// The string pass, from the right. `after` holds the tokens after position j,
// the nearest last; the tokens up to j are still those of `in`.
class TStringPass {
public:
    TStringPass(TOCollection &ownedWords, TWordVector in)
        : OwnedWords(ownedWords), In(std::move(in)), After(In.get_allocator()) {}

    TWordVector Run() {
        if (In.size() < 2)
            return std::move(In);
        After.reserve(In.size());
        After.push_back(In.back());
        for (long j = static_cast<long>(In.size()) - 2; j >= 0; --j)
            j = Visit(j);
        std::reverse(After.begin(), After.end());
        return std::move(After);
    }

private:
    [[nodiscard]] TExprWord *AfterAt(std::size_t distance) const {
        return distance <= After.size() ? After[After.size() - distance] : nullptr;
    }

    // Examines position j; gives the position whose token is now the leftmost
    // one handled (the loop goes on left of it).
    long Visit(long j) {
        TExprWord *word = In[static_cast<std::size_t>(j)];
        if (IsStringWord(word)) {
            auto *function =
                j >= 2 ? dynamic_cast<TSimpleStringFunction *>(In[static_cast<std::size_t>(j - 2)])
                       : nullptr;
            if (function != nullptr)
                return FuseCall(*function, j);
            if (AfterAt(2) != nullptr && IsStringWord(AfterAt(2)))
                return FuseComparison(j);
        }
        After.push_back(word);
        return j;
    }

    // f ( s1 , s2 ) or f ( s1 ): the call word takes the place of f.
    long FuseCall(const TSimpleStringFunction &function, long j) {
        TExprWord *first = In[static_cast<std::size_t>(j)];
        TExprWord *second =
            AfterAt(2) != nullptr && IsStringWord(AfterAt(2)) ? AfterAt(2) : nullptr;
        const std::size_t removedAfter = second != nullptr ? 3 : 1;
        if (After.size() < removedAfter)
            throw EParserException("Incomplete call of string function " + function.Name);
        TExprWord *call = Keep(MakeStringCall(function, first, second));
        After.resize(After.size() - removedAfter);
        After.push_back(call);
        return j - 2;
    }

    // s1 op s2: the comparison word takes the place of s1.
    long FuseComparison(long j) {
        TExprWord *comparison = Keep(std::make_unique<TLogicalStringOper>(
            AfterAt(1)->Name, In[static_cast<std::size_t>(j)], AfterAt(2)));
        After.resize(After.size() - 2);
        After.push_back(comparison);
        return j;
    }

    template <class W> TExprWord *Keep(std::unique_ptr<W> word) {
        OwnedWords.Add(word.get());
        return word.release();
    }

    TOCollection &OwnedWords;
    TWordVector In;
    TWordVector After;
};

} // namespace

// Sums the brackets of the whole list; their order is not examined.
void CheckBrackets(const TExprCollection &tokens) {
    int balance = 0;
    for (int i = 0; i < tokens.Count(); ++i) {
        if (IsKind(tokens.Items(i), TWordKind::wkLeftBracket))
            ++balance;
        else if (IsKind(tokens.Items(i), TWordKind::wkRightBracket))
            --balance;
    }
    if (balance != 0)
        throw EParserException("Unequal brackets");
}

// Checks and rewrites the token list in place: brackets, nesting depth, the
// forward pass (signs, "not" runs, neighbour checks, integer powers), then the
// string pass. New words go to OwnedWords.
void TCustomExpressionParser::CheckAndRewrite(TExprCollection &tokens) {
    Log->Add("testuji seznam funkci");
    CheckBrackets(tokens);
    CheckNesting(tokens);
    TStackMemory<2048> memory;
    TWordVector words = TForwardPass(*this, ToVector(tokens, memory.Resource())).Run();
    StoreVector(tokens, words);
    if (std::none_of(words.begin(), words.end(), IsStringWord))
        return; // the string pass would give the same list back
    words = TStringPass(*OwnedWords, std::move(words)).Run();
    StoreVector(tokens, words);
}

} // namespace exprparser
