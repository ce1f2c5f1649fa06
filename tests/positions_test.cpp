// Error positions: every error raised while compiling a formula carries the
// 1-based byte position of the token it is about and that token's text, through
// the lexer, the checks and rewrites, the tree builder and the checks of the
// complete tree; errors without a place carry 0 and "".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/ParseExpr.h"
#include "platform/Conversions.h"

#include "Separators.h"

using namespace exprparser;

namespace {

double FirstLength(const std::string &a, const std::string &) {
    return static_cast<double>(a.size());
}

// A parser of class P with the string function "f".
template <class P> TParserPtr<P> NewParser() {
    auto parser = P::Create(Defaults);
    parser->Words->AddSorted(
        new TSimpleStringFunction("f", "first length", FirstLength, nullptr, nullptr));
    return parser;
}

struct PositionCase {
    const char *Formula;
    const char *Message;
    int Position;
    const char *Token;
};

// Submits every formula to a new parser and checks message, position and token;
// the token is also the lower-cased text that stands at the position.
template <class P> void ExpectPositions(const std::vector<PositionCase> &cases) {
    for (const PositionCase &c : cases) {
        SCOPED_TRACE(c.Formula);
        auto parser = NewParser<P>();
        try {
            parser->SubmitExpression(c.Formula);
            ADD_FAILURE() << "no error";
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message, c.Message);
            EXPECT_EQ(e.Position, c.Position);
            EXPECT_EQ(e.Token, c.Token);
            if (e.Position > 0) {
                const std::string formula = c.Formula;
                const auto at = static_cast<std::size_t>(e.Position - 1);
                EXPECT_EQ(LowerAscii(formula.substr(at, e.Token.size())), e.Token);
            }
        }
    }
}

TEST(Positions, LexerConversions) {
    ExpectPositions<TExpressionParser>({
        {"1 + 1e5000", "'1e5000' is not a valid floating point value", 5, "1e5000"},
        {"a + 2 * $1.5 + c", "'$1.5' is not a valid integer value", 9, "$1.5"},
        {"x*y-1E400*z", "Floating point overflow", 5, "1e400"},
    });
}

TEST(Positions, ChecksAndRewrites) {
    ExpectPositions<TExpressionParser>({
        // Brackets: one without a partner, a surplus "(" at the last left open.
        {"(1 + (2", "Unequal brackets", 6, "("},
        {"(1)) + 2", "Unequal brackets", 4, ")"},
        // Neighbours: the word the message names, else the first of the pair.
        {"1 + 2 3", "2 two space limited variables/constants", 5, "2"},
        {"$FF 1", "255 two space limited variables/constants", 1, "$ff"},
        {"1 + X(1)", "x is an unknown function", 5, "x"},
        {"sin()", "Empty brackets ()", 4, "("},
        {"(1)(2)", "Missing operand between )(", 3, ")"},
        {"(1)2", "Missing operand between ) and constant/variable", 3, ")"},
        {"1 + pi(1)", "Missing operand between constant/variable and (", 5, "pi"},
        // The last "not" of a run that leaves no operand.
        {"1 + NOT not", "Missing operand after not", 9, "not"},
        // String comparisons and calls: the operator, or the function.
        {"'a' + 'b'", "+ is not a valid string operand", 5, "+"},
        {"f('a','b','c')", ", is not a valid string operand", 10, ","},
        {"f + 'a' = 'b'", "Incomplete call of string function f", 1, "f"},
    });
}

TEST(Positions, NestingLimitAtTheBracketTooDeep) {
    const std::string brackets(static_cast<std::size_t>(MaxNesting) + 1, '(');
    const std::string formula = "1+" + brackets + "1" + std::string(brackets.size(), ')');
    auto parser = NewParser<TExpressionParser>();
    try {
        parser->SubmitExpression(formula);
        ADD_FAILURE() << "no error";
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Position, 2 + MaxNesting + 1);
        EXPECT_EQ(e.Token, "(");
    }
}

TEST(Positions, TreeBuilder) {
    ExpectPositions<TExpressionParser>({
        // No operator or function heads an operand: its first token.
        {"1 + (random random)", "Syntax error in expression 1 + (random random)", 6, "random"},
        // A fused comparison stands at its first string.
        {"1 + ('A' = 'b' random)", "Syntax error in expression 1 + ('A' = 'b' random)", 6, "'a'"},
        // A group left empty by the rewrites: its opening bracket.
        {"1 + (not not)", "Syntax error in expression 1 + (not not)", 5, "("},
        // Calls: the function.
        {"2 * SIN x", "Missing ( after function sin", 5, "sin"},
        {"x sin(1)", "Missing operator before function sin", 3, "sin"},
        {"sin(1) random", "Missing operator after the arguments of sin", 1, "sin"},
        {"1 + max(1,,2)", "Empty argument in the call of max", 5, "max"},
        {"1 + max(1,2,3,4,5,6,7)", "Too many arguments for function max", 5, "max"},
    });
}

