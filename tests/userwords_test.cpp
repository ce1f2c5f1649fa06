// The words an embedding program adds: functions of its own (pure or volatile),
// constants, variables bound to its doubles, the list of variables a formula
// uses, and the length limit; with their errors and their interplay with the
// cache, word replacement and the switch of operator names.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <xmmintrin.h>

#include "Outcome.h"
#include "parser/ParseExpr.h"

#include "Separators.h"

using namespace exprparser;

namespace {

// The message of the EParserException that call raises, or "no error".
template <class F> std::string ParserError(F call) {
    try {
        call();
    } catch (const EParserException &error) {
        return error.Message;
    }
    return "no error";
}

bool LogHas(const TCustomExpressionParser &parser, std::string_view line) {
    for (int i = 0; i < parser.Log->Count(); ++i)
        if (parser.Log->Get(i) == line)
            return true;
    return false;
}

TEST(DefineFunction, UsedLikeABuiltIn) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->DefineFunction("Hypot", 2, [](const double *a) { return std::hypot(a[0], a[1]); });
    parser->SetVariable("x", 3);
    parser->SubmitExpression("hypot(x, 4) * 2");
    EXPECT_EQ(parser->Evaluate(), 10);
    EXPECT_EQ(parser->RunList(parser->FirstRec), 10);
    EXPECT_EQ(parser->UsedVariables(), std::vector<std::string>{"x"});
}

// A pure function of constants runs once, while compiling, with the usual trace;
// a volatile one at every evaluation, and one of no arguments is written bare.
TEST(DefineFunction, PureIsFoldedVolatileRunsEachTime) {
    auto parser = TExpressionParser::Create(Defaults);
    int pureCalls = 0;
    int noiseCalls = 0;
    parser->DefineFunction("twice", 1, [&](const double *a) { return ++pureCalls, 2 * a[0]; });
    parser->DefineFunction("noise", 0, [&](const double *) { return ++noiseCalls; }, true);

    parser->SubmitExpression("twice(3) + 1");
    EXPECT_EQ(pureCalls, 1);
    EXPECT_TRUE(LogHas(*parser, "Vysledek:  7.00000000000000E+0000"));
    EXPECT_EQ(parser->Evaluate(), 7);
    EXPECT_EQ(pureCalls, 1);

    parser->SubmitExpression("noise + twice(1)");
    EXPECT_EQ(noiseCalls, 0);
    EXPECT_EQ(parser->Evaluate(), 3);
    EXPECT_EQ(parser->Evaluate(), 4);
    EXPECT_EQ(noiseCalls, 2);
    EXPECT_EQ(pureCalls, 2); // twice(1) was folded
}

// A body's result that is no number raises as a built-in's would (its infinity
// an overflow, whatever flags the body raised on the way); a C++ exception goes
// on unchanged; the parser stays usable after both.
TEST(DefineFunction, FaultsAndExceptionsOfTheBody) {
    auto parser = TExpressionParser::Create(Defaults);
    volatile double zero = 0;
    parser->DefineFunction("inv", 1, [&](const double *a) { return a[0] / zero; });
    parser->DefineFunction("fail", 1, [](const double *a) -> double {
        if (a[0] > 0)
            throw std::runtime_error("no positive input");
        return -a[0];
    });
    EXPECT_THROW(parser->SubmitExpression("inv(1)"), EOverflow);
    EXPECT_THROW(parser->SubmitExpression("fail(1) + 1"), std::runtime_error);

    parser->SubmitExpression("inv(x)");
    parser->SetVariable("x", 1);
    EXPECT_THROW(parser->Evaluate(), EOverflow);
    EXPECT_THROW(parser->RunList(parser->FirstRec), EOverflow);

    parser->SubmitExpression("fail(x) * 2");
    EXPECT_THROW(parser->Evaluate(), std::runtime_error);
    EXPECT_THROW(parser->RunList(parser->FirstRec), std::runtime_error);
    parser->SetVariable("x", -4);
    EXPECT_EQ(parser->Evaluate(), 8);
    parser->SubmitExpression("1 + 2");
    EXPECT_EQ(parser->Evaluate(), 3);
}

