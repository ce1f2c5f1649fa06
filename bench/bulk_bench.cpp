// Evaluation of many rows at once, per row: EvaluateMany over a column of
// inputs, Evaluate called once per row, muparser's bulk Eval(results, n) (one
// thread), and the floor of our design; EvaluateMany in NaN mode over a column
// where half the rows fault, against the same formula over a column where none
// does; then the cost of calling a function the program defined, against calling
// its std::function directly; and EvaluateMany of a prepared formula over a million
// rows, the figure bench/python_bench.py sets the Python package's against.
// Then six formulas over a million rows: EvaluateMany of a prepared formula in
// double and in extended numbers on one thread, against the formula hand-written
// in C++ double in a loop, muparser's bulk Eval and ExprTk's value() in a loop;
// and EvaluateMany in double numbers on every core (wall time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/CollectingReporter.h"
#include "bench/ExprTkPeer.h"
#include "bench/Formulas.h"
#include "parser/ParseExpr.h"

#ifdef HAVE_MUPARSER
#include <muParser.h>
#endif

using namespace exprparser;

namespace {

// The formulas of the shared set that read x.
std::vector<TCase> VariableCases() {
    // The index of a case in this smaller list, not its index in Cases(), goes into the benchmark
    // names, so registration and summary must both number by BulkCases().
    std::vector<TCase> cases;
    // The test is for the letter x anywhere in the text, so a constant formula that called exp
    // would pass as well. Of the seven shared formulas the three constant ones drop out and four
    // stay, numbered 0 to 3.
    for (const TCase &c : Cases())
        if (c.Text.find('x') != std::string::npos)
            cases.push_back(c);
    return cases;
}

const std::vector<TCase> &BulkCases() {
    // Static because RegisterTextRuns keeps a reference to each Text until the benchmarks run; a
    // list rebuilt on each call would leave those references dangling.
    static const std::vector<TCase> cases = VariableCases();
    return cases;
}

std::vector<double> InputColumn() {
    // The two pointers do not convert to double, so the braces pick the vector's iterator-range
    // constructor and copy all InputCount values. Each caller gets a column of its own.
    return {Inputs().begin(), Inputs().end()};
}

// Every benchmark handles InputCount rows per iteration.
void CountRows(benchmark::State &state) {
    // Called after the timed loop, when iterations() is the final count. This gives only the rows
    // per second on the console; the summary tables do their own division in PerRow.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(InputCount));
}

// Creating the parser, submitting the text and allocating both columns stay outside the timed
// loop, so the figure is that of EvaluateMany alone.
void OursMany(benchmark::State &state, const std::string &text) {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    parser->SubmitExpression(text);
    const std::vector<double> xs = InputColumn();
    std::vector<double> results(xs.size());
    const TColumn columns[] = {{"x", xs}};
    for (auto _ : state) {
        parser->EvaluateMany(results, columns);
        // Hands the address of the results to the optimiser barrier, so that the writes to them
        // count as used and cannot be dropped.
        benchmark::DoNotOptimize(results.data());
    }
    CountRows(state);
}

// The counterpart of OursMany: the same rows and the same results column, but one Evaluate per
// row. One iteration still covers InputCount rows, so both figures go through the same PerRow
// division.
void OursEachRow(benchmark::State &state, const std::string &text) {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    parser->SubmitExpression(text);
    // Taken once, before the loop: each row then writes its x straight into the parser's variable,
    // with no lookup by name in the timed part.
    double &x = parser->Variable("x")->Value;
    const std::vector<double> xs = InputColumn();
    std::vector<double> results(xs.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < xs.size(); ++i) {
            x = xs[i];
            results[i] = parser->Evaluate();
        }
        benchmark::DoNotOptimize(results.data());
    }
    CountRows(state);
}

