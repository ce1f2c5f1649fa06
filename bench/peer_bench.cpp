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
//   the same inputs, x set through its Value as for the parser's Evaluate.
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
#include "bench/Formulas.h"
#include "parser/ParseExpr.h"

#ifdef HAVE_MUPARSER
#include <muParser.h>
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

// As EvaluateOverInputs, but the formula object runs instead of the parser's
// current formula.
void FormulaEvaluate(benchmark::State &state, const std::string &text) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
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

// Benchmark names are "<measure>/<case index>".
void RegisterAll() {
    const std::vector<std::pair<const char *, TTextRun>> runs = {
        {"ours_compile", OursCompile}, {"ours_hit", OursCacheHit},
        {"map_lookup", MapLookup},     {"log_line", HitLogLine},
        {"ours_eval", OursEvaluate},   {"formula_eval", FormulaEvaluate},
#ifdef HAVE_MUPARSER
        {"peer_compile", PeerCompile}, {"peer_eval", PeerEvaluate},
#endif
    };
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        RegisterTextRuns(runs, i, Cases()[i].Text);
        benchmark::RegisterBenchmark(CaseName("native_double", i).c_str(), Cases()[i].Native);
        benchmark::RegisterBenchmark(CaseName("floor", i).c_str(), Cases()[i].Floor);
    }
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
        {"expression", "formula (ns)", "parser Evaluate (ns)", "muparser (ns)", "floor (ns)",
         "formula/muparser", "formula/floor"}};
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        auto get = [&](const char *measure) { return results.Get(CaseName(measure, i)); };
        rows.push_back({Cases()[i].Label, TimeCell(get("formula_eval")), TimeCell(get("ours_eval")),
                        TimeCell(get("peer_eval")), TimeCell(get("floor")),
                        RatioCell(get("formula_eval"), get("peer_eval")),
                        RatioCell(get("formula_eval"), get("floor"))});
    }
    std::printf("\nFormula object Evaluate against muparser Eval (CPU ns per evaluation, x set "
                "before each; the formula comes from Prepare in a parser with the embedded "
                "options)\n\n");
    PrintTables(rows);
    std::printf("For sin(x)*cos(x) + sqrt(abs(x)) the 80-bit sine and cosine set the cost, and for "
                "the 100-term sum muparser rewrites the sum to one product: those two are "
                "compared with the floor (target: within 1.2x of it), the other five with "
                "muparser (target: no slower).\n");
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
    PrintFaulting(results);
}

} // namespace

int main(int argc, char **argv) {
    return RunWithSummary(argc, argv, RegisterAll, PrintAll);
}
