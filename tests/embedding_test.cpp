// The embedding interface: silent evaluation of the current compiled formula and
// variables read and set by name. Evaluate must agree with RunList in every
// respect but the log: the value (bit for bit), the exception and its message,
// and what assignments and increments write.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_routines.h"
#include "platform/ScopeExit.h"

#include "FormulaMaker.h"
#include "SameRuns.h"
#include "Separators.h"

using namespace exprparser;

namespace {

// Evaluate against RunList on the current list: Evaluate writes no log line.
void ExpectSameAsRunList(TExpressionParser &parser, const std::string &formula,
                         const std::vector<double> &xs) {
    ExpectSameRuns(
        parser, xs, [&] { return parser.RunList(parser.FirstRec); },
        [&] {
            const int lines = parser.Log->Count();
            const TScopeExit noLine([&] { EXPECT_EQ(parser.Log->Count(), lines) << formula; });
            return parser.Evaluate();
        },
        formula);
}

const std::vector<double> Inputs = {0,
                                    -0.0,
                                    1,
                                    -1,
                                    2.5,
                                    -3.75,
                                    1e300,
                                    1e-300,
                                    1e19,
                                    -1e19,
                                    1e-320,
                                    4.9e-324,
                                    170.5,
                                    0.5,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::signaling_NaN()};

TEST(EvaluateTest, AgreesWithRunListOnHandPickedFormulas) {
    const char *const formulas[] = {
        "x*x + 2*x + 1",
        "sin(x)*cos(x) + sqrt(abs(x))",
        "(x+1)*(x-1)/(x*x+1)",
        "1/x",
        "x/0",
        "0/x",
        "ln(x)",
        "sqrt(x)",
        "x*1e300*1e10",
        "-x*1e308*10",
        "exp(x)",
        "x^x",
        "x^0.5",
        "x div 2",
        "x mod x",
        "round(x)",
        "tan(x)",
        "arctanh(x)",
        "max(x, y)",
        "y + x",
        "x > 1",
        "if(x > 0, 1/x, ln(x))",
        "not x",
        "x!",
        "x% + x",
        "z := x*2",
        "z := 1/x",
        "x++",
        // stores that read a fault where they write, which their values do not show
        "x := 3",
        "(z := x) + (x := 2) + x",
        "(x*1e308*10) := 2",
        "(x + y) := 4",
        "random + x",
        "5",
        "x",
        "pi*x",
        "intpower(x, -3)",
        "logn(x, 8)",
        "x and 3",
        "-x",
        "(x+1+2+3+4+5+6+7+8+9)*2-x/3",
        "sinh(x) + cosh(x) - tanh(x)",
        // an overflow or a division by zero hidden by a later division
        "1/(x*1e300*1e300)",
        "x/(x/0)",
        "1 - 1/(-x*1e308*10)",
        // a fault that a call's value would hide: an infinity or a NaN before it
        // that it makes a number of, or a fault of its own that gives a number
        "sin(x*1e308*10)",
        "cos(x*1e300*1e300) + 1",
        "(x*1e308*10) > 1",
        "max(x*1e308*10, 1)",
        "x^-2",
        "x^-3 + 1",
        "intpower(x, -2)",
        "x = -x",
        "intpower(2, x*1e300)",
        "not (x*1e300)",
        "if(x*1e300, 1, 2)",
        "round(x*1e300) + 1",
        "abs(x*1e308*10) < 1",
        "logn(x, 8) + logn(8, x)",
    };
    for (TNumbers numbers : {TNumbers::Extended, TNumbers::Double}) {
        SCOPED_TRACE(numbers == TNumbers::Double ? "double" : "extended");
        TParserOptions options(Defaults);
        options.Numbers = numbers;
        auto parser = TExpressionParser::Create(options);
        for (const char *formula : formulas) {
            parser->SubmitExpression(formula);
            ExpectSameAsRunList(*parser, formula, Inputs);
        }
    }
}

// In both operator sets: the maker takes the words of the set the parser has.
TEST(EvaluateTest, AgreesWithRunListOnRandomFormulas) {
    for (bool cstyle : {false, true}) {
        SCOPED_TRACE(cstyle ? "C-style names" : "standard names");
        auto parser = TCStyleParser::Create(Defaults);
        parser->SetCStyle(cstyle);
        FormulaMaker maker(20261216, *parser);
        const int compiled =
            ForEachCompiled(*parser, maker, 1500, [&](const std::string &formula, int i) {
                ExpectSameAsRunList(*parser, formula, Inputs);
                if (i % 200 == 199)
                    parser->DiscardCompiled();
            });
        EXPECT_GT(compiled, 1000);
    }
}

// A fault flag left set by foreign code does not make a sound run fail, and a
// faulting run leaves no flag behind to spoil the next one.
TEST(EvaluateTest, FaultFlagsDoNotLeakBetweenRuns) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("x*x + 1");
    parser->SetVariable("x", 3);
    std::feraiseexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    EXPECT_EQ(parser->Evaluate(), 10);
    EXPECT_EQ(parser->Evaluate(), 10);

    parser->SubmitExpression("1/(x-3)");
    EXPECT_THROW(parser->Evaluate(), EZeroDivide);
    parser->SetVariable("x", 5);
    EXPECT_EQ(parser->Evaluate(), 0.5);
}