#ifdef HAVE_MUPARSER
void PeerBulk(benchmark::State &state, const std::string &text) {
    mu::Parser parser;
    std::vector<double> xs = InputColumn();
    std::vector<double> results(xs.size());
    // In muparser's bulk mode a variable is the start of an array, and row i reads element i. So
    // xs needs at least as many elements as the count given to Eval, and must stay in place while
    // the parser is in use.
    parser.DefineVar("x", xs.data());
    parser.SetExpr(text);
    for (auto _ : state) {
        parser.Eval(results.data(), static_cast<int>(results.size()));
        benchmark::DoNotOptimize(results.data());
    }
    CountRows(state);
}
#endif

// --- Faulting rows in NaN mode -----------------------------------------------------

const std::string FaultingText = "sqrt(x)*ln(x) + 1";

// InputCount values evenly spaced from first to last, both included.
std::vector<double> EvenlySpaced(double first, double last) {
    // Dividing by InputCount - 1 rather than InputCount is what brings in the last value. From -1
    // to 1 the step is 2/1023: index 511 gives about -0.001 and index 512 about 0.001, so 512
    // values are negative and none is zero.
    std::vector<double> xs(InputCount);
    for (std::size_t i = 0; i < InputCount; ++i)
        xs[i] = first + (last - first) * static_cast<double>(i) / (InputCount - 1);
    return xs;
}

// From -1 to 1 the negative half of the rows fault in sqrt and ln; from 0.001 to
// 2 no row does.
const std::vector<double> &HalfFaultingColumn() {
    // Built on the first call and then shared by the benchmarks and the summary. The registered
    // lambdas fetch it as an argument, before the timed loop starts.
    static const std::vector<double> xs = EvenlySpaced(-1, 1);
    return xs;
}

const std::vector<double> &FaultFreeColumn() {
    // The range starts just above zero because ln(0) would fault too.
    static const std::vector<double> xs = EvenlySpaced(0.001, 2);
    return xs;
}

// The number of rows of xs that fault: one EvaluateMany in NaN mode.
std::size_t FaultingRows(const std::vector<double> &xs) {
    // Called from the summary, outside any benchmark, so the table shows the count of faulting
    // rows even when the command line filtered the timed runs out.
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    parser->SubmitExpression(FaultingText);
    std::vector<double> results(xs.size());
    const TColumn columns[] = {{"x", xs}};
    return parser->EvaluateMany(results, columns, TFaultMode::NaN);
}

void OursManyNaN(benchmark::State &state, const std::vector<double> &xs) {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    parser->SubmitExpression(FaultingText);
    std::vector<double> results(xs.size());
    const TColumn columns[] = {{"x", xs}};
    // Each iteration overwrites the count. The column does not change between iterations, so the
    // last value stands for them all.
    std::size_t faults = 0;
    for (auto _ : state) {
        faults = parser->EvaluateMany(results, columns, TFaultMode::NaN);
        benchmark::DoNotOptimize(results.data());
    }
    // A plain counter, neither averaged over iterations nor turned into a rate: the console shows
    // the number of faulting rows in one pass.
    state.counters["faulting"] = static_cast<double>(faults);
    CountRows(state);
}

// The same computation written in double; a negative x gives NaN without a fault.
void NativeRowsDouble(benchmark::State &state, const std::vector<double> &xs) {
    // Run over the same two columns as OursManyNaN, so that the summary can set the (a)/(b) ratio
    // of plain double code beside that of EvaluateMany.
    std::vector<double> results(xs.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < xs.size(); ++i)
            results[i] = std::sqrt(xs[i]) * std::log(xs[i]) + 1;
        benchmark::DoNotOptimize(results.data());
    }
    CountRows(state);
}

// --- A million rows ------------------------------------------------------------------

constexpr std::size_t MillionRows = 1'000'000;
// Serves as the formula, as the row label and in the printed caption, so the three stay in step.
const std::string MillionText = "x*x + 2*x + 1";

