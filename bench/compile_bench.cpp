// Compiling a formula from text, against a peer parser measured in the same run.
// Our parser evaluates while it compiles (constant folding), so one compilation
// of a constant formula is compared with the peer's parse plus one evaluation.
#include <benchmark/benchmark.h>

#include <string>

#include "parser/ParseExpr.h"

#ifdef HAVE_MUPARSER
#include <muParser.h>
#endif

using namespace exprparser;

namespace {

const char *const Formulas[] = {
    "1+2*3",
    "sin(pi/2) + 2^10",
    "max(1, 2+3)*-2 + sqrt(16)/4",
    "(1+2)*(3+4)*(5+6)/(7-8)",
};

// Words made while compiling are freed every so often, and the parser (with its
// growing log) is renewed now and then, outside the timing.
constexpr long DiscardEvery = 4096;
constexpr long RenewEvery = 65536;

TParserPtr<TExpressionParser> NewParser() {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    parser->Compile("x := 2");
    parser->RunList(parser->FirstRec);
    parser->DisposeList(parser->FirstRec);
    parser->FirstRec = nullptr;
    return parser;
}

// Compiles formula once per iteration (Compile itself, without the cache look-up)
// and runs the list when run is set.
void CompileLoop(benchmark::State &state, const std::string &formula, bool run) {
    auto parser = NewParser();
    long n = 0;
    for (auto _ : state) {
        parser->Compile(formula);
        if (run)
            benchmark::DoNotOptimize(parser->RunList(parser->FirstRec));
        parser->DisposeList(parser->FirstRec);
        parser->FirstRec = nullptr;
        if (++n % DiscardEvery == 0) {
            state.PauseTiming();
            if (n % RenewEvery == 0)
                parser = NewParser();
            else
                parser->DiscardCompiled();
            state.ResumeTiming();
        }
    }
    state.SetLabel(formula);
}

void BM_Ours_CompileConstant(benchmark::State &state) {
    CompileLoop(state, Formulas[state.range(0)], false);
}
BENCHMARK(BM_Ours_CompileConstant)->DenseRange(0, 3);

// A formula with a variable: compiled to a list of steps, then run once.
void BM_Ours_CompileVariableAndRun(benchmark::State &state) {
    CompileLoop(state, "x*x + 3*x - 1", true);
}
BENCHMARK(BM_Ours_CompileVariableAndRun);

#ifdef HAVE_MUPARSER
void BM_Peer_ParseAndEval(benchmark::State &state) {
    const std::string formula = Formulas[state.range(0)];
    mu::Parser parser;
    parser.DefineConst("pi", 3.141592653589793);
    for (auto _ : state) {
        parser.SetExpr(formula);
        benchmark::DoNotOptimize(parser.Eval());
    }
    state.SetLabel(formula);
}
BENCHMARK(BM_Peer_ParseAndEval)->DenseRange(0, 3);

void BM_Peer_ParseVariableAndEval(benchmark::State &state) {
    mu::Parser parser;
    double x = 2;
    parser.DefineVar("x", &x);
    for (auto _ : state) {
        parser.SetExpr("x*x + 3*x - 1");
        benchmark::DoNotOptimize(parser.Eval());
    }
}
BENCHMARK(BM_Peer_ParseVariableAndEval);
#endif

} // namespace
