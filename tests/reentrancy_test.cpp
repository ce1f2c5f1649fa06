// A host program's function bodies that call back into their own parser: what
// would change what is running is refused while the parser compiles or runs a
// formula, the refusal leaves the body as any exception does, and the parser
// works afterwards (the sanitizer build checks that nothing was freed under the
// running code). Also the calls by name that every variable the parser reports
// must accept.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"

#include "Separators.h"

using namespace exprparser;

namespace {

// A parser whose function "callback" runs the given action on the parser before
// it gives its argument back; pure (folded when its argument is constant) or
// volatile.
struct TCallbackParser {
    explicit TCallbackParser(bool isVolatile) {
        Parser->DefineFunction(
            "callback", 1,
            [this](const double *args) {
                ++Calls;
                if (Parser) // a body may end it, and the run goes on
                    Action(*Parser);
                return args[0];
            },
            isVolatile);
        Parser->SetVariable("x", 2);
    }

    TParserPtr<TCStyleParser> Parser = TCStyleParser::Create(Defaults);
    std::function<void(TCStyleParser &)> Action = [](TCStyleParser &) {};
    int Calls = 0;
};

// Runs call and checks that it raises the busy error naming what.
template <class F> void ExpectBusy(F call, const std::string &what) {
    try {
        call();
        ADD_FAILURE() << "no error; expected the busy error for " << what;
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Message, "The parser is busy: " + what + " called from inside a function body");
    }
}

// The parser compiles, evaluates and frees formulas as usual afterwards.
void ExpectUsable(TCStyleParser &parser) {
    parser.SetVariable("y", 5);
    parser.SubmitExpression("y * 3 + 1");
    EXPECT_EQ(parser.Evaluate(), 16);
    EXPECT_EQ(parser.Prepare("y - 1").Evaluate(), 4);
    parser.DiscardCompiled();
    EXPECT_EQ(parser.Prepare("y + 1").Evaluate(), 6);
}

// Each call that would change what runs, made by a body while its formula is
// folded, evaluated, evaluated in rows or run by a formula object.
TEST(Reentrancy, CallsThatWouldChangeWhatRunsAreRefused) {
    double bound = 1;
    const std::vector<std::pair<std::string, std::function<void(TCStyleParser &)>>> calls = {
        {"SubmitExpression", [](TCStyleParser &p) { p.SubmitExpression("1+1"); }},
        {"Prepare", [](TCStyleParser &p) { p.Prepare("1+1"); }},
        {"Compile", [](TCStyleParser &p) { p.Compile("1+1"); }},
        {"DiscardCompiled", [](TCStyleParser &p) { p.DiscardCompiled(); }},
        {"ReplaceWord", [](TCStyleParser &p) { p.ReplaceWord("x", std::unique_ptr<TExprWord>()); }},
        {"SetCStyle", [](TCStyleParser &p) { p.SetCStyle(false); }},
        {"DefineFunction",
         [](TCStyleParser &p) { p.DefineFunction("f", 0, [](const double *) { return 1.0; }); }},
        {"DefineConstant", [](TCStyleParser &p) { p.DefineConstant("c", 1); }},
        {"BindVariable", [&](TCStyleParser &p) { p.BindVariable("x", &bound); }},
        {"UnbindVariable", [](TCStyleParser &p) { p.UnbindVariable("x"); }},
        {"Evaluate", [](TCStyleParser &p) { p.Evaluate(); }},
        {"EvaluateMany", [](TCStyleParser &p) { p.EvaluateMany({}, {}); }},
        {"RunList", [](TCStyleParser &p) { p.RunList(p.FirstRec); }},
    };
    const std::vector<double> xs = {1, 2, 3};
    std::vector<double> out(xs.size());
    const TColumn columns[] = {{"x", xs}};
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        {
            TCallbackParser folded(false); // the body runs while "callback(3)" is folded
            folded.Action = call;
            ExpectBusy([&] { folded.Parser->SubmitExpression("callback(3) + 1"); }, name);
            ExpectUsable(*folded.Parser);
        }
        for (bool isVolatile : {false, true}) { // a pure body on a variable runs too
            TCallbackParser running(isVolatile);
            running.Parser->SubmitExpression("callback(x) * 2");
            TFormula formula = running.Parser->Prepare("callback(x) * 2");
            running.Action = call;
            ExpectBusy([&] { running.Parser->Evaluate(); }, name);
            ExpectBusy([&] { running.Parser->EvaluateMany(out, columns, TFaultMode::NaN); }, name);
            ExpectBusy([&] { formula.Evaluate(); }, name);
            ExpectBusy([&] { running.Parser->RunList(running.Parser->FirstRec); }, name);
            running.Action = [](TCStyleParser &) {};
            running.Parser->SetVariable("x", 3); // EvaluateMany stopped at a row of its own
            EXPECT_EQ(formula.Evaluate(), 6);
            ExpectUsable(*running.Parser);
        }
    }
}