// EvaluateMany of a TFormula from an embedded parser over MillionRows values of x
// from -10 to 10 (i * 20/MillionRows - 10, as the Python benchmark makes them), the
// results written into a column allocated once.
void FormulaManyMillion(benchmark::State &state) {
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());
    // The returned variable is not used. The call names x to the parser before Prepare meets it in
    // the text.
    parser->Variable("x");
    // Declared after the parser and so destroyed before it; both live until the timed loop is
    // over.
    TFormula formula = parser->Prepare(MillionText);
    std::vector<double> xs(MillionRows);
    // The step is 0.00002: index 0 gives -10, index 500,000 gives 0 and the last index gives
    // 9.99998, so 10 itself is not reached.
    for (std::size_t i = 0; i < MillionRows; ++i)
        xs[i] = static_cast<double>(i) * (20.0 / MillionRows) - 10;
    std::vector<double> results(MillionRows);
    const TColumn columns[] = {{"x", xs}};
    for (auto _ : state) {
        formula.EvaluateMany(results, columns);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(MillionRows));
}

// --- Six formulas over a million rows, beside the peers ------------------------------

// A formula in our words, in muparser's and in ExprTk's, and hand-written in double.
struct TBulkCase {
    // Also the row's label in the summary table.
    std::string Text;
    // Apart from Text because the names of functions differ: our arctan2 is atan2 here.
    std::string Muparser;
    // Here the natural logarithm is log, where the other two texts write ln.
    std::string ExprTk;
    // Must compute the same formula as the three texts: nothing compares the results, and the
    // ratios in the table mean something only if the work is the same.
    double (*Plain)(double);
};

double PlainTrig(double x) {
    return std::sin(x) * std::cos(x) + std::sqrt(std::abs(x));
}
// A negative x would give NaN, as 2.5 is not a whole number; the column this runs over starts at
// 0.1.
double PlainPower(double x) {
    return std::pow(x, 2.5) + std::exp(-x);
}
// Adding 1 keeps the argument of the logarithm at 1 or more, so the result is never negative and x
// = 0 is no special case.
double PlainLog(double x) {
    return std::log(std::abs(x) + 1) * std::sqrt(std::abs(x));
}
// The second argument is at least 1, so the angle stays strictly between -pi/2 and pi/2.
double PlainAngle(double x) {
    return std::atan2(x, 1 + x * x);
}
double PlainPolynomial(double x) {
    return x * x + 2 * x + 1;
}
// The denominator is at least 1, so no x divides by zero.
double PlainRational(double x) {
    return (x + 1) * (x - 1) / (x * x + 1);
}

const std::vector<TBulkCase> &MillionCases() {
    // The position in this list is the index in the benchmark names, by which the summary finds
    // the times again. The registered lambdas refer to these elements, so the list must stay
    // unchanged and alive until the benchmarks have run.
    static const std::vector<TBulkCase> cases = {
        {"sin(x)*cos(x)+sqrt(abs(x))", "sin(x)*cos(x)+sqrt(abs(x))", "sin(x)*cos(x)+sqrt(abs(x))",
         PlainTrig},
        {"x^2.5 + exp(-x)", "x^2.5 + exp(-x)", "x^2.5 + exp(-x)", PlainPower},
        {"ln(abs(x)+1)*sqrt(abs(x))", "ln(abs(x)+1)*sqrt(abs(x))", "log(abs(x)+1)*sqrt(abs(x))",
         PlainLog},
        {"arctan2(x, 1+x*x)", "atan2(x, 1+x*x)", "atan2(x, 1+x*x)", PlainAngle},
        {"x*x+2*x+1", "x*x+2*x+1", "x*x+2*x+1", PlainPolynomial},
        {"(x+1)*(x-1)/(x*x+1)", "(x+1)*(x-1)/(x*x+1)", "(x+1)*(x-1)/(x*x+1)", PlainRational},
    };
    return cases;
}

// MillionRows values of x from 0.1 up to 10, where every formula is defined.
const std::vector<double> &PositiveMillion() {
    // One column for all the cases, built on the first call. Its callers fetch it before their
    // timed loops, so building it is not measured. The last value is 0.1 + 999,999 * 0.0000099,
    // just under 10.
    static const std::vector<double> xs = [] {
        std::vector<double> column(MillionRows);
        for (std::size_t i = 0; i < MillionRows; ++i)
            column[i] = 0.1 + static_cast<double>(i) * (9.9 / MillionRows);
        return column;
    }();
    return xs;
}

