// New definitions of the words an embedding program defines: every compiled
// formula that names one computes with the new definition from its next run,
// whether it was folded, cached, made current or held by a formula object, and
// the calls that would redefine another kind of word change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

const TRegionalSettings Defaults{'.', ','};

std::string ParserError(const std::function<void()> &call) {
    try {
        call();
    } catch (const EParserException &error) {
        return error.Message;
    }
    return "no error";
}

double Discount10(const double *a) {
    return a[0] - a[0] * a[1] / 100;
}
double Markup(const double *a) {
    return a[0] + a[0] * a[1] / 10;
}

// A folded formula (both arguments constant), one that reads a variable, and one
// that names no user word, each seen through every way of running it.
TEST(Redefine, FunctionReachesEveryWayOfRunning) {
    for (const TParserOptions &options : {TParserOptions(Defaults), TParserOptions::Embedded()}) {
        auto parser = TExpressionParser::Create(options);
        parser->Variable("x")->Value = 100;
        parser->DefineFunction("discount", 2, Discount10);
        TFormula folded = parser->Prepare("discount(100, 10)");
        TFormula variable = parser->Prepare("discount(x, 10) + 1");
        TFormula plain = parser->Prepare("2*x");
        parser->SubmitExpression("discount(100, 10)");
        ASSERT_EQ(parser->Evaluate(), 90);
        ASSERT_EQ(folded.Evaluate(), 90);
        ASSERT_EQ(variable.Evaluate(), 91);

        parser->RedefineFunction("DISCOUNT", 2, Markup);
        EXPECT_EQ(parser->Evaluate(), 200) << "the current entry";
        EXPECT_EQ(folded.Evaluate(), 200) << "a live formula";
        EXPECT_EQ(variable.Evaluate(), 201);
        EXPECT_EQ(plain.Evaluate(), 200);
        EXPECT_EQ(parser->Prepare("discount(100, 10)").Evaluate(), 200) << "prepared again";
        parser->SubmitExpression("discount(100, 10)");
        EXPECT_EQ(parser->RunList(parser->FirstRec), 200) << "submitted again";
        EXPECT_EQ(folded.ReadVariables(), std::vector<std::string>{});
        EXPECT_EQ(variable.ReadVariables(), std::vector<std::string>{"x"});
    }
}

// The brief's own case: a body replaced while a folded text sits in the cache.
TEST(Redefine, FoldedCachedTextIsCompiledAgain) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->DefineFunction("discount", 2, Discount10);
    const int index = parser->SubmitExpression("discount(100, 10)");
    ASSERT_EQ(parser->Evaluate(), 90);
    parser->RedefineFunction("discount", 2, [](const double *a) { return a[0] * 2 + a[1]; });
    EXPECT_EQ(parser->SubmitExpression("discount(100, 10)"), index) << "the same entry";
    EXPECT_EQ(parser->Evaluate(), 210);
    EXPECT_EQ(parser->Texts->Count(), 1);
}

// A formula takes the new list once, also when many formulas and redefinitions
// interleave, and a volatile body that becomes pure is folded from then on.
TEST(Redefine, FormulasFollowRepeatedRedefinitions) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    int calls = 0;
    parser->DefineFunction(
        "f", 1, [&](const double *a) { return ++calls, a[0]; }, true);
    TFormula first = parser->Prepare("f(1) + 1");
    TFormula second = parser->Prepare("f(1) + 1");
    EXPECT_EQ(first.Evaluate(), 2);
    for (int k = 2; k <= 4; ++k) {
        parser->RedefineFunction("f", 1, [k](const double *a) { return a[0] * k; });
        EXPECT_EQ(second.Evaluate(), k + 1);
        EXPECT_EQ(first.Evaluate(), k + 1);
    }
    EXPECT_EQ(calls, 1);
}

TEST(Redefine, ConstantSeenByFoldedFormulas) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    parser->DefineConstant("rate", 0.5);
    TFormula folded = parser->Prepare("rate * 4");
    parser->SubmitExpression("rate * 4");
    ASSERT_EQ(folded.Evaluate(), 2);
    parser->RedefineConstant("Rate", 0.25);
    EXPECT_EQ(folded.Evaluate(), 1);
    EXPECT_EQ(parser->Evaluate(), 1);
    EXPECT_EQ(parser->Prepare("rate").Evaluate(), 0.25);
}

