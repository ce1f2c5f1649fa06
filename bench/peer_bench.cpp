// Our parser side by side with the peer parser, with native code, and with the
// floor of our design, on a handful of formulas, ending with a summary table.
//
// - compile: SubmitExpression of a text that is not cached, trace included, and
//   the DiscardCompiled that makes it new again; the peer's SetExpr and first Eval.
// - cache hit: SubmitExpression of a cached text, against a plain look-up of the
//   same text in a std::unordered_map holding the same texts.
// - evaluation: Evaluate with x set through its Value, over fixed inputs in
//   [-10, 10]; the peer's Eval; the formula hand-written in double; and the floor:
//   the same operations in long double, each result rounded to a double, which is
//   what every compiled step does.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/CollectingReporter.h"
#include "parser/ParseExpr.h"

#ifdef HAVE_MUPARSER
#include <muParser.h>
#endif

using namespace exprparser;

namespace {

using Ext = long double;

constexpr std::size_t InputCount = 1024;
// The log is emptied, outside the timing, once it holds this many lines.
constexpr int LogLimit = 50000;

// Inputs in [-10, 10], spread so that no two neighbours are alike.
const std::array<double, InputCount> &Inputs() {
    static const std::array<double, InputCount> inputs = [] {
        std::array<double, InputCount> xs{};
        for (std::size_t i = 0; i < InputCount; ++i)
            xs[i] = -10.0 + 20.0 * static_cast<double>((i * 389) % InputCount) / InputCount;
        return xs;
    }();
    return inputs;
}

// Rounds an extended result to the double a step stores.
double Step(Ext v) {
    return static_cast<double>(v);
}

// A constant the optimiser cannot see through.
double Hidden(double v) {
    benchmark::DoNotOptimize(v);
    return v;
}

std::string SumOfX(int terms) {
    std::string text = "x";
    for (int i = 1; i < terms; ++i)
        text += "+x";
    return text;
}

// The hand-written forms of each formula: native double, then the floor.
// Constants are hidden too, so that the constant formulas are computed at all.
double NativeConstPower(double) {
    return std::sin(Hidden(std::numbers::pi) / Hidden(2)) + std::pow(Hidden(2), Hidden(10));
}
double FloorConstPower(double) {
    const Ext half = Step(Ext{Hidden(std::numbers::pi)} / Hidden(2));
    return Step(Ext{Step(std::sin(half))} + Step(std::pow(Ext{Hidden(2)}, Ext{Hidden(10)})));
}
double NativeConstSmall(double) {
    return Hidden(1) + Hidden(2) * Hidden(3);
}
double FloorConstSmall(double) {
    return Step(Ext{Hidden(1)} + Step(Ext{Hidden(2)} * Hidden(3)));
}
double NativeConstBrackets(double) {
    return ((Hidden(1) + Hidden(2)) * (Hidden(3) + Hidden(4))) / (Hidden(5) - Hidden(6));
}
double FloorConstBrackets(double) {
    const double a = Step(Ext{Hidden(1)} + Hidden(2));
    const double b = Step(Ext{Hidden(3)} + Hidden(4));
    const double c = Step(Ext{Hidden(5)} - Hidden(6));
    return Step(Ext{Step(Ext{a} * b)} / c);
}
double NativePolynomial(double x) {
    return x * x + 2 * x + 1;
}
double FloorPolynomial(double x) {
    const double square = Step(Ext{x} * x);
    const double twice = Step(Ext{2} * x);
    return Step(Ext{Step(Ext{square} + twice)} + 1);
}
double NativeTrig(double x) {
    return std::sin(x) * std::cos(x) + std::sqrt(std::abs(x));
}
double FloorTrig(double x) {
    const double s = Step(std::sin(Ext{x}));
    const double c = Step(std::cos(Ext{Hidden(x)})); // a step of its own, not fused with sin
    const double root = Step(std::sqrt(Ext{Step(std::fabs(Ext{x}))}));
    return Step(Ext{Step(Ext{s} * c)} + root);
}
double NativeRational(double x) {
    return (x + 1) * (x - 1) / (x * x + 1);
}
double FloorRational(double x) {
    const double above = Step(Ext{x} + 1);
    const double below = Step(Ext{x} - 1);
    const double denominator = Step(Ext{Step(Ext{x} * x)} + 1);
    return Step(Ext{Step(Ext{above} * below)} / denominator);
}
double NativeSum(double x) {
    double sum = x;
    for (int i = 1; i < 100; ++i)
        sum += x;
    return sum;
}
double FloorSum(double x) {
    double sum = x;
    for (int i = 1; i < 100; ++i)
        sum = Step(Ext{sum} + x);
    return sum;
}

// The native and floor forms are template arguments so that each loop inlines its formula.
template <double (*Compute)(double)> void RunNative(benchmark::State &state) {
    const auto &xs = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        double x = xs[i++ % InputCount];
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(Compute(x));
    }
}