void CountMillion(benchmark::State &state) {
    // The figure for one iteration over the whole column; like CountRows it belongs after the
    // loop, when the iteration count is final.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(MillionRows));
}

// EvaluateMany of the case's formula, prepared in an embedded parser computing in
// numbers, over the million rows on threads threads (0: every core).
void MillionOurs(benchmark::State &state, const TBulkCase &c, TNumbers numbers, int threads) {
    TParserOptions options = TParserOptions::Embedded();
    // Set before Create, which takes the options; this is the only setting in which the Double and
    // Extended runs differ.
    options.Numbers = numbers;
    auto parser = TExpressionParser::Create(options);
    parser->Variable("x");
    TFormula formula = parser->Prepare(c.Text);
    const std::vector<double> &xs = PositiveMillion();
    std::vector<double> results(MillionRows);
    const TColumn columns[] = {{"x", xs}};
    for (auto _ : state) {
        // The fault mode has to be written out to reach the threads argument behind it.
        formula.EvaluateMany(results, columns, TFaultMode::Raise, threads);
        benchmark::DoNotOptimize(results.data());
    }
    CountMillion(state);
}

void MillionPlain(benchmark::State &state, const TBulkCase &c) {
    const std::vector<double> &xs = PositiveMillion();
    std::vector<double> results(MillionRows);
    for (auto _ : state) {
        // Calls the formula through the pointer stored in the case, one row at a time on the
        // calling thread.
        for (std::size_t i = 0; i < MillionRows; ++i)
            results[i] = c.Plain(xs[i]);
        benchmark::DoNotOptimize(results.data());
    }
    CountMillion(state);
}

void MillionExprTk(benchmark::State &state, const TBulkCase &c) {
    // Declared before the formula, which keeps its address and reads it at each evaluation; so x
    // also outlives the formula.
    double x = 1;
    TExprTkFormula formula(c.ExprTk, {{"x", &x}});
    // A refused text ends the run before the timed loop. The reporter keeps no time for a failed
    // run, so the cell and its ratio show "-" and the other benchmarks go on.
    if (!formula.Compiled()) {
        state.SkipWithError(formula.Error().c_str());
        return;
    }
    const std::vector<double> &xs = PositiveMillion();
    std::vector<double> results(MillionRows);
    for (auto _ : state) {
        // Overwrites x with each row's input in turn and leaves the last one in it.
        formula.EvaluateColumn(&x, xs, results);
        benchmark::DoNotOptimize(results.data());
    }
    CountMillion(state);
}

#ifdef HAVE_MUPARSER
void MillionMuparser(benchmark::State &state, const TBulkCase &c) {
    // A copy of the shared column, because DefineVar takes a pointer to non-const double.
    std::vector<double> xs = PositiveMillion();
    std::vector<double> results(MillionRows);
    mu::Parser parser;
    try {
        parser.DefineVar("x", xs.data());
        parser.SetExpr(c.Muparser);
        // muparser parses a text only when it first evaluates it. This trial call, which reads
        // xs[0], makes a bad formula throw here, inside the try, and not in the timed loop.
        parser.Eval();
    } catch (const mu::Parser::exception_type &error) {
        state.SkipWithError(error.GetMsg().c_str());
        return;
    }
    for (auto _ : state) {
        parser.Eval(results.data(), static_cast<int>(results.size()));
        benchmark::DoNotOptimize(results.data());
    }
    CountMillion(state);
}
#endif

