// EvaluateMany: row for row what Evaluate gives, bit for bit, in both fault
// modes, column-wise or (with side effects) row by row; its refusals before any
// row runs; and what the variables hold afterwards.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_routines.h"

#include "FormulaMaker.h"
#include "SameRuns.h"
#include "Separators.h"

using namespace exprparser;

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

// Several blocks of rows: the awkward values first, then ordinary ones.
std::vector<double> Column(uint32_t seed, std::size_t rows) {
    std::vector<double> values = {0,    -0.0,     1,    -1,  2.5,  1e300,        1e-300,
                                  1e19, 4.9e-324, 0.5,  Inf, -Inf, std::nan(""), 170.5,
                                  3,    -3.75,    1e-5, 64};
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(-10, 10);
    while (values.size() < rows)
        values.push_back(uniform(engine));
    values.resize(rows);
    return values;
}

// What Evaluate gives for one row: the value, or the fault class and message
// and its kind. Evaluate's errors name no row.
struct TRowOutcome {
    std::optional<uint64_t> Bits;
    std::string Fault;
    TFaultKind Kind = TFaultKind::None;
};

TRowOutcome EvaluateRow(TCustomExpressionParser &parser, double x) {
    parser.SetVariable("x", x);
    try {
        return {std::bit_cast<uint64_t>(parser.Evaluate()), {}};
    } catch (const Exception &error) {
        EXPECT_FALSE(error.Row.has_value());
        return {std::nullopt, std::string(typeid(error).name()) + ": " + error.Message,
                KindOf(error)};
    }
}

// The rows Evaluate gives one by one, with z and the random state as they were.
std::vector<TRowOutcome> RowByRow(TCustomExpressionParser &parser, const std::vector<double> &xs) {
    std::vector<TRowOutcome> rows;
    for (double x : xs)
        rows.push_back(EvaluateRow(parser, x));
    return rows;
}

// The value got is within ulps of the one of bits want (0: bit for bit).
void ExpectNear(double got, uint64_t want, uint64_t ulps, std::size_t row) {
    const auto ordered = [](uint64_t v) {
        return v >> 63 != 0 ? int64_t(0x8000'0000'0000'0000ULL - v) : int64_t(v);
    };
    const uint64_t bits = std::bit_cast<uint64_t>(got);
    const bool near = bits == want || (ulps > 0 && std::isfinite(got) &&
                                       std::isfinite(std::bit_cast<double>(want)) &&
                                       std::llabs(ordered(bits) - ordered(want)) <= int64_t(ulps));
    EXPECT_TRUE(near) << "row " << row << ": " << got << " against " << std::bit_cast<double>(want);
}

// EvaluateMany in both modes against Evaluate row by row, from the same z and
// random state: the same faults, values within ulps (the vector kernels' ulps
// from the C library's functions in Double; 0: bit for bit).
void ExpectSameAsEvaluate(TCustomExpressionParser &parser, const std::string &formula,
                          const std::vector<double> &xs, uint64_t ulps = 0) {
    SCOPED_TRACE(formula);
    const TRunStart start;
    start.Set(parser);
    const std::vector<TRowOutcome> expected = RowByRow(parser, xs);
    const uint64_t zAfter = std::bit_cast<uint64_t>(parser.GetVariable("z"));
    const uint64_t xAfter = std::bit_cast<uint64_t>(parser.GetVariable("x"));

    const TColumn columns[] = {{"x", xs}};
    std::vector<double> results(xs.size(), 42);
    start.Set(parser);
    const std::size_t faults = parser.EvaluateMany(results, columns, TFaultMode::NaN);
    std::size_t expectedFaults = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (expected[i].Bits) {
            ExpectNear(results[i], *expected[i].Bits, ulps, i);
        } else {
            ++expectedFaults;
            EXPECT_TRUE(std::isnan(results[i])) << "row " << i << ": " << expected[i].Fault;
        }
    }
    EXPECT_EQ(faults, expectedFaults);
    EXPECT_EQ(std::bit_cast<uint64_t>(parser.GetVariable("z")), zAfter);
    EXPECT_EQ(std::bit_cast<uint64_t>(parser.GetVariable("x")), xAfter);

    // The same rows with codes: each row's fault kind as Evaluate's error tells it.
    std::vector<double> coded(xs.size(), 42);
    std::vector<TFaultKind> codes(xs.size(), TFaultKind::Parser);
    start.Set(parser);
    EXPECT_EQ(parser.EvaluateMany(coded, columns, TFaultMode::NaN, 1, codes), faults);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        EXPECT_EQ(std::bit_cast<uint64_t>(coded[i]), std::bit_cast<uint64_t>(results[i]))
            << "row " << i;
        EXPECT_EQ(codes[i], expected[i].Kind) << "row " << i << ": " << expected[i].Fault;
    }

    // Raise: the first faulting row raises, naming itself, the rows before it
    // filled in.
    std::size_t firstFault = 0;
    while (firstFault < xs.size() && expected[firstFault].Bits)
        ++firstFault;
    std::vector<double> raised(xs.size(), 42);
    start.Set(parser);
    std::string fault;
    std::optional<std::size_t> row;
    try {
        parser.EvaluateMany(raised, columns);
    } catch (const Exception &error) {
        fault = std::string(typeid(error).name()) + ": " + error.Message;
        row = error.Row;
    }
    if (firstFault < xs.size()) {
        EXPECT_EQ(fault, expected[firstFault].Fault + " at row " + std::to_string(firstFault));
        EXPECT_EQ(row, firstFault);
    } else {
        EXPECT_EQ(fault, "");
    }
    for (std::size_t i = 0; i < firstFault; ++i)
        ExpectNear(raised[i], *expected[i].Bits, ulps, i);
}

