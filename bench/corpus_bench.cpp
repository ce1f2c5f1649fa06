// Compiling a corpus of realistic formulas (bench/Corpus.h), each a new text:
// ours with its trace, the cache and the log kept as the test window keeps them,
// and ours without a trace, the cache kept, against muparser's SetExpr and first
// Eval of the same texts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/CollectingReporter.h"
#include "bench/Corpus.h"
#include "parser/ParseExpr.h"

#ifdef HAVE_MUPARSER
#include <muParser.h>
#endif

using namespace exprparser;

namespace {

constexpr std::size_t CorpusSize = 20000;

const std::vector<std::string> &Corpus() {
    static const std::vector<std::string> corpus = TCorpus(20261216).Formulas(CorpusSize);
    return corpus;
}

// One iteration compiles the whole corpus into a new parser made from options,
// as one long session would: every text is new, the cache (and the log, when
// tracing) only grows.
void CompileCorpus(benchmark::State &state, const TParserOptions &options) {
    std::size_t faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto parser = TExpressionParser::Create(options);
        faults = 0;
        state.ResumeTiming();
        for (const std::string &text : Corpus()) {
            try {
                parser->SubmitExpression(text);
            } catch (const Exception &) {
                ++faults;
            }
        }
        state.PauseTiming();
        parser.reset();
        state.ResumeTiming();
    }
    state.counters["faulting"] = static_cast<double>(faults) / CorpusSize;
}

// The window's parser: its trace, cache and log kept.
void OursCorpus(benchmark::State &state) {
    CompileCorpus(state, TParserOptions(TRegionalSettings{'.', ','}));
}

// The same separators without a trace: the log stays empty, the cache is kept.
void OursCorpusNoTrace(benchmark::State &state) {
    TParserOptions options(TRegionalSettings{'.', ','});
    options.Trace = false;
    CompileCorpus(state, options);
}

#ifdef HAVE_MUPARSER
void PeerCorpus(benchmark::State &state) {
    double x = 1.5, y = 2.5, z = 3.5;
    for (auto _ : state) {
        mu::Parser parser;
        parser.DefineVar("x", &x);
        parser.DefineVar("y", &y);
        parser.DefineVar("z", &z);
        for (const std::string &text : Corpus()) {
            try {
                parser.SetExpr(text);
                benchmark::DoNotOptimize(parser.Eval());
            } catch (const mu::Parser::exception_type &) {
                state.SkipWithError("muparser refused a formula of the corpus");
                return;
            }
        }
    }
}
#endif

void PrintSummary(const TCollectingReporter &results) {
    const auto perFormula = [&](const char *name) -> std::optional<double> {
        const auto ns = results.Get(name);
        if (!ns)
            return std::nullopt;
        return *ns / 1000.0 / CorpusSize;
    };
    const auto ours = perFormula("ours_corpus/iterations:3");
    const auto untraced = perFormula("ours_corpus_no_trace/iterations:3");
    const auto peer = perFormula("peer_corpus/iterations:3");
    std::vector<std::vector<std::string>> rows = {
        {"corpus of 20,000 formulas (us per formula)", "ours", "muparser", "muparser/ours"}};
    rows.push_back(
        {"compile, trace included", TimeCell(ours), TimeCell(peer), RatioCell(peer, ours)});
    rows.push_back({"compile, no trace, cache kept", TimeCell(untraced), TimeCell(peer),
                    RatioCell(peer, untraced)});
    std::printf("\nCompiling realistic formulas, each a new text (CPU us per formula; the "
                "ratio is how many times faster ours is)\n\n");
    PrintTables(rows);
}

} // namespace

int main(int argc, char **argv) {
    return RunWithSummary(
        argc, argv,
        [] {
            benchmark::RegisterBenchmark("ours_corpus", OursCorpus)
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("ours_corpus_no_trace", OursCorpusNoTrace)
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
#ifdef HAVE_MUPARSER
            benchmark::RegisterBenchmark("peer_corpus", PeerCorpus)
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
#endif
        },
        PrintSummary);
}
