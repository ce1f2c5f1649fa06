// The host's floating-point state around the library's calls: the sticky flags a
// host raised before a call stay raised, and a host that unmasked traps with
// feenableexcept gets its faults as errors (no SIGFPE) and its traps back as
// they were.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

constexpr int Faults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Each way into a computation, on a clean formula and on one that faults at x = 0.
struct TEntry {
    const char *Name;
    std::function<void(TCustomExpressionParser &, const char *)> Run;
};

const TEntry Entries[] = {
    {"Evaluate",
     [](TCustomExpressionParser &p, const char *text) {
         p.SubmitExpression(text);
         p.Evaluate();
     }},
    {"RunList",
     [](TCustomExpressionParser &p, const char *text) {
         p.SubmitExpression(text);
         p.RunList(p.FirstRec);
     }},
    {"formula Evaluate",
     [](TCustomExpressionParser &p, const char *text) { p.Prepare(text).Evaluate(); }},
    {"formula TryEvaluate",
     [](TCustomExpressionParser &p, const char *text) { p.Prepare(text).TryEvaluate(); }},
    {"EvaluateMany on two threads",
     [](TCustomExpressionParser &p, const char *text) {
         std::vector<double> xs(5000, 2.0), out(5000);
         xs[4000] = 0;
         const TColumn columns[] = {{"x", xs}};
         p.Prepare(text).EvaluateMany(out, columns, TFaultMode::NaN, 2);
     }},
    {"folding", [](TCustomExpressionParser &p, const char *) { p.SubmitExpression("1/0 + 1e4000"); }},
};

// Runs each entry on each formula in both number types, catching the library's
// errors, with before and after around each run.
void RunEveryEntry(const std::function<void()> &before,
                   const std::function<void(const std::string &)> &after) {
    for (TNumbers numbers : {TNumbers::Extended, TNumbers::Double}) {
        TParserOptions options = TParserOptions::Embedded();
        options.Numbers = numbers;
        auto parser = TExpressionParser::Create(options);
        parser->Variable("x")->Value = 0;
        for (const TEntry &entry : Entries) {
            for (const char *text : {"x*2 + 1", "1/x", "sqrt(x - 1)", "x + 1e308*10"}) {
                before();
                try {
                    entry.Run(*parser, text);
                } catch (const Exception &) {
                }
                after(std::string(entry.Name) + ": " + text);
            }
        }
    }
}

TEST(HostFloatState, FlagsRaisedBeforeACallStayRaised) {
    for (int flags : {FE_INEXACT, FE_DIVBYZERO | FE_INEXACT, FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW}) {
        const auto raise = [flags] {
            std::feclearexcept(FE_ALL_EXCEPT);
            std::feraiseexcept(flags);
        };
        RunEveryEntry(raise, [&](const std::string &what) {
            EXPECT_EQ(std::fetestexcept(flags), flags) << what;
            // A clean run leaves no fault flag of its own (one that faulted may).
            if (what.ends_with("x*2 + 1")) {
                EXPECT_EQ(std::fetestexcept(Faults) & ~flags, 0) << what;
            }
        });
    }
    std::feclearexcept(FE_ALL_EXCEPT);
}

// A formula of calls run over and over while the host's flags come and go: a
// run after one that found the host's flags keeps them aside first, and still
// tells its own faults, and a run that finds none stops doing so.
TEST(HostFloatState, RunsFollowTheHostsFlagsAsTheyComeAndGo) {
    for (TNumbers numbers : {TNumbers::Extended, TNumbers::Double}) {
        TParserOptions options = TParserOptions::Embedded();
        options.Numbers = numbers;
        auto parser = TExpressionParser::Create(options);
        double &x = parser->Variable("x")->Value;
        TFormula formula = parser->Prepare("sqrt(x - 1) + sin(x)");
        const auto outcome = [&formula] {
            const TEvaluation got = formula.TryEvaluate();
            return got ? std::to_string(got.Value) : "fault " + std::to_string(int(got.Fault));
        };
        const struct {
            int Host;
            double X;
        } runs[] = {{0, 2},           {FE_INVALID, 2}, {FE_INVALID, 0},   {FE_INVALID, 2},
                    {0, 0},           {0, 2},          {FE_DIVBYZERO, 0}, {FE_DIVBYZERO, 2},
                    {FE_OVERFLOW, 2}, {0, 0},          {FE_INVALID, 5}};
        for (const auto &run : runs) {
            SCOPED_TRACE(std::to_string(run.Host) + " at x = " + std::to_string(run.X));
            x = run.X;
            std::feclearexcept(FE_ALL_EXCEPT);
            const std::string alone = outcome();
            std::feclearexcept(FE_ALL_EXCEPT);
            std::feraiseexcept(run.Host);
            EXPECT_EQ(outcome(), alone);
            EXPECT_EQ(std::fetestexcept(run.Host), run.Host);
            auto evaluate = [&formula] { return formula.Evaluate(); };
            std::feclearexcept(FE_ALL_EXCEPT);
            std::feraiseexcept(run.Host);
            if (run.X == 0)
                EXPECT_THROW(evaluate(), EInvalidOp);
            else
                EXPECT_EQ(std::to_string(evaluate()), alone);
        }
    }
    std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(HostFloatState, UnmaskedTrapsAreMaskedForTheCallOnly) {
    std::feclearexcept(FE_ALL_EXCEPT);
    ASSERT_NE(feenableexcept(Faults), -1);
    RunEveryEntry([] { std::feclearexcept(FE_ALL_EXCEPT); },
                  [](const std::string &what) { EXPECT_EQ(fegetexcept(), Faults) << what; });
    fedisableexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    // The faults still reach the caller as errors.
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    parser->Variable("x")->Value = 0;
    TFormula inverse = parser->Prepare("1/x");
    feenableexcept(Faults);
    EXPECT_THROW(inverse.Evaluate(), EZeroDivide);
    EXPECT_TRUE(std::isnan(inverse.TryEvaluate().Value));
    fedisableexcept(FE_ALL_EXCEPT);
}

} // namespace
