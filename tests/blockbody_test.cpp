// Function words with a block body: EvaluateMany calls it once per block of rows,
// and every run gives what the same function with a row body gives, faults
// included; a volatile one still sees each row once, in row order.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"

#include "Separators.h"

using namespace exprparser;

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Enough rows for several threads of whole blocks.
constexpr std::size_t Rows = 40000;

// The function of both bodies: an infinity at x = 3 and a NaN at x = 7 (its
// faults), a finite value for a NaN y (no fault), and a division by zero it
// handles itself on the way (no fault either).
double Shaped(double x, double y) {
    volatile double zero = 0;
    const double handled = 1 / zero;
    if (x == 3)
        return Inf;
    if (x == 7)
        return NaN;
    if (std::isnan(y))
        return 42;
    return x * 0.5 + y + (handled > 0 ? 0 : 1);
}

// What one block body saw: how often it was called, and whether a call of more
// than one row got an argument that is no number (a row whose earlier step may
// have faulted, which goes to the step loop instead).
struct TBlockCalls {
    std::atomic<std::size_t> Calls{0};
    std::atomic<bool> SawNotFinite{false};
};

TUserFunction::TBlockBody ShapedBlock(TBlockCalls &calls) {
    return [&calls](std::span<const double *const> args, std::size_t rows, double *results) {
        ++calls.Calls;
        for (std::size_t i = 0; i < rows; ++i) {
            if (rows > 1 && (!std::isfinite(args[0][i]) || !std::isfinite(args[1][i])))
                calls.SawNotFinite = true;
            results[i] = Shaped(args[0][i], args[1][i]);
        }
    };
}

// x runs over the rows with the faulting values of Shaped, zeros and negatives
// here and there; y is NaN now and then.
struct TColumns {
    std::vector<double> X, Y;
    TColumns() : X(Rows), Y(Rows) {
        for (std::size_t i = 0; i < Rows; ++i) {
            X[i] = static_cast<double>(i % 97) - 20;
            Y[i] = i % 1013 == 5 ? NaN : static_cast<double>(i % 11);
        }
    }
};

// What EvaluateMany gave: the values' bits and fault codes, or its error.
struct TManyOutcome {
    std::vector<uint64_t> Bits;
    std::vector<TFaultKind> Codes;
    std::size_t Faulted = 0;
    std::string Error;
    std::optional<std::size_t> Row;
    bool operator==(const TManyOutcome &) const = default;
};

TManyOutcome RunMany(TExpressionParser &parser, const std::string &text, const TColumns &data,
                     TFaultMode mode, int threads, bool codes) {
    parser.SetVariable("x", 0);
    parser.SetVariable("y", 0);
    parser.SubmitExpression(text);
    std::vector<double> out(Rows);
    TManyOutcome outcome;
    outcome.Codes.resize(codes ? Rows : 0);
    const TColumn columns[] = {{"x", data.X}, {"y", data.Y}};
    try {
        outcome.Faulted = parser.EvaluateMany(out, columns, mode, threads, outcome.Codes);
    } catch (const Exception &error) {
        outcome.Error = error.Message;
        outcome.Row = error.Row;
    }
    // The rows past a raised fault are left as they happen to be.
    if (outcome.Error.empty())
        for (const double v : out)
            outcome.Bits.push_back(std::bit_cast<uint64_t>(v));
    return outcome;
}

// Each formula names the function as f: run once with the block body (b) and
// once with the row body (r), in every mode, with and without threads and codes.
const char *const Formulas[] = {
    "f(x, y)",
    "f(x, 2) + f(y, x) * 2",
    "f(1/x, y)",         // an inline fault before the call
    "sin(f(1/x, y))",    // and a call after it
    "f(sqrt(x), y) - 1", // a call's fault before the call
    "f(f(x, y), x) + 1", // a body's result as another's argument
    "max(f(x, y), 0) * x",
};

std::string Named(std::string text, char name) {
    for (char &c : text)
        if (c == 'f')
            c = name;
    return text;
}

class BlockBody : public testing::TestWithParam<TNumbers> {
protected:
    void SetUp() override {
        TParserOptions options(Defaults);
        options.Trace = false;
        options.Numbers = GetParam();
        Parser = TExpressionParser::Create(options);
        Parser->DefineFunction("b", 2, ShapedBlock(Calls), nullptr);
        Parser->DefineFunction("r", 2, [](const double *a) { return Shaped(a[0], a[1]); });
    }
    TParserPtr<TExpressionParser> Parser;
    TBlockCalls Calls;
    TColumns Data;
};

TEST_P(BlockBody, GivesWhatTheRowBodyGives) {
    for (const char *text : Formulas)
        for (const TFaultMode mode : {TFaultMode::Raise, TFaultMode::NaN})
            for (const int threads : {1, 4})
                for (const bool codes : {false, true}) {
                    SCOPED_TRACE(std::string(text) + (mode == TFaultMode::NaN ? " NaN" : " Raise") +
                                 " threads " + std::to_string(threads) + (codes ? " codes" : ""));
                    const TManyOutcome row =
                        RunMany(*Parser, Named(text, 'r'), Data, mode, threads, codes);
                    const TManyOutcome block =
                        RunMany(*Parser, Named(text, 'b'), Data, mode, threads, codes);
                    EXPECT_EQ(block, row);
                    EXPECT_EQ(block.Error.empty(), mode == TFaultMode::NaN);
                }
    EXPECT_FALSE(Calls.SawNotFinite);
}