namespace {

// What a run gave: its value, or the kind of the arithmetic fault it raised.
TEvaluation Caught(const std::function<double()> &run) {
    try {
        return {run(), TFaultKind::None, nullptr};
    } catch (const EInvalidOp &) {
        return {0, TFaultKind::InvalidOp, nullptr};
    } catch (const EZeroDivide &) {
        return {0, TFaultKind::ZeroDivide, nullptr};
    } catch (const EOverflow &) {
        return {0, TFaultKind::Overflow, nullptr};
    }
}

// The same formula on x through every runner, in the order of RunnerNames.
std::vector<TEvaluation> RunEverywhere(TExpressionParser &parser, const char *text, double x) {
    parser.SetVariable("x", x);
    parser.SubmitExpression(text);
    TFormula formula = parser.Prepare(text);
    const double xs[] = {x};
    const TColumn columns[] = {{"x", xs}};
    double result = 0;
    TFaultKind code = TFaultKind::None;
    const auto many = [&](TFaultMode mode) {
        parser.EvaluateMany({&result, 1}, columns, mode, 1, {&code, 1});
        return result;
    };
    TEvaluation tried = formula.TryEvaluate();
    if (tried.Fault != TFaultKind::None)
        tried.Value = 0;
    const TEvaluation inNaNMode = Caught([&] { return many(TFaultMode::NaN); });
    return {
        Caught([&] { return parser.RunList(parser.FirstRec); }),
        Caught([&] { return parser.Evaluate(); }),
        Caught([&] { return formula.Evaluate(); }),
        tried,
        {code == TFaultKind::None ? inNaNMode.Value : 0, code, nullptr},
        Caught([&] { return many(TFaultMode::Raise); }),
    };
}

const char *const RunnerNames[] = {"RunList",     "Evaluate",         "TFormula::Evaluate",
                                   "TryEvaluate", "EvaluateMany NaN", "EvaluateMany Raise"};

} // namespace

// A body's result is what counts, not the flags it raised on the way: one that
// handles its own division by zero gives its value in every runner, and one
// that gives a NaN or an infinity faults as a built-in does. A fault of another
// step stays the formula's, before the body or after it.
TEST(DefineFunction, TheBodysResultCountsNotItsFlags) {
    volatile double one = 1;
    const auto tame = [&](const double *a) {
        const double r = one / a[0];
        return std::isfinite(r) ? r : 0.0;
    };
    const auto huge = [&](const double *a) { return a[0] * 1e308 * 1e308 * one; };
    const auto nan = [&](const double *a) { return std::sqrt(-one) + a[0]; };
    struct TCase {
        const char *Formula;
        double X;
        double Value;
        TFaultKind Fault;
    };
    const TCase cases[] = {
        {"tame(x) + 1", 0, 1, TFaultKind::None},
        {"tame(x) + 1", 4, 1.25, TFaultKind::None},
        {"vtame(x) + 1", 0, 1, TFaultKind::None},
        {"tame(x) + vtame(x) * 2", 0, 0, TFaultKind::None},
        {"nan(x) + 1", 2, 0, TFaultKind::InvalidOp},
        {"huge(x) - 1", 2, 0, TFaultKind::Overflow},
        {"vhuge(x) - 1", 2, 0, TFaultKind::Overflow},
        {"1/x + tame(x)", 0, 0, TFaultKind::ZeroDivide},
        {"1/x + vtame(x)", 0, 0, TFaultKind::ZeroDivide},
        {"tame(x) + 1/x", 0, 0, TFaultKind::ZeroDivide},
        {"vtame(x) * (sqrt(x - 1) + 1)", 0, 0, TFaultKind::InvalidOp},
    };
    for (TNumbers numbers : {TNumbers::Extended, TNumbers::Double}) {
        TParserOptions options(Defaults);
        options.Numbers = numbers;
        auto parser = TExpressionParser::Create(options);
        parser->DefineFunction("tame", 1, tame);
        parser->DefineFunction("vtame", 1, tame, true);
        parser->DefineFunction("huge", 1, huge);
        parser->DefineFunction("vhuge", 1, huge, true);
        parser->DefineFunction("nan", 1, nan);
        for (const TCase &c : cases) {
            const std::vector<TEvaluation> outcomes = RunEverywhere(*parser, c.Formula, c.X);
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                SCOPED_TRACE(std::string(c.Formula) + " in " + RunnerNames[i] +
                             (numbers == TNumbers::Double ? ", double" : ", extended"));
                EXPECT_EQ(outcomes[i].Fault, c.Fault);
                EXPECT_EQ(outcomes[i].Value, c.Value);
            }
        }
        // Folded while compiling: the body runs there, under the same rule.
        parser->SubmitExpression("tame(0) + 1");
        EXPECT_EQ(parser->Evaluate(), 1);
        EXPECT_THROW(parser->SubmitExpression("huge(1)"), EOverflow);
    }
}

