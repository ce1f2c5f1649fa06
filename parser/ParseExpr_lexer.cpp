// The lexer: splits a lower-cased formula into words. Constants become new words
// in OwnedWords, unknown identifiers and operators become variables in Words.
#include <string>
#include <string_view>
#include <vector>

#include "parser/OObjects_internal.h"
#include "parser/ParseExpr.h"
#include "parser/ParseExpr_stages.h"
#include "platform/Conversions.h"

namespace exprparser {

namespace {

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexLetter(char c) {
    return c >= 'a' && c <= 'f';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || IsHexLetter(c);
}

// Drops every character of code 0..32 from both ends.
std::string_view TrimControls(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

// A template, so the test of each character is inlined.
template <class Pred> void SkipWhile(std::string_view s, std::size_t &pos, Pred pred) {
    while (pos < s.size() && pred(s[pos]))
        ++pos;
}

bool At(std::string_view s, std::size_t pos, char c) {
    return pos < s.size() && s[pos] == c;
}

// Two-character operators made by a fixed second character.
struct TPairRule {
    char First;
    char Second;
};
constexpr TPairRule PairRules[] = {{'&', '&'}, {'|', '|'}, {':', '='}, {'!', '='}};

constexpr bool IsPair(char first, char second) {
    for (const TPairRule &rule : PairRules)
        if (first == rule.First)
            return second == rule.Second;
    return false;
}

// The value of a number constant, read as TDoubleConstant::CreateFromText reads it.
double ConstantValue(std::string_view text, char decimalSeparator) {
    return text.empty() ? DefaultNaN() : TextToFloat(text, decimalSeparator);
}

// Runs addConstant; a number conversion that fails in it raises at the
// constant's place in the list.
template <class AddConstant>
void ConvertAt(const TExprCollection &tokens, TTextPlace place, AddConstant addConstant) {
    try {
        addConstant();
    } catch (EConvertError &e) {
        SetPlace(e, tokens, place);
        throw;
    } catch (EOverflow &e) {
        SetPlace(e, tokens, place);
        throw;
    }
}

} // namespace

// Moves over digits (and a-f when hexAllowed), then an optional decimal
// separator with digits, then an optional 'e' with a sign and digits.
void TStageCore::ScanNumber(std::string_view s, std::size_t &pos, bool hexAllowed) const {
    if (hexAllowed)
        SkipWhile(s, pos, IsHexDigit);
    else
        SkipWhile(s, pos, IsDigit);
    if (At(s, pos, Parser.DecimalSeparator)) {
        ++pos;
        SkipWhile(s, pos, IsDigit);
    }
    if (At(s, pos, 'e')) {
        ++pos;
        if (At(s, pos, '+') || At(s, pos, '-'))
            ++pos;
        SkipWhile(s, pos, IsDigit);
    }
}

// Scans the token that starts at pos (after blanks) and moves pos past it.
// Every branch takes at least one character; an empty s gives an empty token.
std::string_view TStageCore::ScanToken(std::string_view s, std::size_t &pos, bool &constant) const {
    constant = false;
    std::size_t start = pos;
    while (start + 1 < s.size() && s[start] == ' ')
        ++start;
    pos = start;
    if (pos >= s.size())
        return {};
    const char c = s[pos];
    const char next = pos + 1 < s.size() ? s[pos + 1] : '\0';
    if (c == Parser.HexChar) {
        const std::size_t digits = ++pos;
        ScanNumber(s, pos, true);
        constant = pos != digits;
        if (!constant)
            SkipWhile(s, pos, IsIdentChar);
    } else if (c == Parser.DecimalSeparator || IsDigit(c)) {
        ScanNumber(s, pos, false);
        constant = true;
    } else if (c == '\'') {
        const std::size_t close = s.find('\'', pos + 1);
        pos = close == std::string_view::npos ? s.size() : close + 1;
        constant = true;
    } else if (IsIdentStart(c)) {
        SkipWhile(s, ++pos, IsIdentChar);
    } else if (c == '<' || c == '>' || c == '=') {
        pos += (next == '<' || next == '=' || next == '>') ? 2 : 1;
    } else if ((c == '+' || c == '-') && next == c) {
        const char doubled[] = {c, c, '\0'};
        pos += Parser.Words->Find(doubled) != nullptr ? 2 : 1;
    } else {
        pos += IsPair(c, next) ? 2 : 1;
    }
    return s.substr(start, pos - start);
}

// Lower-cases and trims the text, then scans it token by token. On an error the
// token list is freed; the words and log lines made before it remain.
//
// The list keeps the lower-cased text and every token views it, so a token's
// place is its offset there: what the trimming dropped at the front counts, and
// lower-casing moves no byte.
std::unique_ptr<TExprCollection> TCustomExpressionParser::Tokenize(const std::string &text) {
    auto tokens = std::make_unique<TExprCollection>(10);
    tokens->Text = LowerAscii(text);
    const char *const base = tokens->Text.data();
    const std::string_view s = TrimControls(tokens->Text);
    // Filled here and moved to the list at the end, so that adding a word, which
    // may change the list, does not make every append reload the vector.
    std::vector<TTextPlace> places;
    places.reserve(s.size()); // a token takes a byte at least
    TStageCore &core = TStageCore::Of(*this);
    std::size_t pos = 0;
    do {
        bool constant = false;
        std::string_view token = core.ScanToken(s, pos, constant);
        if (!token.empty() && (IsBlankOrControl(token.front()) || IsBlankOrControl(token.back())))
            token = TrimControls(token); // rare: most tokens neither start nor end so
        if (!constant && token.empty())
            continue;
        const TTextPlace place{static_cast<int>(token.data() - base) + 1,
                               static_cast<int>(token.size())};
        if (constant)
            ConvertAt(*tokens, place, [&] { core.AddConstantToken(*tokens, std::string(token)); });
        else
            core.AddNamedToken(*tokens, token, place);
        places.push_back(place);
    } while (pos < s.size());
    tokens->Places = std::move(places);
    return tokens;
}

// A hexadecimal constant is renamed to its decimal value; a quoted one is a
// string constant, anything else a number read with DecimalSeparator. The word
// is made in OwnedWords' arena; a number is read first, so that one the lexer
// cannot read makes no word.
void TStageCore::AddConstantToken(TExprCollection &tokens, std::string token) {
    if (token.front() == Parser.HexChar) {
        token.front() = '$';
        token = IntToText(HexTextToInt(token));
    }
    TExprWord *word = nullptr;
    if (token.front() == '\'')
        word = Parser.OwnedWords->Emplace<TStringConstant>(token);
    else
        word = Parser.OwnedWords->Emplace<TDoubleConstant>(
            token, ConstantValue(token, Parser.DecimalSeparator));
    tokens.Add(word);
    Trace({"nalezena konstanta ", token});
}

// A word of the table, or a new variable that the table keeps from now on; a
// parser that refuses unknown names raises at the token instead.
void TStageCore::AddNamedToken(TExprCollection &tokens, std::string_view token, TTextPlace place) {
    if (TExprWord *known = Parser.Words->Find(token)) {
        tokens.Add(known);
        CompilingUserWords = CompilingUserWords || IsUserWord(known);
        Trace({"nalezen vyraz ", token});
        return;
    }
    if (!Options.DeclareUnknownNames)
        RaiseAt(IsIdentifier(token) ? UnknownNameMessage(token)
                                    : "Unknown symbol '" + std::string(token) + "'",
                tokens, place);
    auto variable = std::make_unique<TGeneratedVariable>(token);
    Trace({"nalezena promenna ", token});
    tokens.Add(variable.get());
    if (Parser.Words->AddSorted(variable.get()))
        variable.release();
    else
        Retire(std::move(variable));
}

} // namespace exprparser