// A body that evaluates a formula of its own parser is refused too: two runs of
// one parser would share what a run keeps between its steps.
TEST(Reentrancy, FormulasOfTheParserAreNotRunFromABody) {
    TCallbackParser host(true);
    TFormula inner = host.Parser->Prepare("x*x + 2*x + 1");
    host.Action = [&](TCStyleParser &) { inner.Evaluate(); };
    host.Parser->SubmitExpression("callback(x) + 35");
    try {
        host.Parser->Evaluate();
        ADD_FAILURE() << "no error";
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Message, "The parser is busy: formula x*x + 2*x + 1 evaluated from inside "
                             "a function body");
    }
    host.Action = [](TCStyleParser &) {};
    EXPECT_EQ(host.Parser->Evaluate(), 37);
    EXPECT_EQ(inner.Evaluate(), 9);
}

// A body may end the parser that runs it, or the formula it runs in: the end
// waits until the outermost call returns, so the run finishes on live memory
// (the sanitizer build checks), and then it happens.
struct TEndingRun {
    const char *Name;
    bool Volatile; // false: the body runs while the call folds
    std::function<double(TCallbackParser &, std::optional<TFormula> &)> Run;
};

const TEndingRun EndingRuns[] = {
    {"Evaluate", true,
     [](TCallbackParser &h, std::optional<TFormula> &) {
         h.Parser->SubmitExpression("callback(x) * 10");
         return h.Parser->Evaluate();
     }},
    {"RunList", true,
     [](TCallbackParser &h, std::optional<TFormula> &) {
         h.Parser->SubmitExpression("callback(x) * 10");
         return h.Parser->RunList(h.Parser->FirstRec);
     }},
    {"EvaluateMany", true,
     [](TCallbackParser &h, std::optional<TFormula> &) {
         h.Parser->SubmitExpression("callback(x) * 10");
         const std::vector<double> xs{1, 2};
         std::vector<double> out(2);
         const TColumn columns[] = {{"x", xs}};
         h.Parser->EvaluateMany(out, columns);
         return out[1];
     }},
    {"formula Evaluate", true,
     [](TCallbackParser &, std::optional<TFormula> &f) { return f->Evaluate(); }},
    {"formula TryEvaluate", true,
     [](TCallbackParser &, std::optional<TFormula> &f) { return f->TryEvaluate().Value; }},
    {"formula EvaluateMany", true,
     [](TCallbackParser &, std::optional<TFormula> &f) {
         const std::vector<double> xs{1, 2};
         std::vector<double> out(2);
         const TColumn columns[] = {{"x", xs}};
         f->EvaluateMany(out, columns);
         return out[1];
     }},
    {"SubmitExpression", false,
     [](TCallbackParser &h, std::optional<TFormula> &) {
         h.Parser->SubmitExpression("callback(2) * 10");
         return 20.0;
     }},
    {"Prepare", false,
     [](TCallbackParser &h, std::optional<TFormula> &f) {
         f = h.Parser->Prepare("callback(2) * 10");
         return 20.0;
     }},
};

TEST(Reentrancy, ABodyThatEndsItsParserEndsItAsTheCallReturns) {
    for (const TEndingRun &run : EndingRuns) {
        SCOPED_TRACE(run.Name);
        TCallbackParser host(run.Volatile);
        std::optional<TFormula> formula = host.Parser->Prepare("callback(x) * 10");
        TFormula bystander = host.Parser->Prepare("x + 1");
        host.Action = [&](TCStyleParser &) { host.Parser.reset(); };
        EXPECT_EQ(run.Run(host, formula), 20);
        EXPECT_EQ(host.Parser, nullptr);
        try {
            bystander.Evaluate();
            ADD_FAILURE() << "no error";
        } catch (const EParserException &e) {
            EXPECT_EQ(e.Message, "The parser of formula x + 1 no longer exists");
        }
    }
}

