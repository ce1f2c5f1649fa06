// Token checks and rewrites: the second stage of compilation. The token list is
// checked for balanced brackets and bad neighbours; unary signs, runs of "not"
// and integer powers are rewritten; string calls and string comparisons become
// single words. Both passes build their result in one sweep, so a formula of any
// length is rewritten in linear time. Every token keeps its place in the text,
// and an error is raised at the place of the token that its message names; a
// check of two neighbours that names neither faults the first of the pair.
#include <algorithm>
#include <array>
#include <cstddef>
#include <memory_resource>
#include <string>
#include <typeinfo>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_stages.h"

namespace exprparser {

namespace {

// A token of the forward pass: its word and the word's kind, asked once, as
// the pass looks at most tokens several times.
struct TKindedWord {
    TExprWord *Word;
    TWordKind Kind;

    [[nodiscard]] bool Is(TWordKind kind) const { return Kind == kind; }
};

// The passes work on vectors in memory from a buffer on the call stack (then
// the heap), so a short formula is rewritten without going to the allocator.
using TWordVector = std::pmr::vector<TKindedWord>;

TKindedWord Kinded(TExprWord *word) {
    return {word, word->Kind()};
}

bool IsSign(const TExprWord *word) {
    return word->Name == "-" || word->Name == "+";
}

bool IsTwoArgumentOperator(const TExprWord *word) {
    return word->IsOperatorWord() && word->ArgumentCount() == 2;
}

// A sign is unary after a comma, an opening bracket or a two-argument operator.
bool OpensOperand(const TKindedWord &word) {
    return word.Is(TWordKind::wkComma) || word.Is(TWordKind::wkLeftBracket) ||
           IsTwoArgumentOperator(word.Word);
}

// A "not" starts a run after an opening bracket or any operator (not after a comma).
bool OpensNotRun(const TKindedWord &word) {
    return word.Is(TWordKind::wkLeftBracket) || word.Word->IsOperatorWord();
}

bool IsStringWord(const TExprWord *word) {
    return IsKind(word, TWordKind::wkString);
}

template <class T> bool IsExactly(const TExprWord *word) {
    return typeid(*word) == typeid(T);
}

// Puts words back into the token list, which is never longer than before; the
// places were kept in step by the pass.
void StoreVector(TExprCollection &tokens, const TWordVector &words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        tokens.Put(static_cast<int>(i), words[i].Word);
    tokens.SetCount(static_cast<int>(words.size()));
    tokens.Places.resize(words.size());
}

// The forward pass over the token list. `out` holds the rewritten tokens before
// the current one; the tokens after it are still those of `in` from `r` + 1 on,
// so removing tokens after the current one means moving `r` forward.
//
// The places of the list stay in step with `in`. A token the pass removes is
// cleared in `in` behind `r`, where it is not read again, and a word that ends
// a run takes the place of the run's first token; once the pass is done, the
// places of the cleared tokens go. Only runs do that work: per token the pass
// touches no place.
class TForwardPass {
public:
    TForwardPass(const TCustomExpressionParser &parser, TExprCollection &tokens, TWordVector in)
        : Parser(parser), Tokens(tokens), In(std::move(in)), Out(In.get_allocator()) {
        Out.reserve(In.size());
    }

    TWordVector Run() {
        for (R = 0; R < In.size(); ++R) {
            RewriteSigns();
            CollapseNots();
            CheckNeighbours();
            RewriteIntegerPower();
            Out.push_back(In[R]);
        }
        KeepPlacesOfOut();
        return std::move(Out);
    }

private:
    [[nodiscard]] const TKindedWord *Previous() const {
        return Out.empty() ? nullptr : &Out.back();
    }
    [[nodiscard]] const TKindedWord *Next() const {
        return R + 1 < In.size() ? &In[R + 1] : nullptr;
    }

    [[nodiscard]] TTextPlace &PlaceAt(std::size_t i) const { return Tokens.Places[i]; }

    // Removes tokens from..to-1 of `in`, which lie behind the current one.
    void Remove(std::size_t from, std::size_t to) {
        std::fill(In.begin() + static_cast<long>(from), In.begin() + static_cast<long>(to),
                  TKindedWord{nullptr, TWordKind::wkNumber});
    }

