// The lazy "if" (TParserOptions::LazyIf): each runner computes only the branch
// the condition takes, so a branch's faults and side effects count only when it
// is taken; a constant condition folds to its branch; the trace shows the steps
// that ran; and the eager "if" of the default options stays as it was.
// Set UPDATE_GOLDEN=1 to rewrite the golden trace after a deliberate change.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_routines.h"

#include "Outcome.h"

using namespace exprparser;

namespace {

const TRegionalSettings Defaults{'.', ','};
const double NaN = std::numeric_limits<double>::quiet_NaN();

TParserOptions Options(bool lazy, TNumbers numbers) {
    TParserOptions options = TParserOptions::Embedded();
    options.LazyIf = lazy;
    options.Numbers = numbers;
    return options;
}

// A parser that knows x and y.
TParserPtr<TExpressionParser> NewParser(const TParserOptions &options) {
    auto parser = TExpressionParser::Create(options);
    parser->Variable("x");
    parser->Variable("y");
    parser->SetVariable("y", 0);
    return parser;
}

// A run's value bit for bit, or its fault.
struct TOutcome {
    uint64_t Bits = 0;
    TFaultKind Fault = TFaultKind::None;

    bool operator==(const TOutcome &) const = default;
};

std::ostream &operator<<(std::ostream &out, const TOutcome &outcome) {
    if (outcome.Fault != TFaultKind::None)
        return out << "fault " << static_cast<int>(outcome.Fault);
    return out << std::bit_cast<double>(outcome.Bits);
}

TOutcome Catching(const std::function<double()> &run) {
    try {
        return {std::bit_cast<uint64_t>(run()), TFaultKind::None};
    } catch (const Exception &error) {
        return {0, KindOf(error)};
    }
}

// The runners of one compiled text, each giving the outcome for one x.
enum class TRunner { RunList, Evaluate, FormulaEvaluate, FormulaTry };
const TRunner Runners[] = {TRunner::RunList, TRunner::Evaluate, TRunner::FormulaEvaluate,
                           TRunner::FormulaTry};

TOutcome RunOnce(TRunner runner, TExpressionParser &parser, TFormula &formula, double x) {
    parser.SetVariable("x", x);
    switch (runner) {
    case TRunner::RunList:
        return Catching([&] { return parser.RunList(parser.FirstRec); });
    case TRunner::Evaluate:
        return Catching([&] { return parser.Evaluate(); });
    case TRunner::FormulaEvaluate:
        return Catching([&] { return formula.Evaluate(); });
    case TRunner::FormulaTry: {
        const TEvaluation evaluation = formula.TryEvaluate();
        return evaluation ? TOutcome{std::bit_cast<uint64_t>(evaluation.Value), TFaultKind::None}
                          : TOutcome{0, evaluation.Fault};
    }
    }
    return {};
}

// What text gives for x through Evaluate in a parser of options.
TOutcome EvaluateText(const TParserOptions &options, const std::string &text, double x) {
    auto parser = NewParser(options);
    parser->SetVariable("x", x);
    return Catching([&] {
        parser->SubmitExpression(text);
        return parser->Evaluate();
    });
}

// 256 and 1e300 as conditions: a low byte of 0, and beyond the column loops' sure rounding.
const double Xs[] = {-1, 0,  2,     0.5, NaN,
                     4,  -3, 1e300, 256, -std::numeric_limits<double>::infinity()};

// A lazy formula and, for each x, what it must give: the outcome of the same
// text in an eager parser when the eager run would not fault for a reason the
// lazy one avoids, spelled out as the branch taken.
struct TCase {
    const char *Formula;
    const char *Taken; // an eager formula of x that gives what Formula gives
};

const TCase Cases[] = {
    {"if(x > 0, ln(x), 0)", "if(x > 0, ln(abs(x) + (x <= 0)), 0)"},
    {"if(x <> 0, 1/x, 0)", "if(x <> 0, 1/(x + (x = 0)), 0)"},
    {"if(x < 0, sqrt(-x), sqrt(x)) * 2", "if(x < 0, sqrt(abs(x)), sqrt(abs(x))) * 2"},
    // The taken branch still faults.
    {"if(x > 1, 1, ln(x - 1))", "if(x > 1, 1, ln(x - 1))"},
    // The condition's faults count: a NaN or a faulting condition.
    {"if(ln(x), 5, 6)", "if(ln(x), 5, 6)"},
    {"if(x, 1, 2)", "if(x, 1, 2)"},
    // Nested, in a condition and in branches.
    {"if(if(x > 0, ln(x) > 0, 0), 1/(x - 1), if(x = 0, 7, 1/x))",
     "if(x > 1, 1/(x - 1), if(x = 0, 7, 1/(x + (x = 0))))"},
    {"1 + if(x >= 4, 10, if(x > 0, ln(x), -1))",
     "1 + if(x >= 4, 10, if(x > 0, ln(abs(x) + (x <= 0)), -1))"},
};

class LazyIfRunners : public ::testing::TestWithParam<TNumbers> {};

TEST_P(LazyIfRunners, EveryRunnerTakesOneBranch) {
    const TParserOptions lazy = Options(true, GetParam());
    const TParserOptions eager = Options(false, GetParam());
    for (const TCase &test : Cases) {
        SCOPED_TRACE(test.Formula);
        auto parser = NewParser(lazy);
        parser->SubmitExpression(test.Formula);
        TFormula formula = parser->Prepare(test.Formula);
        for (const double x : Xs) {
            const TOutcome expected = EvaluateText(eager, test.Taken, x);
            for (const TRunner runner : Runners)
                EXPECT_EQ(RunOnce(runner, *parser, formula, x), expected)
                    << "x = " << x << ", runner " << static_cast<int>(runner);
        }
    }
}

// Enough rows for two threads to share them: for each, its x's place in Xs.
std::vector<std::size_t> ManyRows() {
    std::vector<std::size_t> rows(40 * 512);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = (i * 7 + i / 13) % std::size(Xs);
    return rows;
}

TEST_P(LazyIfRunners, EvaluateManyTakesOneBranchPerRow) {
    const TParserOptions lazy = Options(true, GetParam());
    const TParserOptions eager = Options(false, GetParam());
    const std::vector<std::size_t> places = ManyRows();
    std::vector<double> xs;
    for (const std::size_t place : places)
        xs.push_back(Xs[place]);
    const TColumn columns[] = {{"x", xs}};
    for (const TCase &test : Cases) {
        SCOPED_TRACE(test.Formula);
        std::vector<TOutcome> outcomes;
        for (const double x : Xs)
            outcomes.push_back(EvaluateText(eager, test.Taken, x));
        std::vector<TOutcome> expected;
        for (const std::size_t place : places)
            expected.push_back(outcomes[place]);
        std::size_t firstFault = 0;
        while (firstFault < xs.size() && expected[firstFault].Fault == TFaultKind::None)
            ++firstFault;
        auto parser = NewParser(lazy);
        TFormula formula = parser->Prepare(test.Formula);
        for (const int threads : {1, 2}) {
            std::vector<double> results(xs.size(), 42);
            std::vector<TFaultKind> codes(xs.size());
            formula.EvaluateMany(results, columns, TFaultMode::NaN, threads, codes);
            for (std::size_t i = 0; i < xs.size(); ++i) {
                const TOutcome got{
                    codes[i] == TFaultKind::None ? std::bit_cast<uint64_t>(results[i]) : 0,
                    codes[i]};
                ASSERT_EQ(got, expected[i]) << "row " << i << ", threads " << threads;
            }
            std::vector<double> plain(xs.size(), 42);
            formula.EvaluateMany(plain, columns, TFaultMode::NaN, threads);
            for (std::size_t i = 0; i < xs.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint64_t>(plain[i]), std::bit_cast<uint64_t>(results[i]))
                    << "row " << i << ", threads " << threads;
            std::vector<double> raised(xs.size(), 42);
            try {
                formula.EvaluateMany(raised, columns, TFaultMode::Raise, threads);
                EXPECT_EQ(firstFault, xs.size()) << "threads " << threads;
            } catch (const Exception &error) {
                EXPECT_EQ(error.Row, firstFault) << "threads " << threads;
                EXPECT_EQ(KindOf(error), expected[firstFault].Fault);
            }
            for (std::size_t i = 0; i < std::min(firstFault, xs.size()); ++i)
                ASSERT_EQ(std::bit_cast<uint64_t>(raised[i]), std::bit_cast<uint64_t>(results[i]))
                    << "row " << i << ", threads " << threads;
        }
    }
}

// Side effects happen only in the branch taken: stores, draws of the random
// generator and function bodies, in every runner, EvaluateMany included.
TEST_P(LazyIfRunners, SideEffectsOnlyInTheBranchTaken) {
    struct TEffect {
        const char *Formula;
        double X;
        double Value;
        double Y;  // y afterwards, from 0
        int Calls; // of the body "tick"
    };
    const TEffect effects[] = {
        {"if(x > 0, y := x, 0)", 3, 3, 3, 0},
        {"if(x > 0, y := x, 0)", -3, 0, 0, 0},
        {"if(x > 0, 1, y := 1/x)", 2, 1, 0, 0},
        {"if(x > 0, y++, y--)", 2, 1, 1, 0},
        {"if(x > 0, y++, y--)", -2, -1, -1, 0},
        {"if(x > 0, tick(x), 5)", -1, 5, 0, 0},
        {"if(x > 0, tick(x), 5)", 2, 4, 0, 1},
        {"if(x > 0, 1, tick(x) + (y := 9))", 2, 1, 0, 0},
        // Effects in a condition run once, and still guard their branches.
        {"if(tick(x) > 0, x, 7)", -1, 7, 0, 1},
        {"if((y := x) > 0, ln(y), 7)", -3, 7, -3, 0},
        {"if(x > 0, if(tick(x) > 2, 1, 2), 3)", -1, 3, 0, 0},
        {"if(x > 0, if(tick(x) > 2, 1, 2), 3)", 2, 1, 0, 1},
    };
    const std::vector<double> one(1);
    for (const TEffect &effect : effects) {
        SCOPED_TRACE(std::string(effect.Formula) + " at x = " + std::to_string(effect.X));
        for (const int runner : {0, 1, 2, 3, 4}) {
            auto parser = NewParser(Options(true, GetParam()));
            int calls = 0;
            parser->DefineFunction("tick", 1, [&calls](const double *args) {
                ++calls;
                return args[0] * 2;
            });
            parser->SubmitExpression(effect.Formula);
            TFormula formula = parser->Prepare(effect.Formula);
            TOutcome got;
            if (runner < 4) {
                got = RunOnce(Runners[runner], *parser, formula, effect.X);
            } else {
                const double xs[] = {effect.X};
                const TColumn columns[] = {{"x", xs}};
                double result = 0;
                got = Catching([&] {
                    formula.EvaluateMany({&result, 1}, columns);
                    return result;
                });
            }
            EXPECT_EQ(got, (TOutcome{std::bit_cast<uint64_t>(effect.Value)}))
                << "runner " << runner;
            EXPECT_EQ(parser->GetVariable("y"), effect.Y) << "runner " << runner;
            EXPECT_EQ(calls, effect.Calls) << "runner " << runner;
        }
    }
}

TEST_P(LazyIfRunners, RandomIsDrawnOnlyWhenTaken) {
    auto parser = NewParser(Options(true, GetParam()));
    TFormula formula = parser->Prepare("if(x > 0, 1, random)");
    const uint32_t state = RandomState();
    parser->SetVariable("x", 1);
    EXPECT_EQ(formula.Evaluate(), 1);
    EXPECT_EQ(RandomState(), state);
    parser->SetVariable("x", -1);
    const double drawn = formula.Evaluate();
    EXPECT_NE(RandomState(), state);
    EXPECT_GE(drawn, 0);
    EXPECT_LT(drawn, 1);
}

// A constant condition folds to its branch; the other one never runs, not even
// to fold it. A branch under a condition that is not constant is not folded:
// its fault counts only at a run that takes it.
TEST_P(LazyIfRunners, ConstantConditionsFoldToTheirBranch) {
    struct TFolding {
        const char *Formula;
        double Value; // at x = 4
    };
    const TFolding foldings[] = {
        {"if(0, 1/0, 2)", 2},
        {"if(1, 2, ln(-1))", 2},
        {"if(2 > 1, x, 1/0)", 4},
        {"if(1 < 0, 1/0, if(1, sqrt(x), y := 1/0))", 2},
        {"if(x > 0, 3, 1/0)", 3},
        {"if(x > 0, 3, ln(-1) + random)", 3},
        {"if(0.4, 1/0, 7)", 7}, // R(0.4) is 0
        {"if(256, 1/0, 2)", 2}, // only the low byte of R(c) counts
        {"if(257, 1, 1/0)", 1},
        {"if(-1, 1, 1/0)", 1},
        {"if(x < 0, if(1/0, 1, 2), 5)", 5},
        {"if(x > 0, if(1, 6, 1/0), 5)", 6},
    };
    for (const TFolding &folding : foldings) {
        SCOPED_TRACE(folding.Formula);
        auto parser = NewParser(Options(true, GetParam()));
        parser->SetVariable("x", 4);
        ASSERT_NO_THROW(parser->SubmitExpression(folding.Formula));
        EXPECT_EQ(parser->Evaluate(), folding.Value);
        EXPECT_EQ(parser->GetVariable("y"), 0);
    }
    // What folds away leaves no step: the list is the branch's.
    auto parser = NewParser(Options(true, GetParam()));
    parser->SubmitExpression("if(1, ln(x), 1/0)");
    ASSERT_NE(parser->FirstRec, nullptr);
    EXPECT_EQ(parser->FirstRec, parser->LastRec);
    // A faulting condition faults while folding, as the eager one does.
    for (const bool lazy : {true, false}) {
        auto folded = NewParser(Options(lazy, GetParam()));
        EXPECT_THROW(folded->SubmitExpression("if(1/0, 1, 2)"), EZeroDivide);
        EXPECT_THROW(folded->SubmitExpression("if(0/0 > 1, 1, 2)"), EInvalidOp);
    }
}

// The default options keep the eager "if": every argument is computed first.
TEST_P(LazyIfRunners, EagerIfIsUnchanged) {
    const TParserOptions eager = Options(false, GetParam());
    EXPECT_EQ(EvaluateText(eager, "if(x > 0, ln(x), 0)", -1).Fault, TFaultKind::InvalidOp);
    EXPECT_EQ(EvaluateText(eager, "if(x <> 0, 1/x, 0)", 0).Fault, TFaultKind::ZeroDivide);
    EXPECT_EQ(EvaluateText(eager, "if(0, 1/0, 2)", 0).Fault, TFaultKind::ZeroDivide);
    auto parser = NewParser(eager);
    parser->SubmitExpression("if(x > 0, y := 1, y := 2)");
    parser->SetVariable("x", 1);
    EXPECT_EQ(parser->Evaluate(), 1);
    EXPECT_EQ(parser->GetVariable("y"), 2); // both stores ran, the second last
    EXPECT_FALSE(TParserOptions().LazyIf);
    EXPECT_TRUE(TParserOptions::Embedded().LazyIf);
}

// A lazy "if" is compiled into jumps a word in its place would not know of:
// replacing it is refused, and its formulas go on; an eager one is replaced.
TEST_P(LazyIfRunners, ReplacingALazyIfIsRefused) {
    const auto twice = [] {
        return std::make_unique<TUserFunction>(
            "if", 3, [](const double *a) { return 2 * (a[0] != 0 ? a[1] : a[2]); }, false);
    };
    auto lazy = NewParser(Options(true, GetParam()));
    TFormula guarded = lazy->Prepare("if(x > 0, ln(x), 7)");
    lazy->SetVariable("x", -1);
    EXPECT_THROW(lazy->ReplaceWord("if", twice()), EParserException);
    EXPECT_EQ(guarded.Evaluate(), 7);
    auto eager = NewParser(Options(false, GetParam()));
    TFormula plain = eager->Prepare("if(x > 0, x, 7)");
    eager->SetVariable("x", -1);
    eager->ReplaceWord("if", twice());
    EXPECT_EQ(plain.Evaluate(), 14);
}

INSTANTIATE_TEST_SUITE_P(Numbers, LazyIfRunners,
                         ::testing::Values(TNumbers::Extended, TNumbers::Double),
                         [](const auto &info) {
                             return info.param == TNumbers::Double ? "Double" : "Extended";
                         });

// The trace of a lazy parser: the folding of a constant condition, then runs
// that take either branch, each showing only the steps that ran.
std::string LazyTrace() {
    TParserOptions options(Defaults);
    options.LazyIf = true;
    auto parser = TExpressionParser::Create(options);
    std::string text;
    const auto logFrom = [&](int from) {
        for (int i = from; i < parser->Log->Count(); ++i)
            text += std::string(parser->Log->Get(i)) + "\n";
    };
    int from = parser->Log->Count();
    text += "> submit if(2 > 1, 3 * 4, 1/0) + x\n";
    parser->SubmitExpression("if(2 > 1, 3 * 4, 1/0) + x");
    logFrom(from);
    const std::string formula = "if(x > 0, ln(x) * 2, -x * 3) + 1";
    from = parser->Log->Count();
    text += "> submit " + formula + "\n";
    parser->SubmitExpression(formula);
    logFrom(from);
    for (const double x : {2.0, -5.0, 0.0}) {
        parser->SetVariable("x", x);
        from = parser->Log->Count();
        text += "> run at x = " + std::to_string(x) + "\n";
        parser->RunList(parser->FirstRec);
        logFrom(from);
    }
    return text;
}

std::string GoldenPath() {
    return std::string(TESTS_DIR) + "/golden/lazyif/trace.txt";
}

TEST(LazyIfTrace, MatchesGoldenText) {
    const std::string actual = LazyTrace();
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
        std::ofstream(GoldenPath(), std::ios::binary) << actual;
        GTEST_SKIP() << "rewrote the golden trace";
    }
    std::ifstream in(GoldenPath(), std::ios::binary);
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str());
}

} // namespace
