// Every row of the inline operators, in both number types, against operands that
// make it fault. Evaluate and EvaluateMany take an inline operator's fault from
// its value alone (a NaN or an infinity, or an infinite divisor where the row
// says a divisor hides one), so a row whose computation faults and leaves a
// finite value would make them miss the fault. The rows come from the table
// itself, so a new row is checked without being named here.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_faults.h"
#include "parser/ParseExpr_table.h"

#include "Outcome.h"

using namespace exprparser;

namespace {

// The value an inline operator leaves where the fast runners look: its
// computation in T, stored as a double.
template <TStepOp Op, class T> double LeftValue(double a, double b) {
    using Row = TInline<Op>;
    if constexpr (Row::Operands == 2)
        return static_cast<double>(Row::Compute(static_cast<T>(a), static_cast<T>(b)));
    else
        return static_cast<double>(Row::Compute(static_cast<T>(a)));
}

// One row of the inline operators as the runners see it.
struct TRow {
    TStepOp Op;
    const char *Name;
    int Operands;
    bool DivisorHides;
    double (*InExtended)(double, double);
    double (*InDouble)(double, double);

    double Left(TNumbers numbers, double a, double b) const {
        return numbers == TNumbers::Double ? InDouble(a, b) : InExtended(a, b);
    }
};

const TRow Rows[] = {
#define EXPRPARSER_TEST_ROW(op, computation, operands, faultShows)                                 \
    {TStepOp::op,                                                                                  \
     #op,                                                                                          \
     operands,                                                                                     \
     TFaultShows::faultShows == TFaultShows::DivisorHides,                                         \
     &LeftValue<TStepOp::op, Extended>,                                                            \
     &LeftValue<TStepOp::op, double>},
    EXPRPARSER_INLINE_OPS(EXPRPARSER_TEST_ROW)
#undef EXPRPARSER_TEST_ROW
};
static_assert(std::size(Rows) == InlineOpCount);

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double Max = std::numeric_limits<double>::max();

// Operands that make arithmetic fault: NaNs (quiet and signalling), infinities,
// zeros as divisors, values whose sum, difference, product or quotient leaves
// the range, and plain values beside them.
const std::vector<double> Operands = {0,
                                      -0.0,
                                      1,
                                      -1,
                                      3,
                                      0.5,
                                      1e308,
                                      -1e308,
                                      Max,
                                      -Max,
                                      1e-308,
                                      std::numeric_limits<double>::denorm_min(),
                                      Inf,
                                      -Inf,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::signaling_NaN()};

const TNumbers NumberTypes[] = {TNumbers::Extended, TNumbers::Double};

const char *NameOf(TNumbers numbers) {
    return numbers == TNumbers::Double ? "Double" : "Extended";
}

// The built-in words whose computation is the row's operator.
std::vector<const TBuiltin *> WordsOf(const TRow &row, TNumbers numbers) {
    std::vector<const TBuiltin *> words;
    for (const TBuiltin &word : BuiltinWords())
        if (word.Routines != nullptr && word.Routines->For(numbers).Op == row.Op)
            words.push_back(&word);
    return words;
}

// The formula that applies word to x (and y). A name ending in "@" is the form
// the unary-sign rewrite gives the sign before it; other one-operand operators
// are written before their operand when they are names, after it when symbols.
std::string FormulaOf(const TBuiltin &word) {
    const std::string name(word.Name);
    if (word.Form == TBuiltinForm::Function || word.Form == TBuiltinForm::VaryingFunction)
        return name + (word.Args == 2 ? "(x, y)" : "(x)");
    if (word.Args == 2)
        return "x " + name + " y";
    if (name.back() == '@')
        return name.substr(0, name.size() - 1) + "x";
    return std::isalpha(static_cast<unsigned char>(name[0])) ? name + " x" : "x " + name;
}

// The operand pairs of a row: every operand, and every second operand with it.
std::vector<std::pair<double, double>> PairsFor(const TRow &row) {
    std::vector<std::pair<double, double>> pairs;
    for (double a : Operands) {
        if (row.Operands == 1)
            pairs.emplace_back(a, 0);
        else
            for (double b : Operands)
                pairs.emplace_back(a, b);
    }
    return pairs;
}

std::string Describe(const TRow &row, TNumbers numbers, double a, double b) {
    std::ostringstream text;
    text << std::setprecision(17) << row.Name << " in " << NameOf(numbers) << " of " << a;
    if (row.Operands == 2)
        text << ", " << b;
    return text.str();
}

// A step whose two slots point at its own doubles.
struct TStep {
    TStep(double a, double b) : Slots{a, b} {
        Rec.ArgPtrs[0] = &Slots[0];
        Rec.ArgPtrs[1] = &Slots[1];
    }
    double Slots[2];
    TExpressionRec Rec;
};

TEST(InlineOperators, EveryRowIsTheOperatorOfABuiltinWord) {
    for (const TRow &row : Rows)
        for (TNumbers numbers : NumberTypes)
            EXPECT_FALSE(WordsOf(row, numbers).empty()) << row.Name << " in " << NameOf(numbers);
}

// Where the checked routine records a fault, the value the fast runners look at
// shows it: a NaN or an infinity, or an infinite divisor of a DivisorHides row.
TEST(InlineOperators, AFaultShowsInTheValue) {
    for (const TRow &row : Rows) {
        for (TNumbers numbers : NumberTypes) {
            for (const TBuiltin *word : WordsOf(row, numbers)) {
                const TExprFunc checked = word->Routines->For(numbers).Checked;
                for (auto [a, b] : PairsFor(row)) {
                    TStep step(a, b);
                    checked(&step.Rec);
                    const bool faulted = FaultOf(&step.Rec) != TFault::None;
                    ClearFaults();
                    const double left = row.Left(numbers, a, b);
                    ClearFaults();
                    const bool shows = !std::isfinite(left) || (row.DivisorHides && std::isinf(b));
                    EXPECT_TRUE(!faulted || shows)
                        << Describe(row, numbers, a, b) << " faults but leaves " << left;
                }
            }
        }
    }
}

// What EvaluateMany gives a row, against what RunList gave it.
void ExpectSameRow(const Outcome &expected, TFaultKind expectedKind, double result, TFaultKind kind,
                   const std::string &what) {
    EXPECT_EQ(kind, expectedKind) << what;
    if (!expected.Error.empty()) {
        EXPECT_TRUE(std::isnan(result)) << what << ": " << expected.Error;
        return;
    }
    const double value = std::bit_cast<double>(expected.Bits);
    // Where two NaNs meet in double, the payload of either may come out.
    if (!(std::isnan(value) && std::isnan(result))) {
        EXPECT_EQ(std::bit_cast<uint64_t>(result), expected.Bits) << what;
    }
}

// The row's word over every pair of operands through every runner: RunList (the
// step loop, which tells faults exactly), Evaluate, a TFormula, and EvaluateMany
// over the pairs as rows, in NaN mode with each row's fault code and in Raise mode.
void ExpectRunnersAgree(const TRow &row, TNumbers numbers, const TBuiltin &word) {
    TParserOptions options(TRegionalSettings::Invariant());
    options.Numbers = numbers;
    options.Trace = false;
    auto parser = TExpressionParser::Create(options);
    const std::string text = FormulaOf(word);
    SCOPED_TRACE(text + " in " + NameOf(numbers));
    parser->SubmitExpression(text);
    TFormula formula = parser->Prepare(text);

    const std::vector<std::pair<double, double>> pairs = PairsFor(row);
    std::vector<Outcome> expected;
    std::vector<TFaultKind> kinds;
    std::vector<std::string> faults; // class and message of RunList's error
    std::vector<double> xs, ys;
    for (auto [a, b] : pairs) {
        const std::string what = Describe(row, numbers, a, b);
        parser->SetVariable("x", a);
        parser->SetVariable("y", b);
        TFaultKind kind = TFaultKind::None;
        std::string fault;
        expected.push_back(Observe([&] {
            try {
                return parser->RunList(parser->FirstRec);
            } catch (const Exception &error) {
                kind = KindOf(error);
                fault = std::string(typeid(error).name()) + ": " + error.Message;
                throw;
            }
        }));
        kinds.push_back(kind);
        faults.push_back(fault);
        EXPECT_EQ(Observe([&] { return parser->Evaluate(); }), expected.back()) << what;
        EXPECT_EQ(Observe([&] { return formula.Evaluate(); }), expected.back()) << what;
        xs.push_back(a);
        ys.push_back(b);
    }

    const TColumn columns[] = {{"x", xs}, {"y", ys}};
    std::vector<double> results(pairs.size(), 42);
    std::vector<TFaultKind> codes(pairs.size(), TFaultKind::Parser);
    parser->EvaluateMany(results, columns, TFaultMode::NaN, 1, codes);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        ExpectSameRow(expected[i], kinds[i], results[i], codes[i],
                      Describe(row, numbers, pairs[i].first, pairs[i].second));

    // Raise mode from each faulting row on: that row raises, naming itself.
    for (std::size_t from = 0; from < pairs.size(); ++from) {
        if (expected[from].Error.empty())
            continue;
        const TColumn rest[] = {{"x", std::span(xs).subspan(from)},
                                {"y", std::span(ys).subspan(from)}};
        std::vector<double> raised(pairs.size() - from);
        const std::string what = Describe(row, numbers, pairs[from].first, pairs[from].second);
        try {
            parser->EvaluateMany(raised, rest);
            ADD_FAILURE() << what << ": no error";
        } catch (const Exception &error) {
            EXPECT_EQ(std::string(typeid(error).name()) + ": " + error.Message,
                      faults[from] + " at row 0")
                << what;
            EXPECT_EQ(error.Row, std::optional<std::size_t>(0)) << what;
        }
    }
}

TEST(InlineOperators, EveryRunnerAgreesWithTheStepLoop) {
    for (const TRow &row : Rows)
        for (TNumbers numbers : NumberTypes)
            for (const TBuiltin *word : WordsOf(row, numbers))
                ExpectRunnersAgree(row, numbers, *word);
}

// The extended division answers a zero divisor without the x87 unit: its value
// must be the x87 division's, all ten bytes, and its fault flag the same one.
TEST(InlineOperators, AnExtendedZeroDivisorGivesTheX87Quotient) {
    const Extended infinity = std::numeric_limits<Extended>::infinity();
    const Extended dividends[] = {
        1,       -1,        0,        -0.0L,     2.5e-320L,
        1e4000L, -1e-4000L, infinity, -infinity, std::numeric_limits<Extended>::quiet_NaN()};
    const auto bytes = [](Extended v) {
        std::array<unsigned char, 10> out{};
        std::memcpy(out.data(), &v, out.size());
        return out;
    };
    for (const Extended x : dividends) {
        for (const Extended zero : {0.0L, -0.0L}) {
            volatile Extended dividend = x;
            volatile Extended divisor = zero;
            std::feclearexcept(FE_ALL_EXCEPT);
            const Extended expected = dividend / divisor;
            const int expectedFlags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
            std::feclearexcept(FE_ALL_EXCEPT);
            const Extended got =
                DivideOf(static_cast<Extended>(dividend), static_cast<Extended>(divisor));
            const int gotFlags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
            std::feclearexcept(FE_ALL_EXCEPT);
            EXPECT_EQ(bytes(got), bytes(expected))
                << static_cast<double>(x) << " / " << static_cast<double>(zero);
            EXPECT_EQ(gotFlags, expectedFlags)
                << static_cast<double>(x) << " / " << static_cast<double>(zero);
        }
    }
}

} // namespace