// A body that changes the rounding or unmasks a trap has it put back before any
// later step runs, pure or volatile, in every runner: the steps after it round
// as the host rounds, a division by zero is a fault (no SIGFPE), and the host
// gets its own settings back. Changing SSE's control register alone shows at
// the run's next look at the flags, which runs the later steps again.
TEST(DefineFunction, ABodysRoundingAndTrapsArePutBack) {
    const auto plain = [](const double *a) { return a[0]; };
    const auto upward = [](const double *a) {
        std::fesetround(FE_UPWARD);
        return a[0];
    };
    const auto sseUpward = [](const double *a) {
        _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x4000u);
        return a[0];
    };
    const auto trapping = [](const double *a) {
        feenableexcept(FE_DIVBYZERO | FE_INVALID);
        return a[0];
    };
    const char *const formulas[] = {"{b}(x) + x/3", "{b}(x) + 1/(x - 1)", "x/3 - {b}(x) * 0.1"};
    for (TNumbers numbers : {TNumbers::Extended, TNumbers::Double}) {
        TParserOptions options(Defaults);
        options.Numbers = numbers;
        auto parser = TExpressionParser::Create(options);
        const std::pair<const char *, double (*)(const double *)> bodies[] = {
            {"plain", plain}, {"upward", upward}, {"sseup", sseUpward}, {"trapping", trapping}};
        for (const auto &[name, body] : bodies) {
            parser->DefineFunction(name, 1, body);
            parser->DefineFunction(std::string("v") + name, 1, body, true);
        }
        for (std::string formula : formulas) {
            const std::size_t at = formula.find("{b}");
            const auto with = [&](const std::string &body) {
                return formula.substr(0, at) + body + formula.substr(at + 3);
            };
            const std::vector<TEvaluation> expected =
                RunEverywhere(*parser, with("plain").c_str(), 1);
            for (const auto &[name, body] : bodies) {
                for (const std::string &word : {std::string(name), std::string("v") + name}) {
                    const std::vector<TEvaluation> outcomes =
                        RunEverywhere(*parser, with(word).c_str(), 1);
                    for (std::size_t i = 0; i < outcomes.size(); ++i) {
                        SCOPED_TRACE(with(word) + " in " + RunnerNames[i] +
                                     (numbers == TNumbers::Double ? ", double" : ", extended"));
                        EXPECT_EQ(outcomes[i].Fault, expected[i].Fault);
                        EXPECT_EQ(outcomes[i].Value, expected[i].Value);
                    }
                    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
                    EXPECT_EQ(_mm_getcsr() & 0x6000u, 0u);
                    EXPECT_EQ(fegetexcept(), 0);
                }
            }
        }
    }
}

// A body's exception reaches the caller of Evaluate, EvaluateMany and a formula
// object as it is, from the one call of the body: no run catches it to run the
// step again (a body that throws only on its first call shows it).
TEST(DefineFunction, ABodysExceptionIsNeverRunAgain) {
    auto parser = TExpressionParser::Create(Defaults);
    int calls = 0;
    parser->DefineFunction("once", 1, [&](const double *a) -> double {
        if (++calls == 1)
            throw std::runtime_error("first call");
        return a[0];
    });
    parser->SetVariable("x", 3);
    const std::vector<double> xs = {1, 2};
    std::vector<double> out(xs.size());
    const TColumn columns[] = {{"x", xs}};
    const std::function<void()> runs[] = {
        [&] { parser->Evaluate(); },
        [&] { parser->EvaluateMany(out, columns, TFaultMode::NaN); },
        [&] { parser->Prepare("once(x) + 1").Evaluate(); },
    };
    parser->SubmitExpression("once(x) + 1");
    for (const auto &run : runs) {
        calls = 0;
        EXPECT_THROW(run(), std::runtime_error);
        EXPECT_EQ(calls, 1);
    }
}