    // The run from..end-1 becomes its last word at the place of its first.
    void Collapse(std::size_t from, std::size_t end, TExprWord *word) {
        In[end - 1] = Kinded(word);
        PlaceAt(end - 1) = PlaceAt(from);
        Remove(from, end - 1);
    }

    void KeepPlacesOfOut() {
        if (Out.size() == In.size())
            return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < In.size(); ++i)
            if (In[i].Word != nullptr)
                PlaceAt(kept++) = PlaceAt(i);
        Tokens.Places.resize(kept);
    }

    // The place of out's last word: that of the last token behind `r` that stays.
    [[nodiscard]] TTextPlace PlaceOfPrevious() const {
        std::size_t i = R;
        while (i > 0 && In[i - 1].Word == nullptr)
            --i;
        return i > 0 ? PlaceAt(i - 1) : TTextPlace{};
    }

    [[noreturn]] void Fail(std::string message, TTextPlace place) const {
        RaiseAt(std::move(message), Tokens, place);
    }

    // A run of signs in an operand position becomes one "-@" or "+@".
    void RewriteSigns() {
        if (!IsSign(In[R].Word) || (Previous() != nullptr && !OpensOperand(*Previous())))
            return;
        std::size_t end = R + 1;
        while (end < In.size() && IsSign(In[end].Word) && OpensOperand(In[end - 1]))
            ++end;
        const auto minuses =
            std::count_if(In.begin() + static_cast<long>(R), In.begin() + static_cast<long>(end),
                          [](const TKindedWord &w) { return w.Word->Name == "-"; });
        TExprWord *unary = Parser.Words->Find(minuses % 2 != 0 ? "-@" : "+@");
        Collapse(R, end, unary != nullptr ? unary : In[R].Word);
        R = end - 1;
    }

    // An even run of "not" vanishes, an odd run leaves one "not". The token after
    // an even run takes the run's place for the checks that follow, but the signs
    // were rewritten before: a sign there stays the two-operand operator.
    void CollapseNots() {
        if (In[R].Word->Name != "not" || (Previous() != nullptr && !OpensNotRun(*Previous())))
            return;
        std::size_t end = R + 1;
        while (end < In.size() && In[end].Word->Name == "not" && OpensNotRun(In[end - 1]))
            ++end;
        if ((end - R) % 2 != 0) {
            Collapse(R, end, In[R].Word);
            R = end - 1;
            return;
        }
        if (end == In.size()) // the operand is missing after the last "not" of the run
            Fail("Missing operand after not", PlaceAt(end - 1));
        Remove(R, end);
        R = end;
    }

    // The six checks of a token and its neighbours, in this order. The last
    // faults the value before the bracket, the first of its pair.
    void CheckNeighbours() const {
        const TExprWord *word = In[R].Word;
        const TExprWord *next = Next() != nullptr ? Next()->Word : nullptr;
        const TWordKind nextKind = next != nullptr ? Next()->Kind : TWordKind::wkNumber;
        const TExprWord *previous = Previous() != nullptr ? Previous()->Word : nullptr;
        const bool left = In[R].Is(TWordKind::wkLeftBracket);
        const bool right = In[R].Is(TWordKind::wkRightBracket);
        if (next != nullptr && IsValueWord(word) && IsValueWord(next))
            Fail(word->Name + " two space limited variables/constants", PlaceAt(R));
        if (next != nullptr && nextKind == TWordKind::wkLeftBracket &&
            IsExactly<TGeneratedVariable>(word))
            Fail(word->Name + " is an unknown function", PlaceAt(R));
        if (left && (next == nullptr || nextKind == TWordKind::wkRightBracket))
            Fail("Empty brackets ()", PlaceAt(R));
        if (right && next != nullptr && nextKind == TWordKind::wkLeftBracket)
            Fail("Missing operand between )(", PlaceAt(R));
        if (right && next != nullptr && IsValueWord(next))
            Fail("Missing operand between ) and constant/variable", PlaceAt(R));
        if (left && previous != nullptr && IsValueWord(previous))
            Fail("Missing operand between constant/variable and (", PlaceOfPrevious());
    }

