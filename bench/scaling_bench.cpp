// How compilation grows with the length of a formula, and how much memory a
// cached formula holds.
//
// - scaling: one SubmitExpression of 1+1+...+1 with 10,000, 100,000 and 500,000
//   terms, trace included; the time per term should stay flat.
// - memory: the heap bytes that stay allocated after SubmitExpression of a new
//   text once the log lines are gone, counted by the allocation functions of this
//   program; with the number of steps of the compiled list and the bytes of the
//   prepared form the first Evaluate makes.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/CollectingReporter.h"
#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

// The heap bytes in use. Global because the replaced allocation functions are;
// nothing else in this program writes it.
std::atomic<long long> LiveBytes{0};

void *CountedAllocate(std::size_t size) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr)
        LiveBytes.fetch_add(static_cast<long long>(malloc_usable_size(block)),
                            std::memory_order_relaxed);
    return block;
}

void CountedFree(void *block) {
    if (block == nullptr)
        return;
    LiveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(block)),
                        std::memory_order_relaxed);
    std::free(block);
}

void *AllocateOrThrow(std::size_t size) {
    void *block = CountedAllocate(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

} // namespace

void *operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void *operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return CountedAllocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return CountedAllocate(size);
}
void operator delete(void *block) noexcept {
    CountedFree(block);
}
void operator delete[](void *block) noexcept {
    CountedFree(block);
}
void operator delete(void *block, std::size_t) noexcept {
    CountedFree(block);
}
void operator delete[](void *block, std::size_t) noexcept {
    CountedFree(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
    CountedFree(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    CountedFree(block);
}

namespace {

const int TermCounts[] = {10000, 100000, 500000};

std::string SumOfOnes(int terms) {
    std::string text = "1";
    text.reserve(2 * static_cast<std::size_t>(terms));
    for (int i = 1; i < terms; ++i)
        text += "+1";
    return text;
}

TParserPtr<TExpressionParser> NewParser() {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    parser->Variable("x")->Value = 1;
    return parser;
}

// One compilation per iteration; the cache and the log are emptied outside the timing.
void BM_CompileOnes(benchmark::State &state) {
    const std::string text = SumOfOnes(static_cast<int>(state.range(0)));
    auto parser = NewParser();
    int lines = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser->SubmitExpression(text));
        state.PauseTiming();
        lines = parser->Log->Count();
        parser->DiscardCompiled();
        parser->Log->Clear();
        state.ResumeTiming();
    }
    state.counters["log_lines"] = lines;
}
BENCHMARK(BM_CompileOnes)
    ->Arg(TermCounts[0])
    ->Arg(TermCounts[1])
    ->Arg(TermCounts[2])
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void PrintScaling(const TCollectingReporter &results) {
    std::vector<std::vector<std::string>> rows = {{"terms", "ms per compile", "ns per term"}};
    double lowest = 0;
    double highest = 0;
    for (int terms : TermCounts) {
        const auto ns = results.Get("BM_CompileOnes/" + std::to_string(terms) + "/iterations:3");
        std::optional<double> perTerm;
        if (ns) {
            perTerm = *ns / terms;
            lowest = lowest == 0 ? *perTerm : std::min(lowest, *perTerm);
            highest = std::max(highest, *perTerm);
        }
        rows.push_back({std::to_string(terms), TimeCell(ns ? std::optional(*ns / 1e6) : ns),
                        TimeCell(perTerm)});
    }
    std::printf("\nCompile time of 1+1+...+1, trace included (CPU time, mean of 3)\n\n");
    PrintTables(rows);
    if (lowest > 0)
        std::printf("max/min time per term: %.2f\n", highest / lowest);
}

// --- Memory per cached formula ---------------------------------------------------

std::string SumOfX(int terms) {
    std::string text = "x";
    for (int i = 1; i < terms; ++i)
        text += "+x";
    return text;
}

// The formulas measured, each with its name in the table.
std::vector<std::pair<std::string, std::string>> MemoryCases() {
    std::vector<std::pair<std::string, std::string>> cases;
    for (const char *text : {"sin(pi/2) + 2^10", "1+2*3", "((1+2)*(3+4))/(5-6)", "x*x + 2*x + 1",
                             "sin(x)*cos(x) + sqrt(abs(x))", "(x+1)*(x-1)/(x*x+1)"})
        cases.emplace_back(text, text);
    cases.emplace_back(SumOfX(100), "x+x+...+x (100 terms)");
    return cases;
}

constexpr int LogReserve = 100000;

// Grows the log, the cache and its index, and the list of compiled words beyond
// what one formula needs, then empties them; emptied, they keep their capacity,
// so that what a formula adds is what it holds.
void Warm(TExpressionParser &parser) {
    for (int i = 0; i < LogReserve; ++i)
        parser.Log->Add({});
    for (int i = 0; i < 64; ++i)
        parser.SubmitExpression("x+" + std::to_string(i) + "*(x-1.5)");
    parser.DiscardCompiled();
    parser.Log->Clear();
}

struct TFootprint {
    long long Formula = 0;
    long long Prepared = 0;
    int Steps = 0;
    int LogLines = 0;
};

TFootprint Measure(const std::string &text) {
    auto parser = NewParser();
    Warm(*parser);
    TFootprint footprint;
    const long long before = LiveBytes.load();
    parser->SubmitExpression(text);
    footprint.LogLines = parser->Log->Count();
    if (footprint.LogLines >= LogReserve)
        throw std::runtime_error("the log outgrew its reserve: " + text);
    parser->Log->Clear();
    const long long compiled = LiveBytes.load();
    parser->Evaluate();
    footprint.Prepared = LiveBytes.load() - compiled;
    for (const TExpressionRec *step = parser->FirstRec; step != nullptr; step = step->NextRec)
        ++footprint.Steps;
    // The warming left spare step records in the parser's pool, and the formula's
    // steps came from there: they are counted at their size, not by the heap.
    footprint.Formula =
        compiled - before +
        static_cast<long long>(footprint.Steps) * static_cast<long long>(sizeof(TExpressionRec));
    return footprint;
}

void PrintMemory() {
    std::vector<std::vector<std::string>> rows = {{"expression", "bytes per formula", "steps",
                                                   "bytes per step", "Evaluate's form",
                                                   "log lines"}};
    for (const auto &[text, label] : MemoryCases()) {
        const TFootprint f = Measure(text);
        rows.push_back({label, std::to_string(f.Formula), std::to_string(f.Steps),
                        f.Steps > 0 ? std::to_string(f.Formula / f.Steps) : "-",
                        std::to_string(f.Prepared), std::to_string(f.LogLines)});
    }
    std::printf("\nHeap bytes held per cached formula (cache entry, index entry, steps and "
                "words; log lines excluded; steps at %zu bytes each), and by the form the first "
                "Evaluate prepares\n\n",
                sizeof(TExpressionRec));
    PrintTables(rows);
}

} // namespace

int main(int argc, char **argv) {
    return RunWithSummary(
        argc, argv, [] {},
        [](const TCollectingReporter &results) {
            PrintScaling(results);
            PrintMemory();
        });
}