// Refused definitions raise and change nothing; both dialects take definitions.
TEST(DefineFunction, RefusedDefinitions) {
    auto parser = TCStyleParser::Create(Defaults);
    parser->SubmitExpression("x + 1"); // x is a variable now
    const int words = parser->Words->Count();
    const auto one = [](const double *) { return 1.0; };
    const struct {
        std::function<void()> Call;
        const char *Message;
    } cases[] = {
        {[&] { parser->DefineFunction("sin", 1, one); }, "sin is already a word"},
        {[&] { parser->DefineFunction("X", 1, one); }, "x is already a word"},
        {[&] { parser->DefineFunction("fact", 1, one); }, "fact is already a word"},
        {[&] { parser->DefineFunction("2x", 1, one); }, "'2x' is not a word name"},
        {[&] { parser->DefineFunction("a-b", 1, one); }, "'a-b' is not a word name"},
        {[&] { parser->DefineFunction("", 1, one); }, "'' is not a word name"},
        {[&] { parser->DefineFunction("f", -1, one); },
         "Function f cannot take -1 arguments (0 to 6)"},
        {[&] { parser->DefineFunction("f", 7, one); },
         "Function f cannot take 7 arguments (0 to 6)"},
        {[&] { parser->DefineFunction("f", 1, nullptr); }, "Function f has no body"},
        {[&] { parser->DefineConstant("pi", 3); }, "pi is already a word"},
        {[&] { parser->DefineConstant("e.g", 3); }, "'e.g' is not a word name"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParserError(c.Call), c.Message);
    EXPECT_EQ(parser->Words->Count(), words);

    parser->DefineFunction("Six", 6, [](const double *a) {
        return a[0] + a[1] + a[2] + a[3] + a[4] + a[5];
    });
    parser->SubmitExpression("y = six(1, 2, 3, 4, 5, x)"); // C-style assignment
    parser->SetVariable("x", 6);
    EXPECT_EQ(parser->Evaluate(), 21);
    EXPECT_EQ(parser->GetVariable("y"), 21);
}

TEST(DefineConstant, FoldedLikePi) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->DefineConstant("Tau", 2 * M_PI);
    parser->SubmitExpression("tau / 2 - pi");
    EXPECT_TRUE(IsValueWord(parser->FirstRec->Word)) << "folded to one constant";
    EXPECT_EQ(parser->Evaluate(), 0);
    EXPECT_TRUE(LogHas(*parser, "nalezen vyraz tau"));
}

// The caller's double is the variable: formulas compiled before and after the
// binding read it and write to it, and so do GetVariable and SetVariable.
TEST(BindVariable, FormulasReadAndWriteTheCallersDouble) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SetVariable("x", 100);
    parser->SubmitExpression("x * 2");    // cached before the binding
    parser->SubmitExpression("x := x + 1");
    double x = 5;
    parser->BindVariable("X", &x);
    EXPECT_EQ(parser->GetVariable("x"), 5);

    EXPECT_EQ(parser->Evaluate(), 6); // x := x + 1
    EXPECT_EQ(x, 6);
    parser->SubmitExpression("x * 2"); // the cache hit follows the binding too
    EXPECT_EQ(parser->Evaluate(), 12);
    x = 0.5;
    EXPECT_EQ(parser->Evaluate(), 1);
    parser->SubmitExpression("x++");
    EXPECT_EQ(parser->RunList(parser->FirstRec), 1.5);
    EXPECT_EQ(x, 1.5);
    parser->SetVariable("x", -1);
    EXPECT_EQ(x, -1);

    double other = 7; // bound again: the lists move on to the new double
    parser->BindVariable("x", &other);
    parser->SubmitExpression("x * 2");
    EXPECT_EQ(parser->Evaluate(), 14);
    EXPECT_EQ(x, -1);
}