    // "^" before a number literal without a decimal separator becomes "^@".
    void RewriteIntegerPower() {
        const TExprWord *next = Next() != nullptr ? Next()->Word : nullptr;
        if (In[R].Word->Name != "^" || next == nullptr || !IsExactly<TDoubleConstant>(next) ||
            next->Name.find(Parser.DecimalSeparator) != std::string::npos)
            return;
        if (TExprWord *power = Parser.Words->Find("^@"))
            In[R] = Kinded(power);
    }

    const TCustomExpressionParser &Parser;
    TExprCollection &Tokens;
    TWordVector In;
    TWordVector Out;
    std::size_t R = 0;
};

// A token of the string pass: a word and its place. A fused word takes the
// place of its first token.
struct TToken {
    TExprWord *Word;
    TTextPlace Place;
};
using TTokenVector = std::pmr::vector<TToken>;

TTokenVector ToTokens(const TExprCollection &tokens, std::pmr::memory_resource *memory) {
    TTokenVector words(static_cast<std::size_t>(tokens.Count()), memory);
    for (int i = 0; i < tokens.Count(); ++i)
        words[static_cast<std::size_t>(i)] = {tokens.Items(i), tokens.Place(i)};
    return words;
}

void StoreTokens(TExprCollection &tokens, const TTokenVector &words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        tokens.Put(static_cast<int>(i), words[i].Word);
        tokens.Places[i] = words[i].Place;
    }
    tokens.SetCount(static_cast<int>(words.size()));
    tokens.Places.resize(words.size());
}

// The string pass, from the right. `after` holds the tokens after position j,
// the nearest last; the tokens up to j are still those of `in`.
class TStringPass {
public:
    TStringPass(TOCollection &ownedWords, const TExprCollection &tokens, TTokenVector in)
        : OwnedWords(ownedWords), Tokens(tokens), In(std::move(in)), After(In.get_allocator()) {}