TEST(EvaluateMany, AgreesWithEvaluateOnHandPickedFormulas) {
    auto parser = TExpressionParser::Create(Defaults);
    const std::vector<double> xs = Column(1, 300);
    for (const char *formula :
         {"x*x + 2*x + 1", "sin(x)*cos(x) + sqrt(abs(x))", "(x+1)*(x-1)/(x*x+1)", "x", "-x", "1/x",
          "x/0", "1/(x*1e300*1e300)", "x/(x/0)", "ln(x) + 1", "x > 1", "max(x, 2) * x",
          "if(x > 0, 1/x, x)", "x div 3", "x^0", "y + x", "5 - x", "z := z + x", "random * x",
          "x++", "x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x*x",
          // faults of calls told row by row, and an operator's fault a call hides
          "sqrt(x)*ln(x) + 1", "if(x > 0, ln(x), 0)", "max(1/(x-3), 2)", "min(x*1e308*10, 1)"}) {
        parser->SubmitExpression(formula);
        ExpectSameAsEvaluate(*parser, formula, xs);
    }
}

// In Double, powers whose exponent is one value for all rows: a whole one bit for
// bit as Evaluate gives it, a half-whole one within 2 ulp; and the faults of
// both as Evaluate's (overflow, 0 to a negative power, a negative base to a
// half-whole power), with a column exponent too.
TEST(EvaluateMany, PowersWithOneExponentAgreeWithEvaluate) {
    TParserOptions options(Defaults);
    options.Numbers = TNumbers::Double;
    auto parser = TExpressionParser::Create(options);
    const std::vector<double> xs = Column(3, 1100);
    const struct {
        const char *Formula;
        uint64_t Ulps;
    } cases[] = {
        {"x^3", 0},
        {"x^2", 0},
        {"x^-1", 0},
        {"x^-2 + 1", 0},
        {"x^1024", 0},
        {"(x*1e100)^7", 0},
        {"x^(-1074)", 0},
        {"x^0", 0},
        {"intpower(x, -3)", 0},
        {"intpower(x, 4.5)", 0},
        {"power(x, 2^31-1)", 0},
        {"intpower(x, x)", 0},
        {"x^2.5", 2},
        {"x^-1.5", 2},
        {"pow(x, 0.5)", 2},
        {"x^-0.5", 2},
        {"x^7.5", 2},
        {"(x*1e-150)^-1.5", 2},
    };
    for (const auto &c : cases) {
        parser->SubmitExpression(c.Formula);
        ExpectSameAsEvaluate(*parser, c.Formula, xs, c.Ulps);
    }
}

TEST(EvaluateMany, AgreesWithEvaluateOnRandomFormulas) {
    auto parser = TExpressionParser::Create(Defaults);
    const std::vector<double> xs = Column(2, 140);
    FormulaMaker maker(1216, *parser);
    const int compiled = ForEachCompiled(*parser, maker, 400, [&](const std::string &formula, int) {
        ExpectSameAsEvaluate(*parser, formula, xs);
    });
    EXPECT_GT(compiled, 250);
}