TEST(BindVariable, RefusedBindings) {
    auto parser = TExpressionParser::Create(Defaults);
    double d = 0;
    EXPECT_EQ(ParserError([&] { parser->BindVariable("sin", &d); }), "sin is not a variable");
    EXPECT_EQ(ParserError([&] { parser->BindVariable("pi", &d); }), "pi is not a variable");
    EXPECT_EQ(ParserError([&] { parser->BindVariable("2x", &d); }),
              "'2x' is not a variable name");
    EXPECT_EQ(ParserError([&] { parser->BindVariable("x", nullptr); }),
              "Variable x cannot be bound to no double");
    EXPECT_EQ(parser->Words->Find("x"), nullptr);
}

// A compiled slot, a column of EvaluateMany and the variables a formula reads
// tell their word by the double it uses, so a double serves one word: binding a
// variable to a double another word uses is refused and changes nothing. The
// variable bound to it may be bound to it again, and once it lets go, the
// double is free for another.
TEST(BindVariable, ADoubleServesOneWord) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    double d = 2;
    parser->BindVariable("x", &d);
    parser->Variable("y")->Value = 4;
    TFormula tenY = parser->Prepare("y*10");
    struct TRefused {
        const char *Name;
        double *Address;
        const char *Message;
    };
    const TRefused refused[] = {
        {"y", &d, "Variable y cannot be bound to a double that x already uses"},
        {"Z", &d, "Variable z cannot be bound to a double that x already uses"}, // not declared
        {"x", &parser->Variable("y")->Value,
         "Variable x cannot be bound to a double that y already uses"},
        {"y", parser->Words->Find("pi")->ValuePtr(),
         "Variable y cannot be bound to a double that pi already uses"},
    };
    for (const TRefused &r : refused)
        EXPECT_EQ(ParserError([&] { parser->BindVariable(r.Name, r.Address); }), r.Message);
    EXPECT_EQ(parser->Words->Find("z"), nullptr);
    EXPECT_EQ(parser->Variable("x")->Storage, &d);
    EXPECT_EQ(parser->Variable("y")->Storage, &parser->Variable("y")->Value);
    EXPECT_EQ(tenY.Evaluate(), 40);
    parser->BindVariable("X", &d);
    EXPECT_EQ(parser->Variable("x")->Storage, &d);

    parser->UnbindVariable("x");
    EXPECT_EQ(ParserError([&] { parser->BindVariable("z", &parser->Variable("x")->Value); }),
              "Variable z cannot be bound to a double that x already uses");
    parser->BindVariable("y", &d);
    EXPECT_EQ(tenY.Evaluate(), 20);
    double e = 3;
    parser->BindVariable("x", &e); // y stays on d
    d = 5;
    EXPECT_EQ(tenY.Evaluate(), 50);
    EXPECT_EQ(tenY.ReadVariables(), std::vector<std::string>{"y"});
    const std::vector<double> xs = {1, 2};
    const std::vector<double> ys = {3, 4};
    const TColumn columns[] = {{"x", xs}, {"y", ys}};
    std::vector<double> out(xs.size());
    parser->Prepare("x + y*10").EvaluateMany(out, columns);
    EXPECT_EQ(out, (std::vector<double>{31, 42}));
}

// A variable bound to one double after another leaves each free behind it.
TEST(BindVariable, ADoubleIsFreeOnceItsVariableMovesOn) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    std::vector<double> doubles(1000);
    for (double &d : doubles)
        parser->BindVariable("x", &d);
    EXPECT_EQ(ParserError([&] { parser->BindVariable("y", &doubles.back()); }),
              "Variable y cannot be bound to a double that x already uses");
    for (std::size_t i = 0; i + 1 < doubles.size(); ++i) {
        std::string name = "y";
        name += std::to_string(i);
        parser->BindVariable(name, &doubles[i]);
        doubles[i] = static_cast<double>(i);
    }
    EXPECT_EQ(parser->GetVariable("y998"), 998);
}

