// Our parser side by side with the peer parser, with native code, and with the
// floor of our design, on a handful of formulas, ending with a summary table.
//
// - compile: SubmitExpression of a text that is not cached, trace included, and
//   the DiscardCompiled that makes it new again; the peer's SetExpr and first Eval.
// - cache hit: SubmitExpression of a cached text, against a plain look-up of the
//   same text in a std::unordered_map holding the same texts; and the trace line
//   a hit writes, appended to a log alone.
// - evaluation: Evaluate with x set through its Value, over fixed inputs in
//   [-10, 10]; the peer's Eval; the formula hand-written in double; and the floor:
//   the same operations in long double, each result rounded to a double, which is
//   what every compiled step does.
// - formula object: Evaluate of a TFormula from Prepare, in a parser made with
//   the embedded options (x declared first, as they refuse unknown names), over
//   the same inputs, x set through its Value as for the parser's Evaluate; in
//   extended and in double numbers, beside muparser's Eval, fparser's Eval (after
//   its Optimize), ExprTk's value() and the formula hand-written in double.
// - special rows, per call in both number types: a sheet cell that assigns
//   (c7 := a1*2+b3) against the same formula without the assignment; a rule that
//   calls a volatile function of the program's own against the same rule reading
//   a variable in its place; TryEvaluate of 1/x at x = 0 against x = 1; and
//   ep_evaluate of the C interface on the same two rows.
// - a formula that faults: 1/x at x = 0, the formula object's Evaluate and the
//   parser's, each raising EZeroDivide that the loop catches, against the peer's
//   Eval, which gives inf.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/CollectingReporter.h"
#include "bench/ExprTkPeer.h"
#include "bench/Formulas.h"
#include "exprparser_c.h"
#include "parser/ParseExpr.h"

#ifdef HAVE_MUPARSER
#include <muParser.h>
#endif
#ifdef HAVE_FPARSER
#include <fparser.hh>
#endif

using namespace exprparser;

namespace {

// The log is emptied, outside the timing, once it holds this many lines.
constexpr int LogLimit = 50000;

TParserPtr<TExpressionParser> NewParser() {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    parser->Variable("x")->Value = 1;
    return parser;
}

void EmptyLogWhenLong(benchmark::State &state, TExpressionParser &parser) {
    if (parser.Log->Count() < LogLimit)
        return;
    state.PauseTiming();
    parser.Log->Clear();
    state.ResumeTiming();
}

void OursCompile(benchmark::State &state, const std::string &text) {
    auto parser = NewParser();
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser->SubmitExpression(text));
        parser->DiscardCompiled();
        EmptyLogWhenLong(state, *parser);
    }
}

// The texts in the cache and in the map: the formulas and a thousand others, so
// that the map hashes instead of scanning a handful of entries.
std::vector<std::string> CachedTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i)
        texts.push_back("x+" + std::to_string(i));
    for (const TCase &c : Cases())
        texts.push_back(c.Text);
    return texts;
}

void OursCacheHit(benchmark::State &state, const std::string &text) {
    auto parser = NewParser();
    for (const std::string &cached : CachedTexts())
        parser->SubmitExpression(cached);
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser->SubmitExpression(text));
        EmptyLogWhenLong(state, *parser);
    }
}

void MapLookup(benchmark::State &state, const std::string &text) {
    std::unordered_map<std::string, int> map;
    for (const std::string &cached : CachedTexts())
        map.emplace(cached, static_cast<int>(map.size()));
    std::string key = text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(map.find(key)->second);
    }
}

// The line a hit writes to the log, without the look-up.
void HitLogLine(benchmark::State &state, const std::string &text) {
    TStringList log;
    for (auto _ : state) {
        benchmark::DoNotOptimize(log.AddJoined({"Vyraz \"", text, "\" vlozen pro vypocet"}));
        if (log.Count() >= LogLimit) {
            state.PauseTiming();
            log.Clear();
            state.ResumeTiming();
        }
    }
}

void OursEvaluate(benchmark::State &state, const std::string &text) {
    auto parser = NewParser();
    parser->SubmitExpression(text);
    EvaluateOverInputs(state, *parser);
}

// The embedded options, computing in numbers.
TParserOptions EmbeddedIn(TNumbers numbers) {
    TParserOptions options = TParserOptions::Embedded();
    options.Numbers = numbers;
    return options;
}

