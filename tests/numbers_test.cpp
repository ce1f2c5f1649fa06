// The two number types: the same words, fault rules and messages; values that
// differ only as double and 80-bit arithmetic differ, and faults that differ only
// where double's range decides.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>

#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

TParserPtr<TExpressionParser> ParserOf(TNumbers numbers) {
    TParserOptions options(TRegionalSettings::Invariant());
    options.Numbers = numbers;
    return TExpressionParser::Create(options);
}

// The value of formula at x, or the class and message of its fault.
struct TResult {
    double Value = 0;
    std::string Fault;
};

TResult RunFormula(TCustomExpressionParser &parser, const std::string &formula, double x) {
    parser.SetVariable("x", x);
    try {
        return {parser.Prepare(formula).Evaluate(), {}};
    } catch (const Exception &error) {
        return {0, std::string(typeid(error).name()) + ": " + error.Message};
    }
}

// How many doubles lie between a and b.
uint64_t UlpsApart(double a, double b) {
    const auto ordered = [](double v) {
        const auto bits = std::bit_cast<int64_t>(v);
        return bits < 0 ? INT64_MIN - bits : bits;
    };
    const int64_t d = ordered(a) - ordered(b);
    return static_cast<uint64_t>(d < 0 ? -d : d);
}

struct TCase {
    const char *Formula;
    double X;
};

// The routine cases: both types give the same fault, or values a few units in
// the last place apart (one rounding per step in double against one per step
// of an 80-bit computation, and the C library's double functions against its
// 80-bit ones).
constexpr TCase Routine[] = {
    {"1+2*3", 0},
    {"x*x + 2*x + 1", 1.5},
    {"(x+1)*(x-1)/(x*x+1)", 3.25},
    {"sin(x)*cos(x) + sqrt(abs(x))", -2.5},
    {"x^2.5 + exp(-x)", 4.5},
    {"ln(abs(x)+1)*sqrt(abs(x))", 7},
    {"arctan2(x, 1+x*x)", 0.75},
    {"tan(x) + arcsin(x) + arccos(x) + arctan(x)", 0.3},
    {"sinh(x) + cosh(x) + tanh(x)", 1.25},
    {"arcsinh(x) + arccosh(x+2) + arctanh(x/2)", 0.5},
    {"log10(x) + logN(2, x)", 1000},
    {"x^-3 + x^7 + intpower(x, 5)", 1.1},
    {"10!", 0},
    {"x div 3 + x mod 3", 17},
    {"round(x) + trunc(x)", -2.5},
    {"x % + degtorad(x) + radtodeg(x)", 45},
    {"max(x, 2) - min(x, 2) + sqr(x)", 5},
    {"if(x > 1, x, -x) + (x >= 1) + (x <= 1) + (x = 1) + (x <> 1)", 1},
    {"not x + (x and 6) + (x or 1) + (x xor 3)", 5},
    {"x := x*2", 21},
    // faults: the same class and message in both types
    {"1/x", 0},
    {"sqrt(x)", -1},
    {"ln(x)", 0},
    {"ln(x)", -1},
    {"x div 0", 3},
    {"exp(x)", 1000},
    {"x*1e308*10", 1},
    {"tan(x)", 1e19},
    {"arctanh(x)", 1},
    {"0^x", -2.5},
    {"171!", 0},
    {"x > 1", NAN},
    {"round(x)", 1e19},
    {"arcsin(x)", 2},
    {"x^0.5", -4},
};

// Where double's range decides: a step whose 80-bit computation stays in range
// while its double one leaves it.
struct TRangeCase {
    const char *Formula;
    const char *Extended; // the value, or the fault's message
    const char *Double;
};

constexpr TRangeCase Range[] = {
    // 1e400 is an 80-bit number, not a double
    {"1e200^-2", "0", "Floating point overflow"},
    // 1e-400 is 0 in double
    {"1e-200^-2", "Floating point overflow", "Floating point division by zero"},
};

std::string Shown(const TResult &result) {
    if (!result.Fault.empty())
        return result.Fault.substr(result.Fault.find(": ") + 2);
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", result.Value);
    return text;
}

} // namespace

TEST(Numbers, RoutineCasesAgreeAcrossTypes) {
    auto extended = ParserOf(TNumbers::Extended);
    auto inDouble = ParserOf(TNumbers::Double);
    for (const TCase &c : Routine) {
        SCOPED_TRACE(c.Formula);
        const TResult e = RunFormula(*extended, c.Formula, c.X);
        const TResult d = RunFormula(*inDouble, c.Formula, c.X);
        EXPECT_EQ(d.Fault, e.Fault);
        if (e.Fault.empty() && d.Fault.empty()) {
            EXPECT_LE(UlpsApart(d.Value, e.Value), 4u) << d.Value << " against " << e.Value;
        }
    }
}

TEST(Numbers, DoubleRangeDecides) {
    auto extended = ParserOf(TNumbers::Extended);
    auto inDouble = ParserOf(TNumbers::Double);
    for (const TRangeCase &c : Range) {
        SCOPED_TRACE(c.Formula);
        EXPECT_EQ(Shown(RunFormula(*extended, c.Formula, 0)), c.Extended);
        EXPECT_EQ(Shown(RunFormula(*inDouble, c.Formula, 0)), c.Double);
    }
}

// Double computes in double: a sum that extended precision rounds twice.
TEST(Numbers, DoubleRoundsOnce) {
    auto extended = ParserOf(TNumbers::Extended);
    auto inDouble = ParserOf(TNumbers::Double);
    const double tiny = 0x1p-53 + 0x1p-64;
    for (auto *parser : {extended.get(), inDouble.get()})
        parser->SetVariable("tiny", tiny);
    EXPECT_EQ(RunFormula(*extended, "x + tiny", 1).Value, 1.0);
    EXPECT_EQ(RunFormula(*inDouble, "x + tiny", 1).Value, 1.0 + 0x1p-52);
}

// The trace of a parser in double is the trace of the design's parser.
TEST(Numbers, TraceIsTheSame) {
    TParserOptions options(TRegionalSettings::Invariant());
    auto extended = TExpressionParser::Create(options);
    options.Numbers = TNumbers::Double;
    auto inDouble = TExpressionParser::Create(options);
    for (auto *parser : {extended.get(), inDouble.get()}) {
        parser->SubmitExpression("x := 2");
        parser->SubmitExpression("sin(x)*2 + 1/3");
        parser->RunList(parser->FirstRec);
    }
    ASSERT_EQ(inDouble->Log->Count(), extended->Log->Count());
    for (int i = 0; i < extended->Log->Count(); ++i)
        EXPECT_EQ(inDouble->Log->Get(i), extended->Log->Get(i));
}