// A variable taken out of the table keeps its double while compiled formulas
// read it.
TEST(BindVariable, ARemovedVariableKeepsItsDouble) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    double d = 2;
    parser->BindVariable("x", &d);
    TFormula twice = parser->Prepare("x*2");
    parser->ReplaceWord("x", nullptr);
    EXPECT_EQ(ParserError([&] { parser->BindVariable("y", &d); }),
              "Variable y cannot be bound to a double that x already uses");
    EXPECT_EQ(twice.Evaluate(), 4);
}

// Cached formulas with a user function and a bound variable survive the release
// of the cache, a replaced word and the switch of operator names.
TEST(UserWords, InterplayWithTheCache) {
    auto parser = TCStyleParser::Create(Defaults);
    double x = 3;
    parser->BindVariable("x", &x);
    parser->DefineFunction("sq", 1, [](const double *a) { return a[0] * a[0]; });
    parser->SubmitExpression("sq(x) % 5");
    EXPECT_EQ(parser->Evaluate(), 4);

    parser->SetCStyle(false); // the compiled "%" keeps computing the remainder
    EXPECT_EQ(parser->Evaluate(), 4);
    parser->SubmitExpression("sq(x) mod 5");
    x = 4;
    EXPECT_EQ(parser->Evaluate(), 1);

    parser->ReplaceWord("sq", std::make_unique<TUserFunction>(
                                  "sq", 1, [](const double *a) { return -a[0]; }, false));
    EXPECT_EQ(parser->Evaluate(), -4); // -4 mod 5

    parser->DiscardCompiled();
    EXPECT_EQ(ParserError([&] { parser->Evaluate(); }), "No formula to evaluate");
    EXPECT_EQ(ParserError([&] { parser->UsedVariables(); }), "No formula to evaluate");
    parser->SubmitExpression("sq(x) + x");
    EXPECT_EQ(parser->Evaluate(), 0);
    x = 1;
    EXPECT_EQ(parser->Evaluate(), 0);
}

TEST(UsedVariables, EachOnceInTableOrder) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("b := a + c*a");
    EXPECT_EQ(parser->UsedVariables(), (std::vector<std::string>{"a", "b", "c"}));
    parser->SubmitExpression("1 + 2");
    EXPECT_TRUE(parser->UsedVariables().empty());
    parser->SubmitExpression("z");
    EXPECT_EQ(parser->UsedVariables(), std::vector<std::string>{"z"});
    EXPECT_THROW(parser->SubmitExpression("(q"), EParserException);
    EXPECT_EQ(parser->UsedVariables(), std::vector<std::string>{"z"}); // the one before
}

// A text over the limit raises before anything happens: no log line, no
// variable, no cache entry.
TEST(MaxFormulaLength, LongerTextsAreRefused) {
    auto parser = TExpressionParser::Create(Defaults);
    EXPECT_EQ(parser->MaxFormulaLength, 1000000u);
    parser->MaxFormulaLength = 9;
    parser->SubmitExpression("1");
    const int lines = parser->Log->Count();
    const int words = parser->Words->Count();
    EXPECT_EQ(ParserError([&] { parser->SubmitExpression("newvar+10"); }), "no error");
    EXPECT_EQ(ParserError([&] { parser->SubmitExpression("newer+100"); }), "no error");
    EXPECT_EQ(parser->Words->Count(), words + 2);
    const int after = parser->Log->Count();
    EXPECT_GT(after, lines);
    EXPECT_EQ(ParserError([&] { parser->SubmitExpression("another+10"); }),
              "Formula too long (10 characters; at most 9)");
    EXPECT_EQ(ParserError([&] { parser->Compile("another+10"); }),
              "Formula too long (10 characters; at most 9)");
    EXPECT_EQ(parser->Log->Count(), after);
    EXPECT_EQ(parser->Words->Count(), words + 2);
    EXPECT_EQ(parser->Texts->Count(), 3);
    EXPECT_EQ(parser->GetCurrentText(), "newer+100");
}

} // namespace