// As EvaluateOverInputs, but the formula object runs instead of the parser's
// current formula.
template <TNumbers Numbers> void FormulaEvaluate(benchmark::State &state, const std::string &text) {
    auto parser = TExpressionParser::Create(EmbeddedIn(Numbers));
    double &x = parser->Variable("x")->Value;
    x = 1;
    TFormula formula = parser->Prepare(text);
    const auto &xs = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        x = xs[i++ % InputCount];
        benchmark::DoNotOptimize(formula.Evaluate());
    }
}

// 1/x at x = 0 in a parser with the embedded options. Every evaluation raises
// EZeroDivide; the loop catches it and counts the evaluations that raised.
void FaultingFormula(benchmark::State &state) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    double &x = parser->Variable("x")->Value;
    x = 0;
    TFormula formula = parser->Prepare("1/x");
    int64_t raised = 0;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(formula.Evaluate());
        } catch (const exprparser::Exception &) {
            ++raised;
        }
    }
    state.counters["raised"] =
        static_cast<double>(raised) / static_cast<double>(state.iterations());
}

// The same through the parser's current formula.
void FaultingParserEvaluate(benchmark::State &state) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    double &x = parser->Variable("x")->Value;
    x = 0;
    parser->SubmitExpression("1/x");
    int64_t raised = 0;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(parser->Evaluate());
        } catch (const exprparser::Exception &) {
            ++raised;
        }
    }
    state.counters["raised"] =
        static_cast<double>(raised) / static_cast<double>(state.iterations());
}

// --- Special rows ----------------------------------------------------------------

// A value that changes at every call, for the volatile function v.
double Flicker(const double *) {
    static double value = 0.25;
    value = 1 - value;
    return value;
}

// An embedded parser computing in numbers, with the special rows' variables (x
// and the sheet cells a1, b3, c7; w, a variable in v's place) and the volatile
// function v.
TParserPtr<TExpressionParser> SpecialParser(TNumbers numbers) {
    auto parser = TExpressionParser::Create(EmbeddedIn(numbers));
    for (const char *name : {"x", "a1", "b3", "c7", "w"}) {
        parser->Variable(name);
        parser->SetVariable(name, 1);
    }
    parser->SetVariable("b3", 3);
    parser->SetVariable("w", 0.75);
    parser->DefineFunction("v", 0, Flicker, true);
    return parser;
}

// One special row: its label and the formulas of its two columns.
struct TSpecialRow {
    const char *Label;
    const char *Name;
    const char *With;
    const char *Without;
};

const std::vector<TSpecialRow> &SpecialRows() {
    static const std::vector<TSpecialRow> rows = {
        {"sheet cell c7 := a1*2+b3 / a1*2+b3", "sheet", "c7 := a1*2+b3", "a1*2+b3"},
        {"rule if(v > 0.5, x*2, x), v volatile / w a variable", "volatile", "if(v > 0.5, x*2, x)",
         "if(w > 0.5, x*2, x)"},
    };
    return rows;
}

// Evaluate of text in a special parser, x and a1 taking the inputs in turn.
template <TNumbers Numbers> void SpecialEvaluate(benchmark::State &state, const std::string &text) {
    auto parser = SpecialParser(Numbers);
    double &x = parser->Variable("x")->Value;
    double &a1 = parser->Variable("a1")->Value;
    TFormula formula = parser->Prepare(text);
    const auto &xs = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        x = a1 = xs[i++ % InputCount];
        benchmark::DoNotOptimize(formula.Evaluate());
    }
}

// TryEvaluate of 1/x at the given x; the share of calls that reported a fault is
// a counter.
template <TNumbers Numbers> void TryReciprocal(benchmark::State &state, double at) {
    auto parser = TExpressionParser::Create(EmbeddedIn(Numbers));
    parser->Variable("x")->Value = at;
    TFormula formula = parser->Prepare("1/x");
    int64_t faulted = 0;
    for (auto _ : state) {
        const TEvaluation result = formula.TryEvaluate();
        benchmark::DoNotOptimize(result.Value);
        faulted += result ? 0 : 1;
    }
    state.counters["faulted"] =
        static_cast<double>(faulted) / static_cast<double>(state.iterations());
}

