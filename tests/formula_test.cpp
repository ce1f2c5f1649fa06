// Formula objects: many compiled formulas of one parser alive at once, each
// agreeing with the parser's Evaluate on its text, leaving the current entry and
// the log alone, and safe to call after their parser freed its lists or is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_routines.h"

#include "BuiltinRoutine.h"
#include "FormulaMaker.h"
#include "Outcome.h"
#include "PlainParser.h"
#include "SameRuns.h"
#include "Separators.h"

using namespace exprparser;

namespace {

using Names = std::vector<std::string>;

// Runs call and checks that it raises EParserException whose message holds part.
template <class F> void ExpectParserError(F call, const std::string &part) {
    try {
        call();
        ADD_FAILURE() << "no error; expected " << part;
    } catch (const EParserException &e) {
        EXPECT_NE(e.Message.find(part), std::string::npos) << e.Message;
    }
}

const std::vector<double> Inputs = {0,
                                    -0.0,
                                    1,
                                    -1,
                                    2.5,
                                    1e300,
                                    1e-320,
                                    std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN()};

// The formula against the parser's Evaluate of the same text.
void ExpectSameAsParser(TExpressionParser &parser, TFormula &formula) {
    ExpectSameRuns(
        parser, Inputs, [&] { return parser.Evaluate(); }, [&] { return formula.Evaluate(); },
        formula.Text());
}

TEST(Formula, AgreesWithTheParsersEvaluateOnRandomFormulas) {
    auto parser = TExpressionParser::Create(Defaults);
    FormulaMaker maker(20261216, *parser);
    std::vector<TFormula> formulas;
    const int compiled = ForEachCompiled(*parser, maker, 600, [&](const std::string &text, int) {
        formulas.push_back(parser->Prepare(text));
        ExpectSameAsParser(*parser, formulas.back());
    });
    EXPECT_GT(compiled, 400);
    // All of them stay usable while the others were prepared and run.
    for (TFormula &formula : formulas) {
        parser->SubmitExpression(formula.Text());
        ExpectSameAsParser(*parser, formula);
    }
}

// Several formulas evaluated in turn: the parser's current entry, its Evaluate
// and its log stay as they were.
TEST(Formula, ManyAliveLeaveTheCurrentEntryAndTheLogAlone) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("x + 100");
    const int lines = parser->Log->Count();
    TFormula square = parser->Prepare("x*x");
    TFormula half = parser->Prepare("x/2");
    TFormula constant = parser->Prepare("sin(pi/2) + 2^10");
    const int linesAfterPrepare = parser->Log->Count();
    EXPECT_GT(linesAfterPrepare, lines);
    for (double x : {3.0, -4.0, 10.0}) {
        parser->SetVariable("x", x);
        EXPECT_EQ(square.Evaluate(), x * x);
        EXPECT_EQ(half.Evaluate(), x / 2);
        EXPECT_EQ(constant.Evaluate(), 1025);
        EXPECT_EQ(parser->Evaluate(), x + 100);
    }
    EXPECT_EQ(parser->GetCurrentText(), "x + 100");
    EXPECT_EQ(parser->Log->Count(), linesAfterPrepare);
    EXPECT_EQ(parser->CurrentIndex, 0);
    EXPECT_EQ(parser->Texts->Count(), 4);
}

// Prepare compiles as SubmitExpression does: the same cache entry, the same log
// lines, the same errors with the same places.
TEST(Formula, PrepareLogsAndFailsAsSubmitExpression) {
    const char *const texts[] = {"x*2 + 1", "X*2 + 1", "1 + 2 3", "1/0", "sin(", "$1.5", "2*x"};
    auto submitted = TExpressionParser::Create(Defaults);
    auto prepared = TExpressionParser::Create(Defaults);
    for (const char *text : texts) {
        const int before = prepared->Log->Count();
        const Outcome viaSubmit = Observe([&] {
            submitted->SubmitExpression(text);
            return submitted->Evaluate();
        });
        const Outcome viaPrepare = Observe([&] { return prepared->Prepare(text).Evaluate(); });
        EXPECT_EQ(viaPrepare, viaSubmit) << text;
        EXPECT_EQ(prepared->Log->Count() - before, submitted->Log->Count() - before) << text;
        for (int i = before; i < prepared->Log->Count(); ++i)
            EXPECT_EQ(prepared->Log->Get(i), submitted->Log->Get(i)) << text;
    }
    EXPECT_EQ(prepared->Texts->Count(), submitted->Texts->Count());
}

// A parser without a current entry has none after Prepare either.
TEST(Formula, PrepareMakesNoEntryCurrent) {
    auto parser = TExpressionParser::Create(Defaults);
    TFormula formula = parser->Prepare("1+41");
    EXPECT_EQ(formula.Evaluate(), 42);
    ExpectParserError([&] { parser->Evaluate(); }, "No formula to evaluate");
    EXPECT_THROW(parser->SubmitExpression("1+"), EParserException);
    parser->Prepare("2+40");
    ExpectParserError([&] { parser->UsedVariables(); }, "No formula to evaluate");
}

TEST(Formula, EmptyAndMovedFromFormulas) {
    auto parser = TExpressionParser::Create(Defaults);
    ExpectParserError([&] { parser->Prepare(""); }, "The formula is empty");
    TFormula none;
    EXPECT_EQ(none.Text(), "");
    ExpectParserError([&] { none.Evaluate(); }, "No formula to evaluate");

    TFormula formula = parser->Prepare("6*7");
    TFormula moved = std::move(formula);
    EXPECT_EQ(moved.Evaluate(), 42);
    EXPECT_EQ(moved.Text(), "6*7");
    ExpectParserError([&] { formula.Evaluate(); }, "No formula to evaluate"); // NOLINT
    ExpectParserError([&] { formula.ReadVariables(); }, "No formula to evaluate");
    formula = std::move(moved);
    EXPECT_EQ(formula.Evaluate(), 42);
}