// The rows of a formula whose only faults are the body's: one call per block,
// and one per faulting row or row of a NaN argument, which the step loop runs.
TEST_P(BlockBody, CalledOncePerBlock) {
    const TManyOutcome outcome = RunMany(*Parser, "b(x, y)", Data, TFaultMode::NaN, 1, false);
    std::size_t again = 0;
    for (std::size_t i = 0; i < Rows; ++i)
        again += std::isnan(Data.Y[i]) ? 1 : 0;
    const std::size_t blocks = (Rows + 511) / 512;
    EXPECT_EQ(Calls.Calls, blocks + again);
    EXPECT_EQ(outcome.Faulted,
              2 * (Rows / 97) + (Rows % 97 > 27 ? 1 : 0) + (Rows % 97 > 23 ? 1 : 0));
}

// Evaluate, RunList and folding call the row body made from the block body.
TEST_P(BlockBody, RowRunsTakeABlockOfOne) {
    Parser->SetVariable("x", 4);
    Parser->SubmitExpression("b(x, 1) + b(2, 1)");
    EXPECT_EQ(Parser->Evaluate(), 5);
    EXPECT_EQ(Parser->RunList(Parser->FirstRec), 5);
    Parser->SetVariable("x", 3);
    EXPECT_THROW(Parser->Evaluate(), EOverflow);
}

// A clone calls the same block body.
TEST_P(BlockBody, CloneKeepsTheBlockBody) {
    auto clone = Parser->Clone();
    const TManyOutcome outcome = RunMany(*clone, "b(x, y)", Data, TFaultMode::NaN, 1, false);
    EXPECT_EQ(outcome, RunMany(*Parser, "b(x, y)", Data, TFaultMode::NaN, 1, false));
    EXPECT_EQ(Calls.Calls, 2 * (Rows + 511) / 512 + 2 * (Rows / 1013 + 1));
}

// A C++ exception of a block body goes on as it is, from any thread.
TEST_P(BlockBody, ExceptionGoesOn) {
    Parser->DefineFunction(
        "thrower", 1,
        [](std::span<const double *const> args, std::size_t rows, double *) {
            for (std::size_t i = 0; i < rows; ++i)
                if (args[0][i] == 30)
                    throw std::runtime_error("thirty");
        },
        nullptr);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        EXPECT_THROW(RunMany(*Parser, "thrower(x)", Data, TFaultMode::NaN, threads, false),
                     std::runtime_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, BlockBody, testing::Values(TNumbers::Extended, TNumbers::Double));

// A volatile block body gets each row once, in row order, whatever the threads.
TEST(VolatileBlockBody, SeesRowsInOrder) {
    auto parser = TExpressionParser::Create(Defaults);
    std::vector<double> seen;
    parser->DefineFunction(
        "tick", 1,
        [&seen](std::span<const double *const> args, std::size_t rows, double *results) {
            for (std::size_t i = 0; i < rows; ++i) {
                seen.push_back(args[0][i]);
                results[i] = args[0][i] == 5 ? NaN : args[0][i];
            }
        },
        nullptr, true);
    const TColumns data;
    for (const TFaultMode mode : {TFaultMode::Raise, TFaultMode::NaN})
        for (const int threads : {1, 4}) {
            seen.clear();
            const TManyOutcome outcome =
                RunMany(*parser, "tick(x) * 2", data, mode, threads, false);
            const std::size_t ran = outcome.Row ? *outcome.Row + 1 : Rows;
            EXPECT_EQ(seen, std::vector<double>(data.X.begin(), data.X.begin() + ran));
            EXPECT_EQ(outcome.Row,
                      mode == TFaultMode::Raise ? std::optional<std::size_t>(25) : std::nullopt);
        }
}

// A definition needs a body of either kind; a redefinition may change it.
TEST(BlockBodyDefinition, NeedsABodyAndCanBeRedefined) {
    auto parser = TExpressionParser::Create(Defaults);
    try {
        parser->DefineFunction("none", 1, TUserFunction::TBlockBody{}, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const EParserException &error) {
        EXPECT_EQ(error.Message, "Function none has no body");
    }
    const auto times = [](double k) {
        return [k](std::span<const double *const> args, std::size_t rows, double *results) {
            for (std::size_t i = 0; i < rows; ++i)
                results[i] = args[0][i] * k;
        };
    };
    parser->DefineFunction("scale", 1, times(2), nullptr);
    const double xs[] = {1, 2, 3};
    const TColumn columns[] = {{"x", xs}};
    double out[3] = {};
    parser->SubmitExpression("scale(x)");
    parser->EvaluateMany(out, columns);
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{2, 4, 6}));
    parser->RedefineFunction("scale", 1, times(10), nullptr);
    parser->SubmitExpression("scale(x)");
    parser->EvaluateMany(out, columns);
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{10, 20, 30}));
    // A row body given besides runs where rows run one at a time.
    parser->RedefineFunction("scale", 1, times(10), [](const double *a) { return -a[0]; });
    parser->SetVariable("x", 4);
    EXPECT_EQ(parser->Evaluate(), -4);
}

} // namespace