TEST(Reentrancy, ABodyThatEndsItsFormulaEndsItAsTheRunReturns) {
    const std::function<void(std::optional<TFormula> &)> ends[] = {
        [](std::optional<TFormula> &f) { f.reset(); },
        [](std::optional<TFormula> &f) { *f = TFormula(); },
    };
    for (const auto &end : ends) {
        for (const TEndingRun &run : EndingRuns) {
            if (!std::string_view(run.Name).starts_with("formula"))
                continue;
            SCOPED_TRACE(run.Name);
            TCallbackParser host(true);
            std::optional<TFormula> formula = host.Parser->Prepare("callback(x) * 10");
            host.Action = [&](TCStyleParser &) {
                if (formula.has_value())
                    end(formula);
            };
            EXPECT_EQ(run.Run(host, formula), 20);
            EXPECT_FALSE(formula.has_value() && !formula->Text().empty());
            host.Action = [](TCStyleParser &) {};
            ExpectUsable(*host.Parser);
        }
    }
}

// Reading and setting variables stays allowed, while folding and while running.
TEST(Reentrancy, VariablesCanBeReadAndSetFromABody) {
    TCallbackParser host(true);
    host.Action = [](TCStyleParser &parser) {
        parser.SetVariable("seen", parser.GetVariable("x") * 10);
        parser.Variable("made")->Value = 1;
    };
    host.Parser->SubmitExpression("callback(x) + 1");
    EXPECT_EQ(host.Parser->Evaluate(), 3);
    EXPECT_EQ(host.Parser->GetVariable("seen"), 20);
    EXPECT_EQ(host.Parser->GetVariable("made"), 1);

    TCallbackParser folding(false);
    folding.Action = host.Action;
    EXPECT_EQ(folding.Parser->Prepare("callback(4) + 1").Evaluate(), 5);
    EXPECT_EQ(folding.Parser->GetVariable("seen"), 20);
}

// A body that runs a formula of another parser, which clears the fault flags,
// does not hide a fault its own formula met before the call.
TEST(Reentrancy, AnotherParsersRunInABodyHidesNoFault) {
    auto other = TExpressionParser::Create(Defaults);
    other->SubmitExpression("z := 1"); // runs through the step loop, which clears the flags
    TCallbackParser host(false);       // pure, so the first run calls it unchecked
    host.Action = [&](TCStyleParser &) { other->Evaluate(); };
    host.Parser->SubmitExpression("1/(x-2) + callback(x)");
    EXPECT_THROW(host.Parser->Evaluate(), EZeroDivide);
    EXPECT_EQ(host.Calls, 0); // the run stops at the fault, before the call
    host.Parser->SetVariable("x", 3);
    EXPECT_EQ(host.Parser->Evaluate(), 4);
    EXPECT_EQ(host.Calls, 1);
}

// Every name UsedVariables gives is taken by the calls by name, also for the
// variables the lexer makes of other tokens.
TEST(Reentrancy, EveryReportedVariableIsFoundByName) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("a + # * \x80");
    const std::vector<std::string> names = parser->UsedVariables();
    ASSERT_EQ(names.size(), 3u);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        parser->SetVariable(name, 2);
        EXPECT_EQ(parser->GetVariable(name), 2);
        EXPECT_NE(parser->Variable(name), nullptr);
    }
    EXPECT_EQ(parser->Evaluate(), 6);
}

TEST(Reentrancy, EvaluateManyRefusesAVariableGivenTwice) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("x + 1");
    const std::vector<double> xs = {1, 2};
    std::vector<double> out(xs.size(), 42);
    const TColumn columns[] = {{"x", xs}, {"X", xs}};
    try {
        parser->EvaluateMany(out, columns);
        ADD_FAILURE() << "no error";
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Message, "Variable x has two columns");
    }
    EXPECT_EQ(out, (std::vector<double>{42, 42}));
}

// A bound variable gets its own storage back with the bound double's last value;
// compiled formulas and formula objects follow.
TEST(Reentrancy, UnbindVariableGivesTheStorageBack) {
    auto parser = TExpressionParser::Create(Defaults);
    double bound = 3;
    parser->BindVariable("x", &bound);
    parser->SubmitExpression("x := x + 1");
    TFormula formula = parser->Prepare("x * 10");
    parser->Evaluate();
    EXPECT_EQ(bound, 4);

    parser->UnbindVariable("x");
    EXPECT_EQ(parser->GetVariable("x"), 4);
    parser->Evaluate();
    EXPECT_EQ(bound, 4);
    EXPECT_EQ(parser->GetVariable("x"), 5);
    EXPECT_EQ(formula.Evaluate(), 50);
    parser->UnbindVariable("x"); // unbound already: nothing
    EXPECT_EQ(parser->GetVariable("x"), 5);
}

} // namespace