using TNativeRun = void (*)(benchmark::State &);

// One formula: its text, its name in the table and its hand-written runs.
struct TCase {
    std::string Text;
    std::string Label;
    TNativeRun Native;
    TNativeRun Floor;
};

const std::vector<TCase> &Cases() {
    static const std::vector<TCase> cases = {
        {"sin(pi/2) + 2^10", "sin(pi/2) + 2^10", RunNative<NativeConstPower>,
         RunNative<FloorConstPower>},
        {"1+2*3", "1+2*3", RunNative<NativeConstSmall>, RunNative<FloorConstSmall>},
        {"((1+2)*(3+4))/(5-6)", "((1+2)*(3+4))/(5-6)", RunNative<NativeConstBrackets>,
         RunNative<FloorConstBrackets>},
        {"x*x + 2*x + 1", "x*x + 2*x + 1", RunNative<NativePolynomial>, RunNative<FloorPolynomial>},
        {"sin(x)*cos(x) + sqrt(abs(x))", "sin(x)*cos(x) + sqrt(abs(x))", RunNative<NativeTrig>,
         RunNative<FloorTrig>},
        {"(x+1)*(x-1)/(x*x+1)", "(x+1)*(x-1)/(x*x+1)", RunNative<NativeRational>,
         RunNative<FloorRational>},
        {SumOfX(100), "x+x+...+x (100 terms)", RunNative<NativeSum>, RunNative<FloorSum>},
    };
    return cases;
}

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

void OursEvaluate(benchmark::State &state, const std::string &text) {
    auto parser = NewParser();
    parser->SubmitExpression(text);
    double &x = parser->Variable("x")->Value;
    const auto &xs = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        x = xs[i++ % InputCount];
        benchmark::DoNotOptimize(parser->Evaluate());
    }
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
#endif

// Benchmark names are "<measure>/<case index>".
std::string Name(const char *measure, std::size_t index) {
    return std::string(measure) + "/" + std::to_string(index);
}

void RegisterAll() {
    using TRun = void (*)(benchmark::State &, const std::string &);
    const std::vector<std::pair<const char *, TRun>> runs = {
        {"ours_compile", OursCompile}, {"ours_hit", OursCacheHit},
        {"map_lookup", MapLookup},     {"ours_eval", OursEvaluate},
#ifdef HAVE_MUPARSER
        {"peer_compile", PeerCompile}, {"peer_eval", PeerEvaluate},
#endif
    };
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        const std::string &text = Cases()[i].Text;
        for (const auto &[measure, run] : runs)
            benchmark::RegisterBenchmark(Name(measure, i).c_str(),
                                         [run = run, &text](benchmark::State &s) { run(s, text); });
        benchmark::RegisterBenchmark(Name("native_double", i).c_str(), Cases()[i].Native);
        benchmark::RegisterBenchmark(Name("floor", i).c_str(), Cases()[i].Floor);
    }
}

void PrintSummary(const TCollectingReporter &results) {
    std::vector<std::vector<std::string>> rows = {
        {"expression (ns)", "compile", "muparser", "ratio", "hit", "map", "ratio", "eval",
         "muparser", "double", "floor", "/muparser", "/floor"}};
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        auto get = [&](const char *measure) { return results.Get(Name(measure, i)); };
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

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterAll();
    TCollectingReporter results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();
    PrintSummary(results);
    return 0;
}