// The same through the C interface: ep_evaluate of 1/x, x bound to a double.
void CReciprocal(benchmark::State &state, double at) {
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err);
    double x = at;
    ep_formula *formula = nullptr;
    if (parser != nullptr && ep_bind_variable(parser, "x", &x, &err) == EP_OK)
        formula = ep_prepare(parser, "1/x", &err);
    if (formula == nullptr) {
        state.SkipWithError(err.message);
        ep_parser_free(parser);
        return;
    }
    int64_t faulted = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ep_evaluate(formula, &err));
        faulted += err.code == EP_OK ? 0 : 1;
    }
    state.counters["faulted"] =
        static_cast<double>(faulted) / static_cast<double>(state.iterations());
    ep_formula_free(formula);
    ep_parser_free(parser);
}

// --- The peers ---------------------------------------------------------------------

// ExprTk's value() with x taking the inputs in turn.
void ExprTkEvaluate(benchmark::State &state, const std::string &text) {
    double x = 1;
    TExprTkFormula formula(text, {{"x", &x}});
    if (!formula.Compiled()) {
        state.SkipWithError(formula.Error().c_str());
        return;
    }
    const auto &xs = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        x = xs[i++ % InputCount];
        benchmark::DoNotOptimize(formula.Evaluate());
    }
}

#ifdef HAVE_FPARSER
// fparser's Eval after Optimize, x taking the inputs in turn.
void FParserEvaluate(benchmark::State &state, const std::string &text) {
    FunctionParser parser;
    parser.AddConstant("pi", std::numbers::pi);
    if (parser.Parse(text, "x") >= 0) {
        state.SkipWithError(parser.ErrorMsg());
        return;
    }
    parser.Optimize();
    const auto &xs = Inputs();
    std::size_t i = 0;
    double x[1] = {1};
    for (auto _ : state) {
        x[0] = xs[i++ % InputCount];
        benchmark::DoNotOptimize(parser.Eval(x));
    }
}
#endif

#ifdef HAVE_MUPARSER
void PeerSetUp(mu::Parser &parser, double &x) {
    parser.DefineConst("pi", std::numbers::pi);
    parser.DefineVar("x", &x);
}

void PeerCompile(benchmark::State &state, const std::string &text) {
    mu::Parser parser;
    double x = 1;
    PeerSetUp(parser, x);
    for (auto _ : state) {
        parser.SetExpr(text);
        benchmark::DoNotOptimize(parser.Eval());
    }
}

void PeerEvaluate(benchmark::State &state, const std::string &text) {
    mu::Parser parser;
    double x = 1;
    PeerSetUp(parser, x);
    parser.SetExpr(text);
    parser.Eval();
    const auto &xs = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        x = xs[i++ % InputCount];
        benchmark::DoNotOptimize(parser.Eval());
    }
}

void PeerFaulting(benchmark::State &state) {
    mu::Parser parser;
    double x = 0;
    PeerSetUp(parser, x);
    parser.SetExpr("1/x");
    parser.Eval();
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(parser.Eval());
    }
}
#endif

// Benchmark names are "<row name>/<with|without>/<ext|dbl>", "try/<fault|clean>/<ext|dbl>"
// and "c_api/<fault|clean>".
void RegisterSpecialRows() {
    for (const TSpecialRow &row : SpecialRows())
        for (const auto &[column, text] : {std::pair{"with", row.With}, {"without", row.Without}}) {
            const std::string name = std::string(row.Name) + "/" + column;
            benchmark::RegisterBenchmark((name + "/ext").c_str(),
                                         [text = text](benchmark::State &s) {
                                             SpecialEvaluate<TNumbers::Extended>(s, text);
                                         });
            benchmark::RegisterBenchmark(
                (name + "/dbl").c_str(),
                [text = text](benchmark::State &s) { SpecialEvaluate<TNumbers::Double>(s, text); });
        }
    for (const auto &[column, at] : {std::pair{"fault", 0.0}, {"clean", 1.0}}) {
        const std::string name = std::string("try/") + column;
        benchmark::RegisterBenchmark((name + "/ext").c_str(), [at = at](benchmark::State &s) {
            TryReciprocal<TNumbers::Extended>(s, at);
        });
        benchmark::RegisterBenchmark((name + "/dbl").c_str(), [at = at](benchmark::State &s) {
            TryReciprocal<TNumbers::Double>(s, at);
        });
        benchmark::RegisterBenchmark((std::string("c_api/") + column).c_str(),
                                     [at = at](benchmark::State &s) { CReciprocal(s, at); });
    }
}