// Benchmark names are "million/<measure>/<case index>"; the run on every core is
// timed by the wall clock.
void RegisterMillionCases() {
    for (std::size_t i = 0; i < MillionCases().size(); ++i) {
        // Since c is itself a reference, the lambdas' &c binds to the element of the static list
        // and not to anything local to this loop, so it is still good when the benchmarks run
        // later.
        const TBulkCase &c = MillionCases()[i];
        // Builds the same names PrintMillionCases looks up: measure "double" of case 2 is
        // "million/double/2". The two places must change together, or the cells turn to "-".
        auto name = [i](const char *measure) {
            return CaseName((std::string("million/") + measure).c_str(), i);
        };
        benchmark::RegisterBenchmark(name("double").c_str(), [&c](benchmark::State &s) {
            MillionOurs(s, c, TNumbers::Double, 1);
        });
        benchmark::RegisterBenchmark(name("extended").c_str(), [&c](benchmark::State &s) {
            MillionOurs(s, c, TNumbers::Extended, 1);
        });
        benchmark::RegisterBenchmark(name("plain").c_str(),
                                     [&c](benchmark::State &s) { MillionPlain(s, c); });
#ifdef HAVE_MUPARSER
        benchmark::RegisterBenchmark(name("muparser").c_str(),
                                     [&c](benchmark::State &s) { MillionMuparser(s, c); });
#endif
        benchmark::RegisterBenchmark(name("exprtk").c_str(),
                                     [&c](benchmark::State &s) { MillionExprTk(s, c); });
        // The same work as "double", timed by the other clock. It is the base of the all/1 column,
        // so that a wall time is divided by a wall time.
        benchmark::RegisterBenchmark(name("double_one_wall").c_str(), [&c](benchmark::State &s) {
            MillionOurs(s, c, TNumbers::Double, 1);
        })->UseRealTime();
        // CPU time would count the calling thread only and make the run look cheaper than it is;
        // the wall clock also covers the waiting for the other threads.
        benchmark::RegisterBenchmark(name("double_all_wall").c_str(), [&c](benchmark::State &s) {
            MillionOurs(s, c, TNumbers::Double, 0);
        })->UseRealTime();
    }
}

// --- A function the program defines ------------------------------------------------

double Scale(const double *args) {
    // Reads args[0] alone, which matches the one argument it is defined with below.
    return args[0] * 1.5 + 2;
}

void UserFunctionEvaluate(benchmark::State &state) {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    parser->DefineFunction("scale", 1, Scale);
    parser->SubmitExpression("scale(x)");
    // One evaluation per iteration, so the reported time is already that of one call and the
    // summary does not divide it by InputCount.
    EvaluateOverInputs(state, *parser);
}

void UserFunctionDirect(benchmark::State &state) {
    const std::function<double(const double *)> body = Scale;
    // Lets the address of body escape to the optimiser barrier, so that the call through
    // std::function is harder to resolve to Scale at compile time.
    benchmark::DoNotOptimize(&body);
    const auto &xs = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        // A fresh local whose address serves as the argument array of length one. The barrier on
        // the next line makes its value unknown to the optimiser, so the computation cannot be
        // moved or folded.
        double x = xs[i++ % InputCount];
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(body(&x));
    }
}

void RegisterAll() {
    // PrintSummary asks for these measures by the same strings. Without muparser "peer_bulk" is
    // not registered, its lookup finds nothing and its cells show "-".
    const std::vector<std::pair<const char *, TTextRun>> runs = {
        {"ours_many", OursMany},
        {"ours_each_row", OursEachRow},
#ifdef HAVE_MUPARSER
        {"peer_bulk", PeerBulk},
#endif
    };
    for (std::size_t i = 0; i < BulkCases().size(); ++i) {
        RegisterTextRuns(runs, i, BulkCases()[i].Text);
        // The floor is a ready-made function of the case, not a run over its text, so it is
        // registered apart from the runs above but under the same "measure/index" naming.
        benchmark::RegisterBenchmark(CaseName("floor_rows", i).c_str(), BulkCases()[i].FloorRows);
    }
    benchmark::RegisterBenchmark("nan_rows/half_faulting",
                                 [](benchmark::State &s) { OursManyNaN(s, HalfFaultingColumn()); });
    benchmark::RegisterBenchmark("nan_rows/fault_free",
                                 [](benchmark::State &s) { OursManyNaN(s, FaultFreeColumn()); });
    benchmark::RegisterBenchmark("double_rows/half_faulting", [](benchmark::State &s) {
        NativeRowsDouble(s, HalfFaultingColumn());
    });
    benchmark::RegisterBenchmark("double_rows/fault_free", [](benchmark::State &s) {
        NativeRowsDouble(s, FaultFreeColumn());
    });
    benchmark::RegisterBenchmark("user_function/evaluate", UserFunctionEvaluate);
    benchmark::RegisterBenchmark("user_function/direct", UserFunctionDirect);
    benchmark::RegisterBenchmark("million_rows/formula_many", FormulaManyMillion);
    RegisterMillionCases();
}

