// The tree builder: tree shapes by priority, grouping and argument lists, the
// stripping of outer brackets, the search for the next head, and the formulas it
// rejects with their messages.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_internal.h"

#include "Separators.h"

using namespace exprparser;

namespace {

// A tree as text: a value word by its name, any other step as its word's name
// with the children of its slots in brackets ("_" for an empty slot below the
// word's argument count; surplus filled slots are shown too).
std::string Shape(const TExpressionRec *step) {
    if (step == nullptr)
        return "_";
    std::string text = step->Word->Name;
    if (IsValueWord(step->Word))
        return text; // slot 0 holds the value's address
    int slots = step->Word->ArgumentCount();
    for (int i = 0; i < MaxArgs; ++i)
        if (ChildOf(step, i) != nullptr && i + 1 > slots)
            slots = i + 1;
    if (slots == 0)
        return text;
    text += "(";
    for (int i = 0; i < slots; ++i)
        text += (i > 0 ? ", " : "") + Shape(ChildOf(step, i));
    return text + ")";
}

// Tokenizes, rewrites and builds text; gives the shape of the tree and frees it.
std::string BuildShape(TCustomExpressionParser &parser, const std::string &text) {
    auto tokens = parser.Tokenize(text);
    parser.CheckAndRewrite(*tokens);
    TExpressionRec *root = parser.BuildTree(tokens);
    EXPECT_EQ(tokens, nullptr);
    std::string shape = Shape(root);
    parser.DisposeTree(root);
    return shape;
}

struct ShapeCase {
    const char *Formula;
    const char *Tree;
    std::optional<double> Value;
};

const ShapeCase WorkedExamples[] = {
    {"1-2-3", "-(-(1, 2), 3)", -4.0},
    {"2*3+4", "+(*(2, 3), 4)", 10.0},
    {"2+3*4", "+(2, *(3, 4))", 14.0},
    {"-2^2", "^@(-@(2), 2)", 4.0},
    {"2^-2", "^(2, -@(2))", 0.25},
    {"sin(x)*2", "*(sin(x), 2)", std::nullopt},
    {"3!", "!(3)", 6.0},
    {"-3!", "!(-@(3))", std::nullopt},
    {"2*3!", "*(2, !(3))", 12.0},
    {"not 1 and 0", "and(not(1), 0)", 0.0},
    {"max(1, 2+3)", "max(1, +(2, 3))", 5.0},
    {"((1+2))*3", "*(+(1, 2), 3)", 9.0},
    {"x := 1 + 2", ":=(x, +(1, 2))", 3.0},
    {"1 < 2 = 1", "=(<(1, 2), 1)", 1.0},
    {"max(1,2)+3", "+(max(1, 2), 3)", 5.0},
    {"1 = 1 and 0", "and(=(1, 1), 0)", 0.0},
    {"(1)", "1", 1.0},
    {"((x))", "x", std::nullopt},
    {"if(1 < 2, 3, 4) * 2", "*(if(<(1, 2), 3, 4), 2)", 6.0},
    {"2 ^ 3 ^ 2", "^@(^@(2, 3), 2)", 64.0},
    {"x := y := 2", ":=(:=(x, y), 2)", std::nullopt},
    {"-(1+2)*3", "*(-@(+(1, 2)), 3)", -9.0},
    {"(1)+(2)", "+(1, 2)", 3.0},
    {"1 + f('a')", "+(1, f)", 2.0},
};

double FirstLength(const std::string &a, const std::string &) {
    return static_cast<double>(a.size());
}

TParserPtr<TExpressionParser> NewParser() {
    auto parser = TExpressionParser::Create(Defaults);
    parser->Words->AddSorted(
        new TSimpleStringFunction("f", "first length", FirstLength, nullptr, nullptr));
    return parser;
}

TEST(Tree, WorkedExamplesShapeAndValue) {
    for (const auto &c : WorkedExamples) {
        auto parser = NewParser();
        EXPECT_EQ(BuildShape(*parser, c.Formula), c.Tree) << c.Formula;
        if (!c.Value)
            continue;
        parser->SubmitExpression(c.Formula);
        EXPECT_EQ(parser->RunList(parser->FirstRec), *c.Value) << c.Formula;
    }
}

// Shapes that the builder makes but the compiler then rejects.
TEST(Tree, IncompleteAndSurplusShapes) {
    const ShapeCase cases[] = {
        {"sin", "sin(_)", std::nullopt},
        {"1 +", "+(1, _)", std::nullopt},
        {"* 2", "*(2, _)", std::nullopt},
        {"max(1)", "max(1, _)", std::nullopt},
        {"max(1, not not 0)", "max(1, not(not(_), 0))", std::nullopt},
        {"sin(1, 2)", "sin(1, 2)", std::nullopt},
        {"3!4", "!(3, 4)", std::nullopt},
        {"not not -1", "-(1, _)", std::nullopt},
    };
    auto parser = NewParser();
    for (const auto &c : cases)
        EXPECT_EQ(BuildShape(*parser, c.Formula), c.Tree) << c.Formula;
}

TEST(Tree, ValueLeafHoldsTheValueAddress) {
    auto parser = NewParser();
    auto tokens = parser->Tokenize("((x))");
    parser->CheckAndRewrite(*tokens);
    TExpressionRec *leaf = parser->BuildTree(tokens);
    auto *x = dynamic_cast<TGeneratedVariable *>(parser->Words->Find("x"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(leaf->Word, x);
    EXPECT_EQ(leaf->Routine, &CopyValue);
    EXPECT_EQ(leaf->ArgPtrs[0], &x->Value);
    EXPECT_EQ(leaf->NextRec, nullptr);
    parser->DisposeTree(leaf);
}

// The names of a token list.
std::vector<std::string> NamesOf(const TExprCollection &tokens) {
    std::vector<std::string> names;
    for (int i = 0; i < tokens.Count(); ++i)
        names.push_back(tokens.Items(i)->Name);
    return names;
}

TEST(Tree, StripOuterBrackets) {
    const struct {
        const char *Formula;
        std::vector<std::string> Stripped;
    } cases[] = {
        {"((1+2))", {"1", "+", "2"}},
        {"(1)+(2)", {"(", "1", ")", "+", "(", "2", ")"}},
        {"((1)+(2))", {"(", "1", ")", "+", "(", "2", ")"}},
        {"(((x)))", {"x"}},
        {"()", {}},
        {"1", {"1"}},
    };
    auto parser = NewParser();
    for (const auto &c : cases) {
        auto tokens = parser->Tokenize(c.Formula);
        StripOuterBrackets(*tokens);
        EXPECT_EQ(NamesOf(*tokens), c.Stripped) << c.Formula;
    }
}

TEST(Tree, NextOperatorIndex) {
    const struct {
        const char *Formula;
        int Start;
        int Index;
    } cases[] = {
        {"(1+2)*3", 0, 5},  // the bracketed "+" is stepped over
        {"1)+2", 0, 2},     // a head after an unmatched ")" is found too
        {"1+2", 2, 3},      // none: Count
        {"random", 0, 1},   // a word without arguments is no head
        {"sin(1)+2", 0, 0}, // a function is a head
        {"sin(1)+2", 1, 4},
    };
    auto parser = NewParser();
    for (const auto &c : cases) {
        auto tokens = parser->Tokenize(c.Formula);
        EXPECT_EQ(NextOperatorIndex(*tokens, c.Start), c.Index) << c.Formula << " from " << c.Start;
    }
}

struct ErrorCase {
    const char *Formula;
    const char *Message;
};

// Submitted through the cache, so that the syntax error names the text as
// submitted.
TEST(Tree, RejectedFormulas) {
    const ErrorCase cases[] = {
        {"random random", "Syntax error in expression random random"},
        {"RANDOM random", "Syntax error in expression RANDOM random"},
        {"pi random", "Syntax error in expression pi random"},
        {"f('a') f('b')", "Syntax error in expression f('a') f('b')"},
        {"f('a', 1)", "Syntax error in expression f('a', 1)"},
        {",", "Syntax error in expression ,"},
        {"(,)", "Syntax error in expression (,)"},
        {"(not not)", "Syntax error in expression (not not)"},
        {"1+,", "Syntax error in expression 1+,"},
        // A separator leaf in a slot that is never run is no error of its own: the
        // formula fails where an argument is missing.
        {"1*not, not 2", "Syntax error: function or operand has too few arguments"},
        {"12 *NOT, NOT X MOD 7", "Syntax error: function or operand has too few arguments"},
        // Calls without a usable argument list.
        {"sin x", "Missing ( after function sin"},
        {"sin + 1", "Missing ( after function sin"},
        {"x sin", "Missing operator before function sin"},
        {"max(1,)", "Empty argument in the call of max"},
        {"max(,1)", "Empty argument in the call of max"},
        {"max(1,,2)", "Empty argument in the call of max"},
        {"max(1,2,3,4,5,6,7)", "Too many arguments for function max"},
        // Tokens that the call would drop.
        {"3 sin(0)", "Missing operator before function sin"},
        {"2 + 3 max(1,2)", "Missing operator before function max"},
        {"max(1,2) sin(3)", "Missing operator before function sin"},
        {"(1) sin(2)", "Missing operator before function sin"},
        {"sin(1) random + 1", "Missing operator after the arguments of sin"},
        {"sin(1) random", "Missing operator after the arguments of sin"},
    };
    for (const auto &c : cases) {
        auto parser = NewParser();
        try {
            parser->SubmitExpression(c.Formula);
            ADD_FAILURE() << c.Formula << ": no error";
        } catch (const EParserException &e) {
            EXPECT_EQ(e.Message, c.Message) << c.Formula;
        } catch (const std::exception &e) {
            ADD_FAILURE() << c.Formula << ": wrong class, " << e.what();
        }
    }
}

// The builder frees its list and clears the reference also when it fails.
TEST(Tree, FailingBuildFreesTheList) {
    auto parser = NewParser();
    parser->SubmitExpression("1");
    auto tokens = parser->Tokenize("1 + max(2, 3) sin(1)");
    parser->CheckAndRewrite(*tokens);
    EXPECT_THROW(parser->BuildTree(tokens), EParserException);
    EXPECT_EQ(tokens, nullptr);
}

} // namespace