// A text prepared after a renewal, with no list at FirstRec, leaves none there.
TEST(Redefine, PrepareAfterRenewalKeepsFirstRec) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    parser->DefineConstant("c", 1);
    TFormula formula = parser->Prepare("c + 1");
    parser->RedefineConstant("c", 2);
    EXPECT_EQ(formula.Evaluate(), 3);
    ASSERT_EQ(parser->FirstRec, nullptr);
    EXPECT_EQ(parser->Prepare("c + 2").Evaluate(), 4);
    EXPECT_EQ(parser->FirstRec, nullptr);
}

// A redefinition of a name not yet known defines it.
TEST(Redefine, NewNameIsDefined) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    parser->RedefineConstant("k", 3);
    parser->RedefineFunction("g", 1, [](const double *a) { return a[0] + 1; });
    EXPECT_EQ(parser->Prepare("g(k)").Evaluate(), 4);
}

// A new body that faults while its formula is folded again raises there, and
// the formula raises again at each run until a body computes.
TEST(Redefine, FailedRecompilationLeavesNoOldValue) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    parser->DefineFunction("f", 1, [](const double *a) { return a[0]; });
    TFormula formula = parser->Prepare("f(2)");
    ASSERT_EQ(formula.Evaluate(), 2);
    parser->RedefineFunction("f", 1,
                             [](const double *) -> double { throw EParserException("no value"); });
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(ParserError([&] { formula.Evaluate(); }), "no value");
    parser->RedefineFunction("f", 1, [](const double *a) { return a[0] * 3; });
    EXPECT_EQ(formula.Evaluate(), 6);
}

TEST(Redefine, RefusalsChangeNothing) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    parser->DefineFunction("f", 2, Discount10);
    parser->DefineConstant("c", 7);
    parser->Variable("x")->Value = 0;
    const auto body = [](const double *) { return 0.0; };
    const struct {
        std::function<void()> Call;
        std::string Message;
    } cases[] = {
        {[&] { parser->RedefineFunction("sin", 1, body); },
         "sin is a built-in word and cannot be redefined"},
        {[&] { parser->RedefineConstant("pi", 3); },
         "pi is a built-in word and cannot be redefined"},
        {[&] { parser->RedefineFunction("x", 1, body); }, "x is a variable, not a function"},
        {[&] { parser->RedefineConstant("x", 1); }, "x is a variable, not a constant"},
        {[&] { parser->RedefineFunction("c", 1, body); },
         "c is not a function; it cannot change its kind"},
        {[&] { parser->RedefineConstant("f", 1); },
         "f is not a constant; it cannot change its kind"},
        {[&] { parser->RedefineFunction("f", 1, body); },
         "Function f takes 2 arguments; a new definition cannot change that"},
        {[&] { parser->RedefineFunction("f", 2, nullptr); }, "Function f has no body"},
        {[&] { parser->RedefineFunction("f", 9, body); },
         "Function f cannot take 9 arguments (0 to 6)"},
        {[&] { parser->RedefineFunction("1f", 1, body); }, "'1f' is not a word name"},
        {[&] { parser->DefineFunction("f", 2, body); }, "f is already a word"},
    };
    TFormula formula = parser->Prepare("f(100, 10) + c + x*0");
    for (const auto &c : cases) {
        EXPECT_EQ(ParserError(c.Call), c.Message);
        EXPECT_EQ(formula.Evaluate(), 97) << c.Message;
    }
}

// A function body may not redefine a word of its parser while it runs.
TEST(Redefine, RefusedFromInsideABody) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    std::string message;
    parser->DefineFunction(
        "f", 0,
        [&](const double *) {
            message = ParserError([&] { parser->RedefineConstant("c", 2); });
            return 1.0;
        },
        true);
    parser->DefineConstant("c", 1);
    EXPECT_EQ(parser->Prepare("f + c").Evaluate(), 2);
    EXPECT_EQ(message, "The parser is busy: RedefineConstant called from inside a function body");
}

// The list of a direct call of Compile has no text to compile again from: a
// redefinition frees it when it names the word.
TEST(Redefine, DirectCompileListIsFreed) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    parser->DefineConstant("c", 1);
    parser->Compile("c + 1");
    ASSERT_NE(parser->FirstRec, nullptr);
    parser->RedefineConstant("c", 2);
    EXPECT_EQ(parser->FirstRec, nullptr);
    parser->Compile("2 + 1");
    TExpressionRec *kept = parser->FirstRec;
    parser->RedefineConstant("c", 3);
    EXPECT_EQ(parser->FirstRec, kept);
}

} // namespace