// Benchmark names are "<measure>/<case index>".
void RegisterAll() {
    const std::vector<std::pair<const char *, TTextRun>> runs = {
        {"ours_compile", OursCompile},
        {"ours_hit", OursCacheHit},
        {"map_lookup", MapLookup},
        {"log_line", HitLogLine},
        {"ours_eval", OursEvaluate},
        {"formula_eval", FormulaEvaluate<TNumbers::Extended>},
        {"formula_eval_double", FormulaEvaluate<TNumbers::Double>},
        {"exprtk_eval", ExprTkEvaluate},
#ifdef HAVE_MUPARSER
        {"peer_compile", PeerCompile},
        {"peer_eval", PeerEvaluate},
#endif
#ifdef HAVE_FPARSER
        {"fparser_eval", FParserEvaluate},
#endif
    };
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        RegisterTextRuns(runs, i, Cases()[i].Text);
        benchmark::RegisterBenchmark(CaseName("native_double", i).c_str(), Cases()[i].Native);
        benchmark::RegisterBenchmark(CaseName("floor", i).c_str(), Cases()[i].Floor);
    }
    RegisterSpecialRows();
    benchmark::RegisterBenchmark("fault_eval/formula", FaultingFormula);
    benchmark::RegisterBenchmark("fault_eval/parser", FaultingParserEvaluate);
#ifdef HAVE_MUPARSER
    benchmark::RegisterBenchmark("fault_eval/peer", PeerFaulting);
#endif
}

void PrintSummary(const TCollectingReporter &results) {
    std::vector<std::vector<std::string>> rows = {
        {"expression (ns)", "compile", "muparser", "ratio", "hit", "map", "ratio", "eval",
         "muparser", "double", "floor", "/muparser", "/floor"}};
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        auto get = [&](const char *measure) { return results.Get(CaseName(measure, i)); };
        rows.push_back(
            {Cases()[i].Label, TimeCell(get("ours_compile")), TimeCell(get("peer_compile")),
             RatioCell(get("ours_compile"), get("peer_compile")), TimeCell(get("ours_hit")),
             TimeCell(get("map_lookup")), RatioCell(get("ours_hit"), get("map_lookup")),
             TimeCell(get("ours_eval")), TimeCell(get("peer_eval")), TimeCell(get("native_double")),
             TimeCell(get("floor")), RatioCell(get("ours_eval"), get("peer_eval")),
             RatioCell(get("ours_eval"), get("floor"))});
    }
    std::printf("\nOurs against muparser, a hash-map look-up, native double and the floor "
                "(CPU ns per operation; ratios are ours divided by the other)\n\n");
    PrintTables(rows);
    std::printf("The constant formulas are folded by our compiler, so their evaluation is one "
                "copy.\nmuparser's optimiser turns a sum of equal terms into one product.\n");
}

void PrintHits(const TCollectingReporter &results) {
    std::vector<std::vector<std::string>> rows = {
        {"cache hit (ns)", "hit", "map", "hit/map", "its log line"}};
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        auto get = [&](const char *measure) { return results.Get(CaseName(measure, i)); };
        rows.push_back({Cases()[i].Label, TimeCell(get("ours_hit")), TimeCell(get("map_lookup")),
                        RatioCell(get("ours_hit"), get("map_lookup")), TimeCell(get("log_line"))});
    }
    std::printf("\nA cache hit against a look-up in a std::unordered_map of the same texts (CPU "
                "ns): the hit writes its trace line and finds the text's first entry, ASCII case "
                "ignored; the last column is that line's append alone\n\n");
    PrintTables(rows);
}