// Refused before any row runs: nothing is written, no variable changes.
TEST(EvaluateMany, RefusesBadColumns) {
    auto parser = TExpressionParser::Create(Defaults);
    std::vector<double> results(3, 42);
    const std::vector<double> two = {1, 2};
    const std::vector<double> three = {1, 2, 3};
    const auto refusal = [&](std::initializer_list<TColumn> columns) {
        try {
            parser->EvaluateMany(results, columns);
        } catch (const EParserException &error) {
            return error.Message;
        }
        return std::string("no error");
    };
    EXPECT_EQ(refusal({{"x", three}}), "No formula to evaluate");
    parser->SubmitExpression("x + w");
    parser->SetVariable("w", 5);
    EXPECT_EQ(refusal({{"x", three}, {"w", two}}), "Column w has 2 values for 3 rows");
    EXPECT_EQ(refusal({{"x", three}, {"sin", three}}), "sin is not a variable");
    EXPECT_EQ(refusal({{"nosuch", three}}), "nosuch is not a variable");
    EXPECT_EQ(results, std::vector<double>(3, 42));
    EXPECT_EQ(parser->GetVariable("w"), 5);
    EXPECT_EQ(refusal({{"X", three}, {"W", three}}), "no error");
    EXPECT_EQ(results, (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(parser->GetVariable("w"), 3);
}

// Columns over bound doubles and user functions, pure and volatile; an exception
// of a body goes on unchanged.
TEST(EvaluateMany, BoundVariablesAndUserFunctions) {
    auto parser = TExpressionParser::Create(Defaults);
    double bound = 0;
    int ticks = 0;
    parser->BindVariable("b", &bound);
    parser->DefineFunction("halve", 1, [](const double *a) { return a[0] / 2; });
    parser->DefineFunction(
        "tick", 0, [&](const double *) { return ++ticks; }, true);
    parser->DefineFunction("fails", 1, [](const double *a) -> double {
        if (a[0] > 2)
            throw std::domain_error("too large");
        return a[0];
    });
    const std::vector<double> bs = {2, 4, 6};
    const TColumn columns[] = {{"b", bs}};
    std::vector<double> results(3);

    parser->SubmitExpression("halve(b) + 1");
    parser->EvaluateMany(results, columns);
    EXPECT_EQ(results, (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(bound, 6);

    parser->SubmitExpression("b + tick");
    parser->EvaluateMany(results, columns);
    EXPECT_EQ(results, (std::vector<double>{3, 6, 9}));

    parser->SubmitExpression("fails(b)");
    EXPECT_THROW(parser->EvaluateMany(results, columns, TFaultMode::NaN), std::domain_error);
    EXPECT_EQ(results[0], 2);
}

// Many blocks of ordinary rows, with a fault of 1/x and of ln(x) planted late.
std::vector<double> LongColumn() {
    std::vector<double> values(40000);
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> uniform(0.5, 10);
    for (double &value : values)
        value = uniform(engine);
    values[25000] = 0;
    values[33333] = -1;
    return values;
}

// The rows shared by threads: bit for bit the results of one thread, the same
// count of faults, and in Raise mode the fault of the first faulting row.
TEST(EvaluateMany, ThreadsGiveWhatOneThreadGives) {
    const std::vector<double> xs = LongColumn();
    const TColumn columns[] = {{"x", xs}};
    for (TNumbers numbers : {TNumbers::Extended, TNumbers::Double}) {
        TParserOptions options(Defaults);
        options.Numbers = numbers;
        auto parser = TExpressionParser::Create(options);
        for (const char *formula : {"x*x + 2*x + 1", "sin(x)*cos(x) + sqrt(abs(x))", "1/x",
                                    "if(x > 0, ln(x), 0) + x^2.5", "ln(x) + 1/(x+1)"}) {
            SCOPED_TRACE(formula);
            parser->SubmitExpression(formula);
            std::vector<double> one(xs.size());
            const std::size_t faults = parser->EvaluateMany(one, columns, TFaultMode::NaN, 1);
            std::vector<TFaultKind> oneCodes(xs.size());
            std::vector<double> scratch(xs.size());
            EXPECT_EQ(parser->EvaluateMany(scratch, columns, TFaultMode::NaN, 1, oneCodes), faults);
            std::string oneRaised;
            try {
                parser->EvaluateMany(scratch, columns, TFaultMode::Raise, 1);
            } catch (const Exception &error) {
                oneRaised = typeid(error).name() + error.Message;
            }
            for (int threads : {0, 2, 3}) {
                std::vector<double> many(xs.size(), 42);
                EXPECT_EQ(parser->EvaluateMany(many, columns, TFaultMode::NaN, threads), faults);
                for (std::size_t i = 0; i < xs.size(); ++i)
                    ASSERT_EQ(std::bit_cast<uint64_t>(many[i]), std::bit_cast<uint64_t>(one[i]))
                        << "row " << i << ", " << threads << " threads";
                std::vector<TFaultKind> codes(xs.size(), TFaultKind::Parser);
                EXPECT_EQ(parser->EvaluateMany(many, columns, TFaultMode::NaN, threads, codes),
                          faults);
                EXPECT_EQ(codes, oneCodes) << threads << " threads";
                std::string raised;
                try {
                    parser->EvaluateMany(many, columns, TFaultMode::Raise, threads);
                } catch (const Exception &error) {
                    raised = typeid(error).name() + error.Message;
                }
                EXPECT_EQ(raised, oneRaised);
                EXPECT_EQ(parser->GetVariable("x"), raised.empty() ? xs.back() : 0);
            }
        }
        std::vector<double> results(1);
        EXPECT_THROW(parser->EvaluateMany(results, {}, TFaultMode::Raise, -1), EParserException);
    }
}

// The first faulting row names itself, in Row and in the message, for the
// parser and a formula, on one thread and on several (each with blocks of its
// own: the row is counted over the whole call). NaN mode's codes name each
// row's fault; a NaN a row reads and gives back is none, and one compared is.
TEST(EvaluateMany, FaultsNameTheirRows) {
    std::vector<double> xs = LongColumn(); // 0 at row 25000, -1 at row 33333
    xs[30000] = std::nan("");
    const TColumn columns[] = {{"x", xs}};
    struct TCase {
        const char *Formula;
        std::vector<std::pair<std::size_t, TFaultKind>> Faults; // in row order
        const char *Message;                                   // of the first
    };
    const TCase cases[] = {
        {"1/x", {{25000, TFaultKind::ZeroDivide}}, "Floating point division by zero at row 25000"},
        {"x*x + 1", {}, ""},
        {"sqrt(x) + 1/(x+1)",
         {{33333, TFaultKind::InvalidOp}},
         "Invalid floating point operation at row 33333"},
        {"exp(x + 1000*(x < 0))",
         {{30000, TFaultKind::InvalidOp}, {33333, TFaultKind::Overflow}},
         "Invalid floating point operation at row 30000"},
        {"halve(x) + 1/x", // row by row: a body, whose NaN result is a fault
         {{25000, TFaultKind::ZeroDivide}, {30000, TFaultKind::InvalidOp}},
         "Floating point division by zero at row 25000"},
    };
    for (TNumbers numbers : {TNumbers::Extended, TNumbers::Double}) {
        TParserOptions options(Defaults);
        options.Numbers = numbers;
        auto parser = TExpressionParser::Create(options);
        parser->DefineFunction("halve", 1, [](const double *a) { return a[0] / 2; });
        for (const TCase &c : cases) {
            parser->SubmitExpression(c.Formula);
            TFormula formula = parser->Prepare(c.Formula);
            const std::function<std::size_t(std::span<double>, TFaultMode, int,
                                            std::span<TFaultKind>)>
                runners[] = {[&](auto results, auto mode, int threads, auto codes) {
                                 return parser->EvaluateMany(results, columns, mode, threads,
                                                             codes);
                             },
                             [&](auto results, auto mode, int threads, auto codes) {
                                 return formula.EvaluateMany(results, columns, mode, threads,
                                                             codes);
                             }};
            for (std::size_t runner = 0; runner < 2; ++runner) {
                for (int threads : {1, 2}) {
                    SCOPED_TRACE(std::string(c.Formula) + (runner == 0 ? ", parser, " : ", formula, ") +
                                 std::to_string(threads) + " threads");
                    std::vector<double> results(xs.size());
                    std::vector<TFaultKind> codes(xs.size(), TFaultKind::Parser);
                    EXPECT_EQ(runners[runner](results, TFaultMode::NaN, threads, codes),
                              c.Faults.size());
                    std::vector<TFaultKind> expected(xs.size(), TFaultKind::None);
                    for (const auto &[row, kind] : c.Faults)
                        expected[row] = kind;
                    EXPECT_EQ(codes, expected);
                    EXPECT_TRUE(std::isnan(results[30000]));
                    std::string message;
                    std::optional<std::size_t> row;
                    try {
                        runners[runner](results, TFaultMode::Raise, threads, {});
                    } catch (const Exception &error) {
                        message = error.Message;
                        row = error.Row;
                    }
                    EXPECT_EQ(message, c.Message);
                    EXPECT_EQ(row, c.Faults.empty() ? std::nullopt
                                                    : std::optional(c.Faults.front().first));
                }
            }
        }
    }
}

// Codes too few for the rows are refused before any row runs.
TEST(EvaluateMany, RefusesShortCodes) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("1/x");
    const std::vector<double> xs = {1, 0, 2};
    const TColumn columns[] = {{"x", xs}};
    std::vector<double> results(3, 42);
    std::vector<TFaultKind> codes(2, TFaultKind::Other);
    try {
        parser->EvaluateMany(results, columns, TFaultMode::NaN, 1, codes);
        ADD_FAILURE() << "no error";
    } catch (const EParserException &error) {
        EXPECT_EQ(error.Message, "The fault codes have 2 places for 3 rows");
        EXPECT_FALSE(error.Row.has_value());
    }
    EXPECT_EQ(results, std::vector<double>(3, 42));
    EXPECT_EQ(codes, std::vector<TFaultKind>(2, TFaultKind::Other));
}

// The results over the column, in whole or in part, in front of it or behind
// it: each row gets what separate memory gives, faults included, in both number
// types, in both modes, on one thread and on several.
TEST(EvaluateMany, ResultsOverTheirColumn) {
    std::vector<double> start = LongColumn();
    start.resize(3000);
    start[1] = 0;
    start[2] = -4;
    struct TLayout {
        const char *Name;
        std::size_t Column, Results; // offsets into one buffer
    };
    const TLayout layouts[] = {{"in place", 0, 0}, {"results ahead", 0, 1}, {"results behind", 1, 0},
                               {"far ahead", 0, 700}};
    const std::size_t rows = 2000;
    // The count of faulted rows, or the class and message of the error raised.
    const auto outcome = [](const std::function<std::size_t()> &run) {
        try {
            return "faulted " + std::to_string(run());
        } catch (const Exception &error) {
            return std::string(typeid(error).name()) + ": " + error.Message;
        }
    };
    for (TNumbers numbers : {TNumbers::Extended, TNumbers::Double}) {
        TParserOptions options(Defaults);
        options.Numbers = numbers;
        auto parser = TExpressionParser::Create(options);
        parser->Variable("x");
        for (const char *formula : {"1/x", "sqrt(x)", "x*x + 1"}) {
            TFormula prepared = parser->Prepare(formula);
            for (const TLayout &layout : layouts) {
                for (TFaultMode mode : {TFaultMode::NaN, TFaultMode::Raise}) {
                    for (int threads : {1, 2}) {
                        SCOPED_TRACE(std::string(formula) + ", " + layout.Name + ", " +
                                     std::to_string(threads) + " threads");
                        const std::span<const double> column(start.data() + layout.Column, rows);
                        const TColumn apart[] = {{"x", column}};
                        std::vector<double> expected(rows);
                        const std::string want = outcome(
                            [&] { return prepared.EvaluateMany(expected, apart, mode, threads); });
                        std::vector<double> buffer = start;
                        const TColumn over[] = {
                            {"x", std::span<const double>(buffer.data() + layout.Column, rows)}};
                        const std::span<double> results(buffer.data() + layout.Results, rows);
                        EXPECT_EQ(outcome([&] {
                                      return prepared.EvaluateMany(results, over, mode, threads);
                                  }),
                                  want);
                        if (!want.starts_with("faulted"))
                            continue;
                        for (std::size_t i = 0; i < rows; ++i)
                            ASSERT_EQ(std::bit_cast<uint64_t>(results[i]),
                                      std::bit_cast<uint64_t>(expected[i]))
                                << "row " << i;
                    }
                }
            }
        }
    }
}

// A body runs for a row as Evaluate runs it: with the row's values in the
// variables, and not once a step before it faulted.
TEST(EvaluateMany, BodiesSeeTheirRow) {
    auto parser = TExpressionParser::Create(Defaults);
    int calls = 0;
    parser->Variable("x");
    parser->DefineFunction("timesx", 1, [&](const double *a) {
        ++calls;
        return a[0] * parser->GetVariable("x");
    });
    const std::vector<double> xs = {1, 2, 0, 3};
    const TColumn columns[] = {{"x", xs}};
    std::vector<double> results(xs.size());
    parser->SubmitExpression("timesx(x*0 + 10)"); // not folded: it reads x
    parser->EvaluateMany(results, columns);
    EXPECT_EQ(results, (std::vector<double>{10, 20, 0, 30}));
    calls = 0;
    parser->SubmitExpression("timesx(1/x)");
    EXPECT_EQ(parser->EvaluateMany(results, columns, TFaultMode::NaN), 1u);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(std::isnan(results[2]));
    EXPECT_EQ(results[3], 1);
}

// An empty run changes nothing.
TEST(EvaluateMany, NoRows) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("x + 1");
    parser->SetVariable("x", 9);
    EXPECT_EQ(parser->EvaluateMany({}, {}), 0u);
    EXPECT_EQ(parser->GetVariable("x"), 9);
}

} // namespace
