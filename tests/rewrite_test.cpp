// Token checks and rewrites: unary signs, runs of "not", integer powers, string
// calls and comparisons, the neighbour checks with their messages, and the cases
// that would otherwise read past the end of the token list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/ParseExpr.h"

#include "Separators.h"

using namespace exprparser;

namespace {

using Names = std::vector<std::string>;

double FirstLength(const std::string &a, const std::string &) {
    return static_cast<double>(a.size());
}

// A parser with the built-in words and the string function "f".
TParserPtr<TExpressionParser> NewParser(TRegionalSettings settings = Defaults) {
    auto parser = TExpressionParser::Create(settings);
    parser->Words->AddSorted(
        new TSimpleStringFunction("f", "first length", FirstLength, nullptr, nullptr));
    return parser;
}

// Tokenizes and rewrites text; the token names that remain.
Names Rewrite(TCustomExpressionParser &parser, const std::string &text) {
    auto tokens = parser.Tokenize(text);
    parser.CheckAndRewrite(*tokens);
    Names names;
    for (int i = 0; i < tokens->Count(); ++i)
        names.push_back(tokens->Items(i)->Name);
    return names;
}

bool Owns(const TCustomExpressionParser &parser, const void *word) {
    for (int i = 0; i < parser.OwnedWords->Count(); ++i)
        if (parser.OwnedWords->Get(i) == word)
            return true;
    return false;
}

struct RewriteCase {
    const char *Formula;
    Names Tokens;
};

const RewriteCase RewriteCases[] = {
    // Unary signs: a run in an operand position becomes one word.
    {"-2", {"-@", "2"}},
    {"- - 2", {"+@", "2"}},
    {"- - -2", {"-@", "2"}},
    {"+-+2", {"-@", "2"}},
    {"+2", {"+@", "2"}},
    {"2 - -3", {"2", "-", "-@", "3"}},
    {"2*-3", {"2", "*", "-@", "3"}},
    {"(-3)", {"(", "-@", "3", ")"}},
    {"max(1, -2)", {"max", "(", "1", ",", "-@", "2", ")"}},
    {"x := -1", {"x", ":=", "-@", "1"}},
    // After a one-argument operator or a function name a sign stays binary.
    {"3! - 1", {"3", "!", "-", "1"}},
    {"not -1", {"not", "-", "1"}},
    {"sin -1", {"sin", "-", "1"}},
    {"1--2", {"1", "--", "2"}},
    // Runs of "not".
    {"not not x", {"x"}},
    {"not not not x", {"not", "x"}},
    {"1 and not not 0", {"1", "and", "0"}},
    {"(not not 1)", {"(", "1", ")"}},
    {"(not not)", {"(", ")"}}, // the bracket check ran before the run was removed
    {"max(1, not not 0)", {"max", "(", "1", ",", "not", "not", "0", ")"}},
    // The token after an even run is not looked at as a sign any more: the "-"
    // stays the two-operand operator, by design, and the tree lacks its operand.
    {"not not -1", {"-", "1"}},
    {"(not not -1)", {"(", "-", "1", ")"}},
    // Integer powers.
    {"2^3", {"2", "^@", "3"}},
    {"2^1e3", {"2", "^@", "1e3"}},
    {"2^1e-3", {"2", "^@", "1e-3"}},
    {"2^$ff", {"2", "^@", "255"}},
    {"2^3.0", {"2", "^", "3.0"}},
    {"2^x", {"2", "^", "x"}},
    {"2^pi", {"2", "^", "pi"}},
    {"2^(3)", {"2", "^", "(", "3", ")"}},
    {"2^-3", {"2", "^", "-@", "3"}},
    // String comparisons and string calls become one word each.
    {"'a' = 'b'", {"="}},
    {"'a' <= 'b'", {"<="}},
    {"'b' in 'a,b'", {"in"}},
    {"'a' = 'b' = 'c'", {"'a'", "=", "="}},
    {"f('a')", {"f"}},
    {"f('a','b')", {"f"}},
    {"f('a' = 'b')", {"f"}},
    {"f('a', 1)", {"f", "1", ")"}},
    {"1 + f('a') * 2", {"1", "+", "f", "*", "2"}},
    {"'abc'", {"'abc'"}},
};

TEST(Rewrite, TokenListsAfterRewriting) {
    auto parser = NewParser();
    for (const auto &c : RewriteCases)
        EXPECT_EQ(Rewrite(*parser, c.Formula), c.Tokens) << c.Formula;
}

TEST(Rewrite, LogsOneLine) {
    auto parser = NewParser();
    auto tokens = parser->Tokenize("1+2");
    const int before = parser->Log->Count();
    parser->CheckAndRewrite(*tokens);
    ASSERT_EQ(parser->Log->Count(), before + 1);
    EXPECT_EQ(parser->Log->Get(before), "testuji seznam funkci");
}

TEST(Rewrite, FusedWordsCarryTheirStrings) {
    auto parser = NewParser();
    auto tokens = parser->Tokenize("f('a' = 'b') + ('c' in 'c,d')");
    parser->CheckAndRewrite(*tokens);
    ASSERT_EQ(tokens->Count(), 5);

    auto *call = dynamic_cast<TSimpleStringFunction *>(tokens->Items(0));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->FirstArg->Name, "'a'");
    ASSERT_NE(call->SecondArg, nullptr);
    EXPECT_EQ(call->SecondArg->Name, "'b'");
    EXPECT_EQ(call->StringRoutine, &FirstLength);