void PrintFormulas(const TCollectingReporter &results) {
    std::vector<std::vector<std::string>> rows = {
        {"expression (ns per call)", "Extended", "Double", "muparser", "fparser", "ExprTk",
         "C++ double", "floor", "Dbl/min(mu,fp)", "Dbl/ExprTk", "Ext/min(mu,fp)", "Ext/floor"}};
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        auto get = [&](const char *measure) { return results.Get(CaseName(measure, i)); };
        const auto extended = get("formula_eval");
        const auto dbl = get("formula_eval_double");
        const auto fastestPeer = Least(get("peer_eval"), get("fparser_eval"));
        rows.push_back({Cases()[i].Label, TimeCell(extended), TimeCell(dbl),
                        TimeCell(get("peer_eval")), TimeCell(get("fparser_eval")),
                        TimeCell(get("exprtk_eval")), TimeCell(get("native_double")),
                        TimeCell(get("floor")), RatioCell(dbl, fastestPeer),
                        RatioCell(dbl, get("exprtk_eval")), RatioCell(extended, fastestPeer),
                        RatioCell(extended, get("floor"))});
    }
    std::printf("\nPer call: TFormula::Evaluate in extended and in double numbers against "
                "muparser's Eval, fparser's Eval (optimised), ExprTk's value() and the formula "
                "hand-written in C++ double (-O2, no fast-math) (CPU ns per call, x set before "
                "each; the formulas come from Prepare in parsers with the embedded options; "
                "min(mu,fp) is the faster of muparser and fparser)\n\n");
    PrintTables(rows);
    std::printf("The constant formulas are folded by every parser. For sin(x)*cos(x) + "
                "sqrt(abs(x)) in extended numbers the 80-bit sine and cosine set the cost, and "
                "the peers' optimisers turn the 100-term sum into one product: those two are "
                "compared with the floor (target: within 1.2x of it), the other five with "
                "muparser (target: no slower).\n");
}

void PrintSpecialRows(const TCollectingReporter &results) {
    std::vector<std::vector<std::string>> rows = {{"special rows (ns per call)", "Ext with",
                                                   "Ext without", "Ext ratio", "Dbl with",
                                                   "Dbl without", "Dbl ratio"}};
    auto add = [&](const std::string &label, const std::string &with, const std::string &without) {
        const auto ew = results.Get(with + "/ext"), eo = results.Get(without + "/ext");
        const auto dw = results.Get(with + "/dbl"), doo = results.Get(without + "/dbl");
        rows.push_back({label, TimeCell(ew), TimeCell(eo), RatioCell(ew, eo), TimeCell(dw),
                        TimeCell(doo), RatioCell(dw, doo)});
    };
    for (const TSpecialRow &row : SpecialRows())
        add(row.Label, std::string(row.Name) + "/with", std::string(row.Name) + "/without");
    add("TryEvaluate of 1/x, x = 0 (faulting) / x = 1 (clean)", "try/fault", "try/clean");
    const auto cFault = results.Get("c_api/fault"), cClean = results.Get("c_api/clean");
    rows.push_back({"ep_evaluate of 1/x, x = 0 (faulting) / x = 1 (clean)", TimeCell(cFault),
                    TimeCell(cClean), RatioCell(cFault, cClean), "", "", ""});
    std::printf("\nPer call, special rows: each formula against its plain twin (CPU ns per "
                "call; the ratio is the first column's time divided by the second's; the C "
                "interface's parser computes in its default numbers)\n\n");
    PrintTables(rows);
}

void PrintFaulting(const TCollectingReporter &results) {
    std::vector<std::vector<std::string>> rows = {
        {"1/x at x = 0 (ns per call)", "ours", "muparser", "ours/muparser"}};
    const auto peer = results.Get("fault_eval/peer");
    const auto formula = results.Get("fault_eval/formula");
    const auto parser = results.Get("fault_eval/parser");
    rows.push_back({"formula object Evaluate, EZeroDivide caught", TimeCell(formula),
                    TimeCell(peer), RatioCell(formula, peer)});
    rows.push_back({"parser Evaluate, EZeroDivide caught", TimeCell(parser), TimeCell(peer),
                    RatioCell(parser, peer)});
    std::printf("\nEvaluate of a formula that faults (CPU ns per call; ours raises and the loop "
                "catches, muparser's Eval gives inf; embedded options, x declared)\n\n");
    PrintTables(rows);
}

void PrintAll(const TCollectingReporter &results) {
    PrintSummary(results);
    PrintHits(results);
    PrintFormulas(results);
    PrintSpecialRows(results);
    PrintFaulting(results);
}

} // namespace

int main(int argc, char **argv) {
    return RunWithSummary(argc, argv, RegisterAll, PrintAll);
}
