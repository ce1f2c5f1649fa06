// A console reporter that also keeps the CPU time per iteration of every run, by
// benchmark name, so that a program can print its own summary table at the end.
// CPU time rather than wall time: the machine is usually shared while measuring.
// The wall time is kept too, for runs that spread over threads (CPU time counts
// the calling thread only). A run that failed (SkipWithError) keeps neither.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TCollectingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: a display reporter of one's own does not follow
    // --benchmark_color.
    TCollectingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                const double iterations = static_cast<double>(run.iterations);
                Nanoseconds[run.benchmark_name()] = run.cpu_accumulated_time * 1e9 / iterations;
                WallNanoseconds[run.benchmark_name()] =
                    run.real_accumulated_time * 1e9 / iterations;
            }
        ConsoleReporter::ReportRuns(runs);
    }

    // The nanoseconds per iteration of the benchmark called name; none when it
    // was filtered out or failed.
    std::optional<double> Get(const std::string &name) const { return Find(Nanoseconds, name); }
    // The same in wall time.
    std::optional<double> GetWall(const std::string &name) const {
        return Find(WallNanoseconds, name);
    }

private:
    static std::optional<double> Find(const std::map<std::string, double> &times,
                                      const std::string &name) {
        const auto found = times.find(name);
        if (found == times.end())
            return std::nullopt;
        return found->second;
    }

    std::map<std::string, double> Nanoseconds;
    std::map<std::string, double> WallNanoseconds;
};

// Table cells: a time, or a ratio of two, or "-" when a figure is missing.
inline std::string TimeCell(std::optional<double> ns) {
    if (!ns)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, *ns < 100 ? "%.1f" : "%.0f", *ns);
    return text;
}

inline std::string RatioCell(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *a / *b);
    return text;
}

// The smaller of two figures, either of which may be missing.
inline std::optional<double> Least(std::optional<double> a, std::optional<double> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// A figure divided by a count, for per-row times.
inline std::optional<double> Divided(std::optional<double> ns, double count) {
    if (!ns)
        return std::nullopt;
    return *ns / count;
}

// Prints rows (the first is the header) as an aligned plain-text table and again
// as a Markdown table.
inline void PrintTables(const std::vector<std::vector<std::string>> &rows) {
    std::vector<std::size_t> widths;
    for (const auto &row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c)
                widths.push_back(0);
            widths[c] = std::max(widths[c], row[c].size());
        }
    auto print = [&](const std::vector<std::string> &row, const char *gap, const char *lead,
                     const char *tail) {
        std::printf("%s", lead);
        for (std::size_t c = 0; c < row.size(); ++c)
            std::printf(c == 0 ? "%-*s%s" : "%*s%s", static_cast<int>(widths[c]), row[c].c_str(),
                        c + 1 < row.size() ? gap : tail);
        std::printf("\n");
    };
    for (const auto &row : rows)
        print(row, "  ", "", "");
    std::printf("\n");
    std::vector<std::string> rule;
    for (std::size_t c = 0; c < widths.size(); ++c)
        rule.push_back(c == 0 ? std::string(widths[c], '-')
                              : std::string(widths[c] - 1, '-') + ":");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        print(rows[r], " | ", "| ", " |");
        if (r == 0)
            print(rule, " | ", "| ", " |");
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The name of one measure of the case at index: "measure/index".
inline std::string CaseName(const char *measure, std::size_t index) {
    return std::string(measure) + "/" + std::to_string(index);
}

// A measure of one formula's text.
using TTextRun = void (*)(benchmark::State &, const std::string &);

// Registers every measure of runs for the case at index, whose text outlives
// the benchmarks.
inline void RegisterTextRuns(const std::vector<std::pair<const char *, TTextRun>> &runs,
                             std::size_t index, const std::string &text) {
    for (const auto &[measure, run] : runs)
        benchmark::RegisterBenchmark(CaseName(measure, index).c_str(),
                                     [run = run, &text](benchmark::State &s) { run(s, text); });
}

// The body of a benchmark program's main: registers its benchmarks, runs those the
// command line selects, then prints the program's own summary from their times.
template <class Register, class Summarise>
int RunWithSummary(int argc, char **argv, Register registerAll, Summarise summarise) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
    TCollectingReporter results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();
    summarise(results);
    return 0;
}