    auto *in = dynamic_cast<TLogicalStringOper *>(tokens->Items(3));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Kind(), TWordKind::wkBoolean);
    EXPECT_EQ(in->FirstArg->Name, "'c'");
    EXPECT_EQ(in->SecondArg->Name, "'c,d'");
    // Both fused words are kept by the parser.
    EXPECT_TRUE(Owns(*parser, call));
    EXPECT_TRUE(Owns(*parser, in));
}

TEST(Rewrite, CommaDecimalSeparatorKeepsPowerBeforeFraction) {
    auto parser = NewParser({',', ';'});
    EXPECT_EQ(Rewrite(*parser, "2^3,5"), (Names{"2", "^", "3,5"}));
    EXPECT_EQ(Rewrite(*parser, "2^3"), (Names{"2", "^@", "3"}));
}

// Without "-@" or "^@" in the table the first sign, or "^", stays in place; the
// rest of the sign run is removed all the same.
TEST(Rewrite, MissingUnaryWordsLeaveTheOperator) {
    auto parser = NewParser();
    for (const char *name : {"-@", "^@"}) {
        int index = -1;
        ASSERT_NE(parser->Words->Find(name, &index), nullptr);
        parser->Words->DeleteAndFree(index);
    }
    EXPECT_EQ(Rewrite(*parser, "- - -2"), (Names{"-", "2"}));
    EXPECT_EQ(Rewrite(*parser, "- -2"), (Names{"+@", "2"}));
    EXPECT_EQ(Rewrite(*parser, "2^3"), (Names{"2", "^", "3"}));
}

struct ErrorCase {
    const char *Formula;
    const char *Message;
};

const ErrorCase ErrorCases[] = {
    {"(1", "Unequal brackets"},
    {"1 2 (", "Unequal brackets"}, // balance is tested before anything else
    {")+(", "Empty brackets ()"},
    {"1 2", "1 two space limited variables/constants"},
    {"x y", "x two space limited variables/constants"},
    {"'a' 'b'", "'a' two space limited variables/constants"},
    {"x y(1)", "x two space limited variables/constants"}, // the first position wins
    {"x(1)", "x is an unknown function"},
    {"2(1)", "Missing operand between constant/variable and ("},
    {"pi(1)", "Missing operand between constant/variable and ("},
    {"sin()", "Empty brackets ()"},
    {"(", "Unequal brackets"},
    {"1+(", "Unequal brackets"},
    {"(1)(2)", "Missing operand between )("},
    {"(1)2", "Missing operand between ) and constant/variable"},
    {"(1)2 3", "Missing operand between ) and constant/variable"},
    {"'a' + 'b'", "+ is not a valid string operand"},
    {"'a' <> 'b'", "<> is not a valid string operand"},
    {"f('a','b','c')", ", is not a valid string operand"},
    // An even run of "not" that ends the list leaves nothing to check.
    {"1 + not not", "Missing operand after not"},
    {"not not", "Missing operand after not"},
    // A call pattern whose closing tokens lie past the end of the list.
    {"f + 'a' = 'b'", "Incomplete call of string function f"},
};

TEST(Rewrite, RejectedTokenLists) {
    auto parser = NewParser();
    for (const auto &c : ErrorCases) {
        try {
            Rewrite(*parser, c.Formula);
            ADD_FAILURE() << c.Formula << ": no error";
        } catch (const EParserException &e) {
            EXPECT_EQ(e.Message, c.Message) << c.Formula;
        } catch (const std::exception &e) {
            ADD_FAILURE() << c.Formula << ": wrong class, " << e.what();
        }
    }
}

TEST(Rewrite, NestingLimit) {
    auto parser = NewParser();
    const auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '(') + "1" +
               std::string(static_cast<std::size_t>(levels), ')');
    };
    EXPECT_EQ(Rewrite(*parser, nested(MaxNesting)).size(), 2u * MaxNesting + 1);
    EXPECT_EQ(Rewrite(*parser, "(1)+" + nested(MaxNesting)).size(), 2u * MaxNesting + 5);
    try {
        Rewrite(*parser, nested(MaxNesting + 1));
        ADD_FAILURE() << "no error";
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Message, "Expression nested too deeply (more than 1000 levels)");
    }
}

} // namespace