// Turns the time of one pass over the InputCount rows into that of one row: 10,240 ns per
// iteration is 10 ns. A missing figure stays missing.
std::optional<double> PerRow(std::optional<double> perIteration) {
    if (!perIteration)
        return std::nullopt;
    return *perIteration / static_cast<double>(InputCount);
}

void PrintMillionCases(const TCollectingReporter &results) {
    std::vector<std::vector<std::string>> rows = {{"expression (ns per row)", "Double", "Extended",
                                                   "C++ double", "muparser", "ExprTk", "Dbl/C++",
                                                   "Ext/C++", "Dbl/muparser", "Dbl/ExprTk",
                                                   "Dbl 1 core", "Dbl all cores", "all/1"}};
    // As a double, for Divided: one iteration of these benchmarks covers MillionRows rows, not the
    // InputCount that PerRow assumes.
    const double count = MillionRows;
    for (std::size_t i = 0; i < MillionCases().size(); ++i) {
        auto get = [&](const char *measure) {
            return Divided(results.Get(CaseName((std::string("million/") + measure).c_str(), i)),
                           count);
        };
        auto wall = [&](const char *measure) { // a run timed by the wall clock says so
            const std::string name = CaseName((std::string("million/") + measure).c_str(), i);
            // The library appends "/real_time" to the name of a benchmark registered with
            // UseRealTime, and the reporter files times under that full name:
            // "million/double_all_wall/0/real_time" for the first case. Without the suffix nothing
            // would be found.
            return Divided(results.GetWall(name + "/real_time"), count);
        };
        const auto dbl = get("double"), ext = get("extended"), plain = get("plain");
        const auto one = wall("double_one_wall"), all = wall("double_all_wall");
        // The cells must keep the order of the header's 13 columns. In the last one, 2 ns on every
        // core against 8 ns on one gives 0.25, so smaller means a greater gain from the threads.
        rows.push_back({MillionCases()[i].Text, TimeCell(dbl), TimeCell(ext), TimeCell(plain),
                        TimeCell(get("muparser")), TimeCell(get("exprtk")), RatioCell(dbl, plain),
                        RatioCell(ext, plain), RatioCell(dbl, get("muparser")),
                        RatioCell(dbl, get("exprtk")), TimeCell(one), TimeCell(all),
                        RatioCell(all, one)});
    }
    std::printf("\nBulk: EvaluateMany of a prepared formula over %zu rows, x from 0.1 to 10, in "
                "double and in extended numbers on one thread, against the formula hand-written "
                "in C++ double in a loop (-O2, no fast-math), muparser's bulk Eval (one thread) "
                "and ExprTk's value() in a loop (CPU ns per row); then EvaluateMany in double "
                "numbers on one thread and on every core (threads = 0), in wall ns per row\n\n",
                MillionRows);
    PrintTables(rows);
}

