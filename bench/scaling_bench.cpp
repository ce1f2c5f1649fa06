// How compilation grows with the length of a formula, and how much memory a
// cached formula holds.
//
// - scaling: one SubmitExpression of 1+1+...+1 with 10,000, 100,000 and 500,000
//   terms, trace included; the time per term should stay flat.
// - memory: the heap bytes that stay allocated after SubmitExpression of a new
//   text once the log lines are gone, counted by the allocation functions of this
//   program; with the number of steps of the compiled list and the bytes of the
//   prepared form the first Evaluate makes; the same per realistic formula
//   (bench/Corpus.h), with the log's own bytes per line.
// - peak resident memory of a process that compiles one formula of a megabyte,
//   and of one that only makes a parser, each measured in a process of its own
//   (this program started again with PeakFlag).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/CollectingReporter.h"
#include "bench/Corpus.h"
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

// --- Memory per realistic formula ------------------------------------------------

constexpr int RealisticCount = 2000;

struct TRealisticFootprint {
    int Cached = 0;
    int Steps = 0;          // of all cached lists
    long long Held = 0;     // heap bytes the parser holds for them, its log's excluded
    long long LogBytes = 0; // heap bytes the log holds for its lines
    long long LogText = 0;  // bytes of the lines' text
    int LogLines = 0;
};

// Submits the formulas into one parser with an empty log, not warmed: spare room
// of growing tables counts. The ones that fault while folding are not cached.
// The log's own bytes are what it frees when it is swapped for an empty one.
TRealisticFootprint MeasureRealistic(const std::vector<std::string> &formulas) {
    auto parser = NewParser();
    parser->Log = std::make_unique<TStringList>();
    const long long before = LiveBytes.load();
    for (const std::string &text : formulas) {
        try {
            parser->SubmitExpression(text);
        } catch (const Exception &) {
        }
    }
    TRealisticFootprint footprint;
    footprint.Cached = parser->Texts->Count();
    for (int i = 0; i < footprint.Cached; ++i)
        for (auto *step = static_cast<const TExpressionRec *>(parser->Texts->GetObject(i));
             step != nullptr; step = step->NextRec)
            ++footprint.Steps;
    footprint.LogLines = parser->Log->Count();
    for (int i = 0; i < footprint.LogLines; ++i)
        footprint.LogText += static_cast<long long>(parser->Log->Get(i).size());
    const long long withLog = LiveBytes.load();
    std::unique_ptr<TStringList> filled = std::move(parser->Log);
    parser->Log = std::make_unique<TStringList>();
    filled.reset();
    const long long withoutLog = LiveBytes.load();
    footprint.LogBytes = withLog - withoutLog;
    footprint.Held = withoutLog - before;
    return footprint;
}

// A mean with one decimal, "-" when there is nothing to divide by.
std::string MeanCell(long long total, long long count) {
    if (count <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  static_cast<double>(total) / static_cast<double>(count));
    return text;
}

void PrintLog(const TRealisticFootprint &f) {
    const std::vector<std::vector<std::string>> rows = {
        {"log", "lines", "bytes per line", "text", "the rest"},
        {"of the corpus row", std::to_string(f.LogLines), MeanCell(f.LogBytes, f.LogLines),
         MeanCell(f.LogText, f.LogLines), MeanCell(f.LogBytes - f.LogText, f.LogLines)}};
    std::printf("\nThe log's own heap bytes per line for the corpus row (what the filled log "
                "frees when swapped for an empty one: its lines' text and lengths, its index of "
                "them and its spare room)\n\n");
    PrintTables(rows);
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
    const TRealisticFootprint corpus = MeasureRealistic(TCorpus(20261216).Formulas(RealisticCount));
    rows.push_back({std::to_string(RealisticCount) + " corpus formulas, per cached one",
                    MeanCell(corpus.Held, corpus.Cached), MeanCell(corpus.Steps, corpus.Cached),
                    MeanCell(corpus.Held, corpus.Steps), "-",
                    MeanCell(corpus.LogLines, RealisticCount)});
    std::printf("\nHeap bytes held per cached formula (cache entry, index entry, steps and "
                "words; log lines excluded; steps at %zu bytes each), and by the form the first "
                "Evaluate prepares. The corpus row: %d formulas of bench/Corpus.h submitted into "
                "one parser, not warmed; the heap in use after minus before, less the log's own "
                "bytes, divided by the %d formulas cached (the others fault while folding); its "
                "log lines are per formula submitted\n\n",
                sizeof(TExpressionRec), RealisticCount, corpus.Cached);
    PrintTables(rows);
    PrintLog(corpus);
}

// --- Peak resident memory of a formula of a megabyte -----------------------------

// This program started with PeakFlag and "ones" compiles the formula of OnesTerms
// terms, with "empty" only makes the parser; either prints its peak resident
// bytes and ends.
constexpr std::string_view PeakFlag = "--peak-resident-of=";
constexpr int OnesTerms = 500000;

long long PeakResidentOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

int RunPeakChild(std::string_view what) {
    auto parser = NewParser();
    if (what == "ones")
        parser->SubmitExpression(SumOfOnes(OnesTerms));
    else if (what != "empty")
        return 2;
    std::printf("%lld\n", PeakResidentOfThisProcess());
    return 0;
}

// Starts this program again with PeakFlag and what, and reads the peak it prints.
std::optional<double> PeakResidentOf(const char *what) {
    const std::string flag = std::string(PeakFlag) + what;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl("/proc/self/exe", "scaling_bench", flag.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string out;
    char buffer[64];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    const double bytes = std::atof(out.c_str());
    return bytes > 0 ? std::optional(bytes) : std::nullopt;
}

std::optional<double> Divided(std::optional<double> value, double divisor) {
    return value ? std::optional(*value / divisor) : std::nullopt;
}

void PrintPeak() {
    const auto length = static_cast<double>(SumOfOnes(OnesTerms).size());
    const std::optional<double> empty = PeakResidentOf("empty");
    const std::optional<double> ones = PeakResidentOf("ones");
    const std::optional<double> above =
        empty && ones ? std::optional(*ones - *empty) : std::nullopt;
    constexpr double megabyte = 1024 * 1024;
    const std::vector<std::vector<std::string>> rows = {
        {"process", "peak resident MiB", "bytes per input byte", "above the empty parser"},
        {"an empty parser", TimeCell(Divided(empty, megabyte)), TimeCell(Divided(empty, length)),
         "-"},
        {"1+1+...+1 (" + std::to_string(OnesTerms) + " terms) compiled",
         TimeCell(Divided(ones, megabyte)), TimeCell(Divided(ones, length)),
         TimeCell(Divided(above, length))}};
    std::printf("\nPeak resident memory (VmHWM) of a process that makes a parser and compiles "
                "one formula of %.0f bytes with its trace, as SubmitExpression does, per byte of "
                "the formula; and of one that only makes the parser\n\n",
                length);
    PrintTables(rows);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string_view(argv[1]).starts_with(PeakFlag))
        return RunPeakChild(std::string_view(argv[1]).substr(PeakFlag.size()));
    return RunWithSummary(
        argc, argv, [] {},
        [](const TCollectingReporter &results) {
            PrintScaling(results);
            PrintMemory();
            PrintPeak();
        });
}