TEST(Positions, ChecksOfTheCompleteTree) {
    ExpectPositions<TExpressionParser>({
        // The word that lacks an argument; of several the first, and a run of
        // signs at its first sign.
        {"max(1) + 2", "Syntax error: function or operand has too few arguments", 1, "max"},
        {"2 * - -", "Syntax error: function or operand has too few arguments", 5, "-"},
        {"1*not, not 2", "Syntax error: function or operand has too few arguments", 2, "*"},
        {"x := ", "Syntax error: function or operand has too few arguments", 3, ":="},
        // By design: after an even run of "not" the sign is not rewritten, and
        // the two-operand "-" lacks its first operand; "(-1)" gives -1.
        {"(not not -1)", "Syntax error: function or operand has too few arguments", 10, "-"},
        // Surplus operands: the word that takes them.
        {"1 + sin(1, 2)", "Too many arguments for function sin", 5, "sin"},
        {"3!4", "Too many operands for operator !", 2, "!"},
        // Of two faults, the one nearer the root, though the other comes first.
        {"2*sin(1,2) + cos(3,4)", "Too many arguments for function cos", 14, "cos"},
        // The string, and the separator that would be run.
        {"max(1, 'ABC')", "The string 'abc' cannot be used as a number", 8, "'abc'"},
        {"1+,", "Syntax error in expression 1+,", 3, ","},
    });
}

// A long formula whose fault lies at its end, in a tree as deep as it is long;
// the parser then compiles a good formula from the same steps.
TEST(Positions, ChecksOfALongTree) {
    std::string formula = "1";
    for (int i = 0; i < 100000; ++i)
        formula += "+1";
    const auto place = static_cast<int>(formula.size()) + 4; // of "max", 1-based
    formula += " + max(1) * 2";
    auto parser = NewParser<TExpressionParser>();
    try {
        parser->SubmitExpression(formula);
        ADD_FAILURE() << "no error";
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Message, "Syntax error: function or operand has too few arguments");
        EXPECT_EQ(e.Position, place);
        EXPECT_EQ(e.Token, "max");
    }
    parser->SubmitExpression("2*3");
    EXPECT_EQ(parser->Evaluate(), 6.0);
}

TEST(Positions, CStyleNames) {
    ExpectPositions<TCStyleParser>({
        {"1 && ", "Syntax error: function or operand has too few arguments", 3, "&&"},
        {"2 == 3 4", "3 two space limited variables/constants", 6, "3"},
        {"x(1) % 2", "x is an unknown function", 1, "x"},
        {"1 != (2", "Unequal brackets", 6, "("},
        {"fact(1, 2) || 1", "Too many arguments for function fact", 1, "fact"},
    });
}

// Blanks and control characters the lexer trims from the front still count.
TEST(Positions, LeadingBlanksCount) {
    ExpectPositions<TExpressionParser>({
        {"  \t SIN x", "Missing ( after function sin", 5, "sin"},
        {"\n\n1 2", "1 two space limited variables/constants", 3, "1"},
    });
}

TEST(Positions, ErrorsWithoutAPlace) {
    ExpectPositions<TExpressionParser>({
        {"1/0", "Floating point division by zero", 0, ""}, // a fault of folding
        {"   ", "Syntax error in expression    ", 0, ""},  // no token at all
    });
    auto parser = NewParser<TExpressionParser>();
    try {
        parser->Variable("1x");
        ADD_FAILURE() << "no error";
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Position, 0);
        EXPECT_EQ(e.Token, "");
    }
}

// The places of a token list as the rewrites leave it: a run of signs or of
// "not" at its first word, a fused call at its function, a fused comparison at
// its first string, "^@" at its "^"; a vanished run of "not" leaves none.
TEST(Positions, PlacesSurviveTheRewrites) {
    auto parser = NewParser<TExpressionParser>();
    auto tokens =
        parser->Tokenize("  - - 2 * NOT not NOT x + F('A', 'b') - ('c' = 'd') ^ 2 * (not not 1)");
    parser->CheckAndRewrite(*tokens);
    struct Expected {
        std::string Name;
        int Position;
        std::string Token;
    };
    const std::vector<Expected> expected = {
        {"+@", 3, "-"}, {"2", 7, "2"},   {"*", 9, "*"},  {"not", 11, "not"}, {"x", 23, "x"},
        {"+", 25, "+"}, {"f", 27, "f"},  {"-", 39, "-"}, {"(", 41, "("},     {"=", 42, "'c'"},
        {")", 51, ")"}, {"^@", 53, "^"}, {"2", 55, "2"}, {"*", 57, "*"},     {"(", 59, "("},
        {"1", 68, "1"}, {")", 69, ")"},
    };
    ASSERT_EQ(tokens->Count(), static_cast<int>(expected.size()));
    ASSERT_EQ(tokens->Places.size(), expected.size());
    for (int i = 0; i < tokens->Count(); ++i) {
        const Expected &e = expected[static_cast<std::size_t>(i)];
        EXPECT_EQ(tokens->Items(i)->Name, e.Name) << i;
        EXPECT_EQ(tokens->Place(i).Position, e.Position) << i;
        EXPECT_EQ(tokens->TokenAt(tokens->Place(i)), e.Token) << i;
    }
}

// A token list built by hand has no places, and its errors none either.
TEST(Positions, ListWithoutPlaces) {
    auto parser = NewParser<TExpressionParser>();
    TExprCollection tokens(0);
    tokens.Add(parser->Words->Find("("));
    tokens.Add(parser->Words->Find("pi"));
    EXPECT_EQ(tokens.Place(0).Position, 0);
    try {
        parser->CheckAndRewrite(tokens);
        ADD_FAILURE() << "no error";
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Message, "Unequal brackets");
        EXPECT_EQ(e.Position, 0);
        EXPECT_EQ(e.Token, "");
    }
}

} // namespace