void PrintSummary(const TCollectingReporter &results) {
    std::vector<std::vector<std::string>> rows = {{"expression (ns per row)", "many", "Evaluate",
                                                   "muparser bulk", "floor", "/Evaluate",
                                                   "/muparser", "/floor"}};
    for (std::size_t i = 0; i < BulkCases().size(); ++i) {
        // Names no benchmark that must exist: one that was filtered out, failed or was not built
        // in comes back as none and prints as "-".
        auto get = [&](const char *measure) { return PerRow(results.Get(CaseName(measure, i))); };
        rows.push_back({BulkCases()[i].Label, TimeCell(get("ours_many")),
                        TimeCell(get("ours_each_row")), TimeCell(get("peer_bulk")),
                        TimeCell(get("floor_rows")),
                        RatioCell(get("ours_many"), get("ours_each_row")),
                        RatioCell(get("ours_many"), get("peer_bulk")),
                        RatioCell(get("ours_many"), get("floor_rows"))});
    }
    std::printf("\nEvaluateMany over %zu rows against Evaluate once per row, muparser's bulk "
                "Eval (one thread) and the floor (CPU ns per row; ratios are ours divided by the "
                "other)\n\n",
                InputCount);
    PrintTables(rows);

    std::vector<std::vector<std::string>> faulting = {
        {"sqrt(x)*ln(x) + 1 (ns per row)", "faulting rows", "EvaluateMany, NaN mode", "double"}};
    const auto halfMany = PerRow(results.Get("nan_rows/half_faulting"));
    const auto freeMany = PerRow(results.Get("nan_rows/fault_free"));
    const auto halfDouble = PerRow(results.Get("double_rows/half_faulting"));
    const auto freeDouble = PerRow(results.Get("double_rows/fault_free"));
    // FaultingRows evaluates the column once more, here and untimed, so this cell is filled in
    // even if the times beside it are missing.
    faulting.push_back({"(a) x from -1 to 1", std::to_string(FaultingRows(HalfFaultingColumn())),
                        TimeCell(halfMany), TimeCell(halfDouble)});
    faulting.push_back({"(b) x from 0.001 to 2", std::to_string(FaultingRows(FaultFreeColumn())),
                        TimeCell(freeMany), TimeCell(freeDouble)});
    // How much dearer a row becomes when half of them fault; the count column has no ratio and
    // stays blank.
    faulting.push_back(
        {"(a)/(b)", "", RatioCell(halfMany, freeMany), RatioCell(halfDouble, freeDouble)});
    std::printf("\nEvaluateMany in NaN mode with faulting rows, %zu rows (CPU ns per row; a row "
                "whose sqrt or ln faults gets NaN; the double column is the same computation "
                "hand-written, for reference)\n\n",
                InputCount);
    PrintTables(faulting);
    // Printed for the reader to compare with the table above; nothing checks it, and the exit code
    // does not depend on it.
    std::printf("Target: (a)/(b) of EvaluateMany at most 2.\n");

    std::vector<std::vector<std::string>> call = {
        {"call of a defined function (ns)", "Evaluate of scale(x)", "std::function", "ratio"}};
    // Nanoseconds per call as they come from the reporter, since each iteration of the two
    // benchmarks makes one call.
    const auto evaluate = results.Get("user_function/evaluate");
    const auto direct = results.Get("user_function/direct");
    call.push_back({"scale(x) = x*1.5 + 2", TimeCell(evaluate), TimeCell(direct),
                    RatioCell(evaluate, direct)});
    std::printf("\nA function the program defines, called through Evaluate against a direct "
                "call of its std::function\n\n");
    PrintTables(call);

    std::vector<std::vector<std::string>> million = {
        {"EvaluateMany of a TFormula", "ns per row", "ms per call"}};
    const auto many = results.Get("million_rows/formula_many");
    // The recorded time is in ns for one call over all the rows. Divided by MillionRows it is ns
    // per row, and divided by 1e6 it is ms per call. With a million rows the two agree: 2,000,000
    // ns gives 2.0 in both cells. They would part if MillionRows changed, so the divisors are kept
    // separate.
    const auto scaled = [&](double divisor) {
        return many ? std::optional<double>(*many / divisor) : std::nullopt;
    };
    million.push_back({MillionText, TimeCell(scaled(MillionRows)), TimeCell(scaled(1e6))});
    std::printf("\n%s over %zu rows, the figure the Python benchmark compares with (CPU "
                "time)\n\n",
                MillionText.c_str(), MillionRows);
    PrintTables(million);
    PrintMillionCases(results);
}

} // namespace

int main(int argc, char **argv) {
    // An argument the library does not know gives exit code 1 before anything is registered.
    // Otherwise the result is 0, even when a benchmark was skipped with an error, which shows only
    // on the console and as "-" in the tables.
    return RunWithSummary(argc, argv, RegisterAll, PrintSummary);
}