    TTokenVector Run() {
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
    [[nodiscard]] const TToken &At(long j) const { return In[static_cast<std::size_t>(j)]; }
    [[nodiscard]] TExprWord *AfterAt(std::size_t distance) const {
        return distance <= After.size() ? After[After.size() - distance].Word : nullptr;
    }

    // Examines position j; gives the position whose token is now the leftmost
    // one handled (the loop goes on left of it).
    long Visit(long j) {
        TExprWord *word = At(j).Word;
        if (IsStringWord(word)) {
            auto *function =
                j >= 2 ? dynamic_cast<TSimpleStringFunction *>(At(j - 2).Word) : nullptr;
            if (function != nullptr)
                return FuseCall(*function, j);
            if (AfterAt(2) != nullptr && IsStringWord(AfterAt(2)))
                return FuseComparison(j);
        }
        After.push_back(At(j));
        return j;
    }

    // f ( s1 , s2 ) or f ( s1 ): the call word takes the place of f.
    long FuseCall(const TSimpleStringFunction &function, long j) {
        TExprWord *first = At(j).Word;
        TExprWord *second =
            AfterAt(2) != nullptr && IsStringWord(AfterAt(2)) ? AfterAt(2) : nullptr;
        const std::size_t removedAfter = second != nullptr ? 3 : 1;
        const TTextPlace place = At(j - 2).Place;
        if (After.size() < removedAfter)
            RaiseAt("Incomplete call of string function " + function.Name, Tokens, place);
        TExprWord *call = Keep(MakeStringCall(function, first, second));
        After.resize(After.size() - removedAfter);
        After.push_back({call, place});
        return j - 2;
    }

    // s1 op s2: the comparison word takes the place of s1. An operator that
    // compares no strings is refused at its own place.
    long FuseComparison(long j) {
        const TToken op = After[After.size() - 1];
        std::unique_ptr<TLogicalStringOper> comparison;
        try {
            comparison =
                std::make_unique<TLogicalStringOper>(op.Word->Name, At(j).Word, AfterAt(2));
        } catch (EParserException &e) {
            SetPlace(e, Tokens, op.Place);
            throw;
        }
        TExprWord *word = Keep(std::move(comparison));
        After.resize(After.size() - 2);
        After.push_back({word, At(j).Place});
        return j;
    }

    template <class W> TExprWord *Keep(std::unique_ptr<W> word) {
        OwnedWords.Add(word.get());
        return word.release();
    }

    TOCollection &OwnedWords;
    const TExprCollection &Tokens;
    TTokenVector In;
    TTokenVector After;
};

// The index of a bracket without a partner in a list whose brackets do not
// balance (balance: the count of "(" less the count of ")"): the first ")"
// that closes more than was opened before it or, when "(" are in surplus, the
// last "(" that is left open.
int UnpairedBracket(const TExprCollection &tokens, int balance) {
    const TWordKind surplus = balance < 0 ? TWordKind::wkRightBracket : TWordKind::wkLeftBracket;
    const TWordKind partner = balance < 0 ? TWordKind::wkLeftBracket : TWordKind::wkRightBracket;
    const int step = balance < 0 ? 1 : -1;
    int depth = 0;
    for (int i = balance < 0 ? 0 : tokens.Count() - 1; i >= 0 && i < tokens.Count(); i += step) {
        if (IsKind(tokens.Items(i), partner))
            ++depth;
        else if (IsKind(tokens.Items(i), surplus) && --depth < 0)
            return i;
    }
    return -1;
}

// Out of line, so that the sum stays a tight loop.
[[noreturn, gnu::noinline]] void RaiseUnequalBrackets(const TExprCollection &tokens, int balance) {
    RaiseAt("Unequal brackets", tokens, tokens.Place(UnpairedBracket(tokens, balance)));
}

// The tokens with their kinds, after two checks of the brackets: that they
// balance (their order is not examined; the error stands at a bracket without a
// partner), then that they nest at most MaxNesting deep (the error stands at the
// bracket that goes deeper).
TWordVector ReadTokens(const TExprCollection &tokens, std::pmr::memory_resource *memory) {
    TWordVector words(memory);
    words.reserve(static_cast<std::size_t>(tokens.Count()));
    int balance = 0;
    int tooDeep = -1;
    for (int i = 0; i < tokens.Count(); ++i) {
        const TKindedWord word = Kinded(tokens.Items(i));
        words.push_back(word);
        if (word.Is(TWordKind::wkLeftBracket)) {
            if (++balance > MaxNesting && tooDeep < 0)
                tooDeep = i;
        } else if (word.Is(TWordKind::wkRightBracket)) {
            --balance;
        }
    }
    if (balance != 0)
        RaiseUnequalBrackets(tokens, balance);
    if (tooDeep >= 0)
        RaiseAt("Expression nested too deeply (more than " + std::to_string(MaxNesting) +
                    " levels)",
                tokens, tokens.Place(tooDeep));
    return words;
}

// The string pass over the list. Out of line: it is rare, and inlined into
// CheckAndRewrite it would keep the forward pass from being inlined there, which
// makes that pass slower on every formula.
[[gnu::noinline]] void FuseStrings(TOCollection &ownedWords, TExprCollection &tokens) {
    TStackMemory<2048> memory;
    StoreTokens(tokens, TStringPass(ownedWords, tokens, ToTokens(tokens, memory.Resource())).Run());
}

} // namespace

void SetPlace(Exception &e, const TExprCollection &tokens, TTextPlace place) {
    e.Position = place.Position;
    e.Token = tokens.TokenAt(place);
}

void RaiseAt(std::string message, const TExprCollection &tokens, TTextPlace place) {
    EParserException e(std::move(message));
    SetPlace(e, tokens, place);
    throw e;
}

// Checks and rewrites the token list in place: brackets, nesting depth, the
// forward pass (signs, "not" runs, neighbour checks, integer powers), then the
// string pass. New words go to OwnedWords.
void TCustomExpressionParser::CheckAndRewrite(TExprCollection &tokens) {
    TStageCore::Of(*this).Trace("testuji seznam funkci");
    TStackMemory<4096> memory;
    TWordVector read = ReadTokens(tokens, memory.Resource());
    tokens.Places.resize(static_cast<std::size_t>(tokens.Count())); // none for a list built by Add
    const TWordVector words = TForwardPass(*this, tokens, std::move(read)).Run();
    StoreVector(tokens, words);
    if (std::none_of(words.begin(), words.end(),
                     [](const TKindedWord &w) { return w.Is(TWordKind::wkString); }))
        return; // the string pass would give the same list back
    FuseStrings(*OwnedWords, tokens);
}

} // namespace exprparser