// A clone evaluates as its original: the same words (a built-in word replaced, one
// taken out, the C-style names), functions, constants and values, each formula
// to the same bits or the same error.
TEST(Clone, EvaluatesAsTheOriginal) {
    static double bound = 5;
    const char *const formulas[] = {"twice(x) + k",     "sin(0)",           "bound * 2",
                                    "pi",               "x",                "tan(1)",
                                    "noise + 1",        "x == 3 && k != 0", "x = 3 and k <> 0",
                                    "1/(x - 3)",        "cos(x)^2 + sin(x)^2"};
    auto plain = TExpressionParser::Create(Defaults);
    auto cstyle = TCStyleParser::Create(Defaults);
    auto switchedBack = TCStyleParser::Create(Defaults);
    switchedBack->SetCStyle(false);
    const auto cloneOf = [&](TExpressionParser *original) -> TParserPtr<TExpressionParser> {
        if (original == plain.get())
            return plain->Clone();
        return static_cast<TCStyleParser *>(original)->Clone();
    };
    for (TExpressionParser *original : std::initializer_list<TExpressionParser *>{
             plain.get(), cstyle.get(), switchedBack.get()}) {
        original->DefineFunction("twice", 1, [](const double *a) { return 2 * a[0]; });
        original->DefineFunction("noise", 0, [](const double *) { return 0.5; }, true);
        original->DefineConstant("k", 7);
        original->SetVariable("x", 3);
        original->BindVariable("bound", &bound);
        const TExprWord *cosine = original->Words->Find("cos");
        original->ReplaceWord("sin", CreateFunction<TFunction>("sin", "", cosine->Routine, 1));
        original->ReplaceWord("tan", nullptr);
        *original->Words->Find("pi")->ValuePtr() = 4; // as ":=" may overwrite a constant
        original->MaxFormulaLength = 100;

        const TParserPtr<TExpressionParser> clone = cloneOf(original);
        EXPECT_EQ(clone->MaxFormulaLength, 100u);
        for (const char *text : formulas) {
            SCOPED_TRACE(text);
            const auto run = [text](TExpressionParser &parser) {
                return Observe([&] {
                    parser.SubmitExpression(text);
                    return parser.Evaluate();
                });
            };
            EXPECT_EQ(run(*clone), run(*original));
        }
    }
    EXPECT_FALSE(switchedBack->Clone()->CStyle);
}

// After cloning, each parser changes alone; a bound variable shares its double
// until the clone is bound anew.
TEST(Clone, ChangesStayWithTheirParser) {
    double bound = 1;
    auto original = TExpressionParser::Create(TParserOptions::Embedded());
    original->Variable("x");
    original->SetVariable("x", 2);
    original->BindVariable("b", &bound);
    auto clone = original->Clone();
    EXPECT_EQ(clone->Variable("b")->ValuePtr(), &bound);

    original->SetVariable("x", 10);
    clone->DefineConstant("only", 1);
    original->DefineFunction("mine", 0, [](const double *) { return 0.0; });
    EXPECT_EQ(clone->GetVariable("x"), 2);
    EXPECT_EQ(original->Words->Find("only"), nullptr);
    EXPECT_EQ(clone->Words->Find("mine"), nullptr);

    bound = 6;
    clone->SubmitExpression("b + x");
    EXPECT_EQ(clone->Evaluate(), 8);
    double own = 100;
    clone->BindVariable("b", &own);
    EXPECT_EQ(original->Variable("b")->ValuePtr(), &bound);
    EXPECT_EQ(clone->Evaluate(), 102);
}

// A word of a class of the program's own cannot be copied: Clone raises.
TEST(Clone, RefusesAWordItCannotCopy) {
    class TOwnWord : public TFunction {
    public:
        using TFunction::TFunction;
    };
    auto original = TExpressionParser::Create(Defaults);
    const TExprWord *cosine = original->Words->Find("cos");
    original->ReplaceWord("sin", std::make_unique<TOwnWord>("sin", cosine->Routine, 1, false, 0));
    EXPECT_EQ(ParserError([&] { original->Clone(); }),
              "Word sin cannot be cloned: its class is the program's own");
}