// Freed lists and a destroyed parser are reported, never read; Text stays, and
// the text prepared again works.
TEST(Formula, RaisesOnceItsListIsGone) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SetVariable("x", 2);
    TFormula formula = parser->Prepare("x*3");
    ASSERT_EQ(formula.Evaluate(), 6);
    parser->DiscardCompiled();
    std::vector<double> out(2);
    const std::vector<double> xs = {1, 2};
    const TColumn columns[] = {{"x", xs}};
    ExpectParserError([&] { formula.Evaluate(); }, "was discarded");
    ExpectParserError([&] { formula.EvaluateMany(out, columns); }, "was discarded");
    ExpectParserError([&] { formula.ReadVariables(); }, "was discarded");
    ExpectParserError([&] { formula.WrittenVariables(); }, "was discarded");
    EXPECT_EQ(formula.Text(), "x*3");
    // A new formula compiled into the freed steps does not revive the old one.
    TFormula again = parser->Prepare("x*3");
    EXPECT_EQ(again.Evaluate(), 6);
    ExpectParserError([&] { formula.Evaluate(); }, "was discarded");

    parser.reset();
    ExpectParserError([&] { again.Evaluate(); }, "no longer exists");
    ExpectParserError([&] { again.EvaluateMany(out, columns); }, "no longer exists");
    ExpectParserError([&] { again.WrittenVariables(); }, "no longer exists");
    EXPECT_EQ(again.Text(), "x*3");
}

// Redirected steps are followed: a replaced word, a switch of the operator
// names, a variable bound after the formula was prepared.
TEST(Formula, FollowsRedirectedSteps) {
    auto parser = TCStyleParser::Create(Defaults);
    parser->SetVariable("x", 7);
    TFormula remainder = parser->Prepare("x % 4");
    TFormula sine = parser->Prepare("sin(x)");
    ASSERT_EQ(remainder.Evaluate(), 3);

    parser->SetCStyle(false); // "%" is the percentage now; the formula keeps the remainder
    EXPECT_EQ(remainder.Evaluate(), 3);
    parser->ReplaceWord("sin", CreateFunction("sin", "", RoutineOf("cos"), 1));
    parser->SetVariable("x", 0);
    EXPECT_EQ(sine.Evaluate(), 1);
    parser->SubmitExpression("sin(x)");
    EXPECT_EQ(parser->Evaluate(), 1);

    double bound = 9;
    parser->BindVariable("x", &bound);
    EXPECT_EQ(remainder.Evaluate(), 1);
    TFormula store = parser->Prepare("x := x + 1");
    store.Evaluate();
    EXPECT_EQ(bound, 10);
}

// The variables a formula reads and those it writes, told apart.
TEST(Formula, ReadAndWrittenVariables) {
    struct Case {
        const char *Text;
        Names Read;
        Names Written;
    };
    const Case cases[] = {
        {"y := x*2", {"x"}, {"y"}},
        {"y := y*3", {"y"}, {"y"}},
        {"x++", {"x"}, {"x"}},
        {"--y + x", {"x", "y"}, {"y"}},
        {"b + a*a", {"a", "b"}, {}},
        {"y := 2", {}, {"y"}},
        {"if(x > 0, y := 1, b := 2)", {"x"}, {"b", "y"}},
        {"2*pi", {}, {}},
    };
    auto parser = TExpressionParser::Create(Defaults);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text);
        TFormula formula = parser->Prepare(c.Text);
        EXPECT_EQ(formula.ReadVariables(), c.Read);
        EXPECT_EQ(formula.WrittenVariables(), c.Written);
    }
}

TEST(Formula, EvaluateManyAgreesWithTheParsers) {
    auto parser = TExpressionParser::Create(Defaults);
    const std::vector<double> xs = {4, 0, -1, 9, 2.25};
    const TColumn columns[] = {{"x", xs}};
    for (const char *text : {"sqrt(x)*ln(x) + 1", "1/x", "x*x + 2*x + 1", "z := x + 1"}) {
        for (TFaultMode mode : {TFaultMode::Raise, TFaultMode::NaN}) {
            SCOPED_TRACE(text);
            std::vector<double> expected(xs.size()), actual(xs.size());
            parser->SubmitExpression(text);
            const Outcome viaParser = Observe(
                [&] { return static_cast<double>(parser->EvaluateMany(expected, columns, mode)); });
            TFormula formula = parser->Prepare(text);
            const Outcome viaFormula = Observe(
                [&] { return static_cast<double>(formula.EvaluateMany(actual, columns, mode)); });
            EXPECT_EQ(viaFormula, viaParser);
            EXPECT_EQ(std::memcmp(actual.data(), expected.data(), xs.size() * sizeof(double)), 0);
        }
    }
}

// A parser without a cache holds one list: preparing another text ends the
// formula before it.
TEST(Formula, AParserWithoutACacheKeepsOneFormula) {
    auto parser = TCustomExpressionParser::Make<TPlainParser>(Defaults);
    TFormula first = parser->Prepare("1+2");
    EXPECT_EQ(first.Evaluate(), 3);
    TFormula second = parser->Prepare("2+2");
    EXPECT_EQ(second.Evaluate(), 4);
    ExpectParserError([&] { first.Evaluate(); }, "was discarded");
}

} // namespace