// Assignments and increments write once per run, also when a later step faults.
TEST(EvaluateTest, SideEffectsHappenOncePerRun) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SetVariable("x", 1);
    parser->SubmitExpression("x++");
    EXPECT_EQ(parser->Evaluate(), 2);
    EXPECT_EQ(parser->Evaluate(), 3);
    EXPECT_EQ(parser->GetVariable("x"), 3);

    parser->SubmitExpression("(x++)/0");
    EXPECT_THROW(parser->Evaluate(), EZeroDivide);
    EXPECT_EQ(parser->GetVariable("x"), 4);
}

// The prepared run follows whatever becomes current: another formula, a cache
// hit, a redirected word, or nothing at all.
TEST(EvaluateTest, FollowsTheCurrentList) {
    auto parser = TCStyleParser::Create(Defaults);
    parser->SetVariable("x", 6);
    parser->SubmitExpression("x*2");
    EXPECT_EQ(parser->Evaluate(), 12);
    parser->SubmitExpression("x - 1");
    EXPECT_EQ(parser->Evaluate(), 5);
    parser->SubmitExpression("X*2");
    EXPECT_EQ(parser->Evaluate(), 12);

    parser->SubmitExpression("x + w");
    parser->ReplaceWord("w", std::make_unique<TDoubleConstant>("w", 0.25));
    EXPECT_EQ(parser->Evaluate(), 6.25);

    parser->SubmitExpression("x % 4"); // the C-style remainder
    EXPECT_EQ(parser->Evaluate(), 2);
    parser->SetCStyle(false);
    EXPECT_EQ(parser->Evaluate(), 2);

    parser->DiscardCompiled();
    EXPECT_THROW(parser->Evaluate(), EParserException);
}

// Evaluate runs the entry GetCurrentText names: after a failed submission the
// formula before it, and nothing when there is no current entry.
TEST(EvaluateTest, RunsTheCurrentEntry) {
    auto parser = TExpressionParser::Create(Defaults);
    const auto noFormula = [&parser] {
        try {
            parser->Evaluate();
            return std::string("no error");
        } catch (const EParserException &error) {
            return error.Message;
        }
    };
    EXPECT_EQ(noFormula(), "No formula to evaluate") << "a new parser";
    parser->SubmitExpression("1+1");
    EXPECT_THROW(parser->SubmitExpression("(1"), EParserException);
    EXPECT_EQ(parser->Evaluate(), 2);
    parser->SetVariable("x", 3);
    parser->SubmitExpression("x*x");
    EXPECT_THROW(parser->SubmitExpression("1/0"), EZeroDivide);
    EXPECT_EQ(parser->Evaluate(), 9);
    parser->SubmitExpression("");
    EXPECT_EQ(noFormula(), "No formula to evaluate") << "after an empty text";
    parser->SubmitExpression("1+1"); // a cache hit makes it current again
    EXPECT_EQ(parser->Evaluate(), 2);
}

// A string constant compiled on its own has no number: running it is an error,
// for the logged run as for the silent one.
TEST(EvaluateTest, StringConstantAloneIsNoNumber) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("'abc'");
    for (const auto &run :
         {std::function<double()>([&] { return parser->Evaluate(); }),
          std::function<double()>([&] { return parser->RunList(parser->FirstRec); })}) {
        const Outcome outcome = Observe(run);
        EXPECT_EQ(outcome.Error, std::string(typeid(EParserException).name()) +
                                     ": The string 'abc' cannot be used as a number at 0 ''");
    }
    parser->SubmitExpression("2");
    EXPECT_EQ(parser->Evaluate(), 2);
}

TEST(VariableTest, NamesAreFoundOrMadeWithoutLogging) {
    auto parser = TExpressionParser::Create(Defaults);
    const int lines = parser->Log->Count();
    EXPECT_EQ(std::bit_cast<uint64_t>(parser->GetVariable("Speed")), 0xFFF8000000000000u);
    parser->SetVariable("SPEED", 2.5);
    EXPECT_EQ(parser->GetVariable("speed"), 2.5);
    EXPECT_EQ(parser->Variable("speed"), parser->Variable("Speed"));
    EXPECT_EQ(parser->Log->Count(), lines);

    parser->SubmitExpression("speed*2");
    EXPECT_EQ(parser->Evaluate(), 5);
    parser->Variable("speed")->Value = 4;
    EXPECT_EQ(parser->Evaluate(), 8);

    // A variable the lexer made is the same word.
    parser->SubmitExpression("_t1 + 1");
    parser->SetVariable("_t1", 1);
    EXPECT_EQ(parser->Evaluate(), 2);
}

TEST(VariableTest, WordsThatAreNotVariablesAreRefused) {
    auto parser = TExpressionParser::Create(Defaults);
    const struct {
        const char *Name;
        const char *Message;
    } cases[] = {
        {"sin", "sin is not a variable"},      {"PI", "pi is not a variable"},
        {"div", "div is not a variable"},      {"", "'' is not a variable name"},
        {"1x", "'1x' is not a variable name"}, {"a b", "'a b' is not a variable name"},
        {"+", "'+' is not a variable name"},
    };
    for (const auto &c : cases) {
        try {
            parser->SetVariable(c.Name, 1);
            ADD_FAILURE() << c.Name;
        } catch (const EParserException &e) {
            EXPECT_EQ(e.Message, c.Message);
        }
    }
}

} // namespace
