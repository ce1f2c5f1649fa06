// The vector kernels against the standard library's double functions: on a
// million drawn arguments per word, for every instruction set this processor has,
// each row the kernel computes is within 2 ulp of the scalar function (SLEEF's 1
// ulp and the C library's), and each row the scalar computation must take is
// marked, and no other. Then what may not change a row's value: where the block
// begins, an operand given once for all rows, out written over an operand.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_outcome.h"
#include "parser/ParseExpr_table.h"
#include "parser/ParseExpr_tolerance.h"
#include "parser/ParseExpr_vector.h"

#include "Separators.h"

using namespace exprparser;

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define VECTOR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VECTOR_TEST_SANITIZED 1
#endif
#endif
#ifdef VECTOR_TEST_SANITIZED
constexpr std::size_t DrawnRows = 50'000;
#else
constexpr std::size_t DrawnRows = 1'000'000;
#endif

constexpr std::uint64_t MaxUlps = 2;
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double TwoTo63 = 0x1p63;
constexpr double Tolerance = static_cast<double>(ComparisonTolerance);

// The rows the scalar computation must take, besides a NaN or an infinity among
// the operands, and a value that is not a normal number.
bool NoRow(double, double) {
    return false;
}
bool HugeAngle(double x, double) {
    return std::fabs(x) >= TwoTo63;
}
bool NotPositive(double x, double) {
    return x <= 0;
}
bool Negative(double x, double) {
    return x < 0;
}
bool BeyondOne(double x, double) {
    return std::fabs(x) > 1;
}
bool NotAboveOne(double x, double) {
    return x <= 1;
}
bool ZeroOrBeyondOpenUnit(double x, double) {
    return x == 0 || std::fabs(x) >= 1;
}
bool DifferenceOverflows(double x, double y) {
    return !std::isfinite(x - y);
}
bool BigCondition(double x, double) {
    return std::fabs(x) >= 0x1p51;
}
bool NotRealPower(double x, double y) {
    return y == 0 || x == 0 || x < 0 || (std::trunc(y) == y && std::fabs(y) <= 2147483647.0);
}
// The integer power's rounding of its exponent is left to the scalar routine
// from 2^51 on.
bool UnsureExponent(double, double y) {
    return !(std::fabs(y) < 0x1p51);
}

// What the scalar double routine gives for text over x and y (a call of a word):
// its value, or a NaN where it faults.
double ScalarRoutine(const std::string &text, double x, double y) {
    static const auto parser = [] {
        TParserOptions options(Defaults);
        options.Numbers = TNumbers::Double;
        return TExpressionParser::Create(options);
    }();
    static std::map<std::string, TFormula> formulas;
    auto [formula, made] = formulas.try_emplace(text);
    if (made)
        formula->second = parser->Prepare(text);
    parser->SetVariable("x", x);
    parser->SetVariable("y", y);
    return formula->second.TryEvaluate().Value;
}

// Both integer power words run one computation.
double IntPowerRoutine(double x, double y, double) {
    return ScalarRoutine("intpower(x, y)", x, y);
}

struct TWordCase {
    std::string_view Name;
    int Args;
    double (*Reference)(double x, double y, double z);
    bool (*Marked)(double x, double y);
    bool Exact = false; // zeros and subnormals come out right, unmarked
};

// The words with kernels: their scalar double computations and marked rows.
const TWordCase Words[] = {
    {"sin", 1, [](double x, double, double) { return std::sin(x); }, &HugeAngle},
    {"cos", 1, [](double x, double, double) { return std::cos(x); }, &HugeAngle},
    {"tan", 1, [](double x, double, double) { return std::tan(x); }, &HugeAngle},
    {"exp", 1, [](double x, double, double) { return std::exp(x); }, &NoRow},
    {"ln", 1, [](double x, double, double) { return std::log(x); }, &NotPositive},
    {"log10", 1, [](double x, double, double) { return std::log10(x); }, &NotPositive},
    {"sqrt", 1, [](double x, double, double) { return std::sqrt(x); }, &Negative},
    {"^", 2, [](double x, double y, double) { return std::pow(x, y); }, &NotRealPower},
    {"power", 2, [](double x, double y, double) { return std::pow(x, y); }, &NotRealPower},
    {"pow", 2, [](double x, double y, double) { return std::pow(x, y); }, &NotRealPower},
    {"^@", 2, &IntPowerRoutine, &UnsureExponent},
    {"intpower", 2, &IntPowerRoutine, &UnsureExponent},
    {"arcsin", 1, [](double x, double, double) { return std::asin(x); }, &BeyondOne},
    {"arccos", 1, [](double x, double, double) { return std::acos(x); }, &BeyondOne},
    {"arctan", 1, [](double x, double, double) { return std::atan(x); }, &NoRow},
    {"arctan2", 2, [](double x, double y, double) { return std::atan2(x, y); }, &NoRow},
    {"sinh", 1, [](double x, double, double) { return std::sinh(x); }, &NoRow},
    {"cosh", 1, [](double x, double, double) { return std::cosh(x); }, &NoRow},
    {"tanh", 1, [](double x, double, double) { return std::tanh(x); }, &NoRow},
    {"arcsinh", 1, [](double x, double, double) { return std::asinh(x); }, &NoRow},
    {"arccosh", 1, [](double x, double, double) { return std::acosh(x); }, &NotAboveOne},
    {"arctanh", 1, [](double x, double, double) { return std::atanh(x); }, &ZeroOrBeyondOpenUnit},
    {"abs", 1, [](double x, double, double) { return std::fabs(x); }, &NoRow, true},
    {">", 2, [](double x, double y, double) { return x > y ? 1.0 : 0.0; }, &NoRow, true},
    {"<", 2, [](double x, double y, double) { return x < y ? 1.0 : 0.0; }, &NoRow, true},
    {">=", 2, [](double x, double y, double) { return x + Tolerance >= y ? 1.0 : 0.0; }, &NoRow,
     true},
    {"<=", 2, [](double x, double y, double) { return y + Tolerance >= x ? 1.0 : 0.0; }, &NoRow,
     true},
    {"=", 2, [](double x, double y, double) { return Tolerance > std::fabs(x - y) ? 1.0 : 0.0; },
     &DifferenceOverflows, true},
    {"<>", 2, [](double x, double y, double) { return std::fabs(x - y) > Tolerance ? 1.0 : 0.0; },
     &DifferenceOverflows, true},
    {"if", 3, [](double x, double y, double z) { return std::llrint(x) % 256 != 0 ? y : z; },
     &BigCondition, true},
};

const TVectorIsa Isas[] = {TVectorIsa::Sse2, TVectorIsa::Avx2, TVectorIsa::Avx512f};

// --- Drawing arguments -----------------------------------------------------------

const double Specials[] = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           Inf,
                           -Inf,
                           NaN,
                           TwoTo63,
                           -TwoTo63,
                           std::nextafter(TwoTo63, 0.0),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           0.5,
                           -0.5,
                           2147483647.0,
                           2147483648.0,
                           -2147483648.0,
                           709.782712893384,
                           0x1p51,
                           -std::nextafter(0x1p51, 0.0),
                           2.5,
                           -255.5,
                           -745.1332191019412};

// An argument from one of several spreads: the whole range of magnitudes, the
// ranges where the functions neither overflow nor flush, the edges of their
// domains (0 and ±1, a few ulp either side), big angles up to 2^63, and the
// special values.
double Argument(std::mt19937_64 &rng) {
    std::uniform_int_distribution<int> spread(0, 8);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> ulps(-8, 8);
    const double sign = rng() & 1 ? -1.0 : 1.0;
    switch (spread(rng)) {
    case 0:
        return Specials[rng() % std::size(Specials)];
    case 1:
        return sign * std::ldexp(1.0 + std::fabs(unit(rng)), int(rng() % 2098) - 1074);
    case 2:
        return 2 * unit(rng);
    case 3: {
        // Also where SLEEF's sin, cos and tan change their range reduction.
        const double edges[] = {1.0,      -1.0, 0x1p-30, -0x1p-30, TwoTo63,
                                -TwoTo63, 15.0, -15.0,   1e14,     -1e14};
        const double edge = edges[rng() % std::size(edges)];
        return edge + ulps(rng) * (std::nextafter(std::fabs(edge), Inf) - std::fabs(edge));
    }
    case 4:
        return 10 * unit(rng);
    case 5:
        return 750 * unit(rng);
    case 6:
        return 1e6 * unit(rng);
    case 7:
        return sign * std::ldexp(1.0 + std::fabs(unit(rng)), int(rng() % 64));
    default:
        return sign * std::ldexp(1.0 + std::fabs(unit(rng)), -int(rng() % 60));
    }
}

// An exponent: mostly not whole, some whole in and beyond the int range.
double Exponent(std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    switch (rng() % 5) {
    case 0:
        return std::trunc(40 * unit(rng));
    case 1:
        return std::ldexp(std::trunc(unit(rng) * 0x1p20), int(rng() % 40) + 11);
    case 2:
        return Argument(rng);
    default:
        return 20 * unit(rng);
    }
}

// Arguments and exponents, drawn once per run of the program for all words.
struct TDrawn {
    std::vector<double> Arguments, Others, Exponents;
};

const TDrawn &Drawn() {
    static const TDrawn drawn = [] {
        TDrawn drawn;
        std::mt19937_64 rng(0x5eed);
        for (std::size_t i = 0; i < DrawnRows; ++i) {
            drawn.Arguments.push_back(Argument(rng));
            drawn.Others.push_back(Argument(rng));
            drawn.Exponents.push_back(Exponent(rng));
        }
        return drawn;
    }();
    return drawn;
}

struct TSample {
    std::vector<double> X, Y, Z, Reference;
};

// The first rows of a word's operands and their scalar values: a power's base is
// positive in every other row, its exponent one of the exponents. (Filled into
// the memory of the sample before, as the big runs need no fresh pages.)
void FillSample(const TWordCase &word, std::size_t rows, TSample &sample) {
    const bool power = word.Args == 2 && word.Name != "arctan2";
    const TDrawn &drawn = Drawn();
    sample.X.resize(rows);
    sample.Y.resize(rows);
    sample.Z.resize(rows);
    sample.Reference.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const double x = drawn.Arguments[i];
        sample.X[i] = power && i % 2 ? std::fabs(x) : x;
        sample.Y[i] = power ? drawn.Exponents[i] : drawn.Others[i];
        // The comparisons see equal operands and operands within the tolerance too.
        if (word.Args == 2 && !power && i % 8 == 0)
            sample.Y[i] = i % 16 == 0 ? x : x + 0x1p-101;
        sample.Z[i] = drawn.Exponents[i];
        sample.Reference[i] = word.Reference(sample.X[i], sample.Y[i], sample.Z[i]);
    }
}

TSample SampleOf(const TWordCase &word, std::size_t rows) {
    TSample sample;
    FillSample(word, rows, sample);
    return sample;
}

// --- Running and comparing ---------------------------------------------------------

struct TRun {
    std::vector<double> Out;
    std::vector<unsigned char> Scalar;
};

// Runs kernel on rows [first, first + n) of the operands into run (every mark set
// to 7 first, so a row left unmarked shows).
void RunKernel(TVectorKernel kernel, const TSample &sample, std::size_t first, std::size_t n,
               TRun &run) {
    const TVectorOperand args[] = {{sample.X.data() + first, false},
                                   {sample.Y.data() + first, false},
                                   {sample.Z.data() + first, false}};
    run.Out.resize(n);
    run.Scalar.assign(n, 7);
    kernel(args, run.Out.data(), n, run.Scalar.data());
}

TRun RunKernel(TVectorKernel kernel, const TSample &sample, std::size_t first, std::size_t n) {
    TRun run;
    RunKernel(kernel, sample, first, n, run);
    return run;
}

// The ulps between two finite doubles of the same sign (or zeros).
std::uint64_t UlpsBetween(double a, double b) {
    auto ordered = [](double v) {
        const auto bits = std::bit_cast<std::int64_t>(v);
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    const std::int64_t p = ordered(a), q = ordered(b);
    return p > q ? std::uint64_t(p) - std::uint64_t(q) : std::uint64_t(q) - std::uint64_t(p);
}

std::string RowText(std::string_view name, double x, double y, double got, double want) {
    std::ostringstream text;
    text.precision(17);
    text << name << "(" << x << ", " << y << ") gives " << got << ", expected " << want;
    return text.str();
}

// Checks every row of run against the scalar values; gives the worst ulp seen.
std::uint64_t CheckRows(const TWordCase &word, const TSample &sample, const TRun &run) {
    std::uint64_t worst = 0;
    int faults = 0;
    for (std::size_t i = 0; i < run.Out.size() && faults < 5; ++i) {
        const double x = sample.X[i], y = word.Args >= 2 ? sample.Y[i] : 0.0;
        const double z = word.Args == 3 ? sample.Z[i] : 0.0;
        const double got = run.Out[i], want = sample.Reference[i];
        // "if" passes its branches on as they are, NaN or not: only its
        // condition marks a row.
        const bool branchesPass = word.Args == 3;
        const bool byOperands = !std::isfinite(x) ||
                                (!branchesPass && (!std::isfinite(y) || !std::isfinite(z))) ||
                                word.Marked(x, y);
        const bool marked = byOperands || (!word.Exact && !std::isnormal(got));
        if (run.Scalar[i] != marked) {
            ++faults;
            ADD_FAILURE() << (marked ? "not marked: " : "marked: ")
                          << RowText(word.Name, x, y, got, want);
        }
        if (marked)
            continue;
        const bool sameBits =
            std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want);
        const std::uint64_t ulps = std::isfinite(want) ? UlpsBetween(got, want)
                                   : sameBits          ? 0
                                                       : ~0ULL;
        worst = std::max(worst, ulps);
        if (ulps > MaxUlps) {
            ++faults;
            ADD_FAILURE() << RowText(word.Name, x, y, got, want);
        }
    }
    return worst;
}

// --- The tests ---------------------------------------------------------------------

// Forces each set the processor has in turn, the lower ones too.
std::vector<TVectorIsa> AvailableIsas() {
    std::vector<TVectorIsa> isas;
    for (TVectorIsa isa : Isas)
        if (isa <= ProcessorVectorIsa())
            isas.push_back(isa);
    return isas;
}

struct TIsaGuard {
    ~TIsaGuard() { UseVectorIsa(TVectorIsa::Avx512f); }
};

// The rows of both operands differ in the row (or the marks do), by more than
// ulps when both are unmarked; the first five such rows fail.
void ExpectSameRows(const TWordCase &word, const TSample &sample, const TRun &run,
                    const TRun &other, std::uint64_t ulps, std::string_view otherName) {
    int faults = 0;
    for (std::size_t i = 0; i < run.Out.size() && faults < 5; ++i) {
        if (run.Scalar[i] == other.Scalar[i] &&
            (run.Scalar[i] || UlpsBetween(run.Out[i], other.Out[i]) <= ulps))
            continue;
        ++faults;
        ADD_FAILURE() << "against " << otherName << ": "
                      << RowText(word.Name, sample.X[i], sample.Y[i], run.Out[i], other.Out[i]);
    }
}

// Every set's rows against the scalar values; the wider sets' also against
// SSE2's (the same rows marked, values within the bound), and AVX-512's against
// AVX2's bit for bit (both with FMA, in the same order of operations).
TEST(VectorKernels, RowsAgreeWithTheScalarFunctionsAndWithSse2) {
    TIsaGuard guard;
    TSample sample;
    std::map<TVectorIsa, TRun> runs;
    for (const TWordCase &word : Words) {
        FillSample(word, DrawnRows, sample);
        for (TVectorIsa isa : AvailableIsas()) {
            SCOPED_TRACE(VectorIsaName(isa));
            UseVectorIsa(isa);
            const TVectorKernel kernel = VectorKernel(word.Name);
            ASSERT_NE(kernel, nullptr) << word.Name;
            TRun &run = runs[isa];
            RunKernel(kernel, sample, 0, DrawnRows, run);
            std::cout << VectorIsaName(isa) << " " << word.Name << ": worst "
                      << CheckRows(word, sample, run) << " ulp\n";
            if (isa != TVectorIsa::Sse2)
                ExpectSameRows(word, sample, run, runs[TVectorIsa::Sse2], MaxUlps, "sse2");
            if (isa == TVectorIsa::Avx512f)
                ExpectSameRows(word, sample, run, runs[TVectorIsa::Avx2], 0, "avx2");
        }
    }
}

// The layouts of a block, for each set the processor has.
class VectorIsaTest : public ::testing::TestWithParam<TVectorIsa> {
protected:
    void SetUp() override {
        if (GetParam() > ProcessorVectorIsa())
            GTEST_SKIP() << "the processor has no " << VectorIsaName(GetParam());
        ASSERT_EQ(UseVectorIsa(GetParam()), GetParam());
    }
    void TearDown() override { UseVectorIsa(TVectorIsa::Avx512f); }
};

// A row's value and mark are the same whatever the block it is in: blocks of
// lengths that are not multiples of the width, starting anywhere, and the row
// alone (its neighbours in the vector do not matter).
TEST_P(VectorIsaTest, BlocksOfAnyLengthGiveTheSameRows) {
    const std::size_t lengths[] = {1, 3, 7, 513, 2, 9, 16, 17, 1009, 2520};
    std::size_t total = 0;
    for (std::size_t length : lengths)
        total += length;
    for (const TWordCase &word : Words) {
        const TSample sample = SampleOf(word, total);
        const TVectorKernel kernel = VectorKernel(word.Name);
        const TRun whole = RunKernel(kernel, sample, 0, total);
        TRun part;
        auto expectRows = [&](std::size_t first, std::size_t length) {
            RunKernel(kernel, sample, first, length, part);
            for (std::size_t i = 0; i < length; ++i) {
                const std::size_t row = first + i;
                ASSERT_EQ(part.Scalar[i], whole.Scalar[row]) << word.Name << " row " << row;
                if (!part.Scalar[i]) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(part.Out[i]),
                              std::bit_cast<std::uint64_t>(whole.Out[row]))
                        << RowText(word.Name, sample.X[row], sample.Y[row], part.Out[i],
                                   whole.Out[row])
                        << ", in a block of " << length;
                }
            }
        };
        std::size_t first = 0;
        for (std::size_t length : lengths) {
            expectRows(first, length);
            first += length;
        }
        for (std::size_t row = 0; row < total; ++row)
            expectRows(row, 1);
    }
}

// An operand given once for all rows, and out written over the first operand's
// values, give the rows of separate arrays.
TEST_P(VectorIsaTest, SingleOperandsAndOutOverAnOperand) {
    constexpr std::size_t n = 37;
    for (const TWordCase &word : Words) {
        const TSample sample = SampleOf(word, n);
        const TVectorKernel kernel = VectorKernel(word.Name);
        for (int single = -1; single < word.Args; ++single) {
            TSample operands = sample;
            // The separate arrays hold the single operand's one value in every row.
            const double singles[] = {0.75, 2.5, -3.0};
            std::vector<double> *columns[] = {&operands.X, &operands.Y, &operands.Z};
            if (single >= 0)
                std::fill(columns[single]->begin(), columns[single]->end(), singles[single]);
            const TRun expected = RunKernel(kernel, operands, 0, n);
            const TVectorOperand args[] = {{operands.X.data(), single == 0},
                                           {operands.Y.data(), single == 1},
                                           {operands.Z.data(), single == 2}};
            std::vector<double> &out =
                single == 0 ? operands.Y : operands.X; // an operand of its own
            std::vector<unsigned char> scalar(n);
            kernel(args, out.data(), n, scalar.data());
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(scalar[i], expected.Scalar[i]) << word.Name << " row " << i;
                if (!scalar[i]) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]),
                              std::bit_cast<std::uint64_t>(expected.Out[i]))
                        << word.Name << " row " << i << ", single operand " << single;
                }
            }
        }
    }
}

// The bases of the powers: every special value, bases near 1 (whose high powers
// stay in range), and drawn ones.
std::vector<double> PowerBases() {
    std::vector<double> bases(std::begin(Specials), std::end(Specials));
    for (double near : {1 + 0x1p-40, 1 - 0x1p-40, -(1 + 0x1p-33), 1.0000001, -0.9999999})
        bases.push_back(near);
    const std::vector<double> &drawn = Drawn().Arguments;
    bases.insert(bases.end(), drawn.begin(), drawn.begin() + 4000);
    return bases;
}

// A word's kernel over bases with the exponent given once, or (column) in every row.
TRun RunPower(std::string_view word, const std::vector<double> &bases, double exponent,
              bool column = false) {
    const std::vector<double> exponents(column ? bases.size() : 1, exponent);
    const TVectorOperand args[] = {{bases.data(), false}, {exponents.data(), !column}};
    TRun run{std::vector<double>(bases.size()), std::vector<unsigned char>(bases.size(), 7)};
    VectorKernel(word)(args, run.Out.data(), bases.size(), run.Scalar.data());
    return run;
}

// A whole exponent given once multiplies as the scalar routine does: each row is
// the routine's value bit for bit, and only a base that is no number and a value
// that is not a normal number (overflow, 0^-1, underflow, 0^n) are marked. The
// integer power rounds its exponent (ties to even) and cuts it to 32 bits, and
// leaves every row to the routine when it cannot round surely; it gives the same
// rows for the exponent in a column.
TEST_P(VectorIsaTest, WholePowersGivenOnceAreTheRoutinesBits) {
    struct TCase {
        double Exponent;
        bool RoundedOnly; // not whole: only the integer power takes it by squaring
    };
    const TCase cases[] = {
        {0, false},          {1, false},           {2, false},           {3, false},
        {-1, false},         {-2, false},          {-3, false},          {7, false},
        {-31, false},        {64, false},          {1023, false},        {-1074, false},
        {2147483647, false}, {-2147483647, false}, {2.5, true},          {-3.5, true},
        {0.4999999, true},   {4294967298.0, true}, {2147483648.0, true}, {-0x1p50 - 0.5, true},
        {0x1p51, true},      {NaN, true},          {-Inf, true}};
    const std::vector<double> bases = PowerBases();
    struct TWord {
        std::string_view Name;
        std::string Routine;
        bool Rounded;
    };
    const TWord words[] = {{"^", "x^y", false},
                           {"power", "power(x, y)", false},
                           {"pow", "pow(x, y)", false},
                           {"^@", "intpower(x, y)", true},
                           {"intpower", "intpower(x, y)", true}};
    for (const TWord &word : words) {
        for (const TCase &c : cases) {
            if (c.RoundedOnly && !word.Rounded)
                continue;
            SCOPED_TRACE(RowText(word.Name, 0, c.Exponent, 0, 0));
            const TRun run = RunPower(word.Name, bases, c.Exponent);
            const bool allMarked = word.Rounded && UnsureExponent(0, c.Exponent);
            for (std::size_t i = 0; i < bases.size(); ++i) {
                const double want = ScalarRoutine(word.Routine, bases[i], c.Exponent);
                const bool marked = allMarked || !std::isfinite(bases[i]) || !std::isnormal(want);
                ASSERT_EQ(run.Scalar[i], marked)
                    << RowText(word.Name, bases[i], c.Exponent, run.Out[i], want);
                if (!marked) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(run.Out[i]),
                              std::bit_cast<std::uint64_t>(want))
                        << RowText(word.Name, bases[i], c.Exponent, run.Out[i], want);
                }
            }
            if (!word.Rounded)
                continue;
            const TRun column = RunPower(word.Name, bases, c.Exponent, true);
            for (std::size_t i = 0; i < bases.size(); ++i) {
                ASSERT_EQ(column.Scalar[i], run.Scalar[i]) << "row " << i;
                if (!run.Scalar[i]) {
                    ASSERT_EQ(column.Out[i], run.Out[i]) << "row " << i;
                }
            }
        }
    }
}

// A half-whole exponent given once: of small magnitude as x^m * sqrt(x), beyond
// by pow; either way within 2 ulp of the scalar routine (pow), a base not above 0
// and a value that is not a normal number marked, and in a column the same rows.
TEST_P(VectorIsaTest, HalfWholePowersGivenOnceStayNearPow) {
    std::vector<double> bases = PowerBases();
    for (double x : Drawn().Arguments)
        bases.push_back(std::fabs(x));
    std::uniform_real_distribution<double> ordinary(0.5, 10);
    std::mt19937_64 rng(25);
    for (int i = 0; i < 100'000; ++i)
        bases.push_back(ordinary(rng));
    for (double y : {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 3.5, 7.5, 49.5, -49.5}) {
        for (std::string_view word : {"^", "pow"}) {
            const TRun run = RunPower(word, bases, y);
            std::uint64_t worst = 0;
            for (std::size_t i = 0; i < bases.size(); ++i) {
                const double x = bases[i], want = std::pow(x, y);
                const bool marked = !(x > 0) || !std::isfinite(x) || !std::isnormal(run.Out[i]);
                ASSERT_EQ(run.Scalar[i], marked) << RowText(word, x, y, run.Out[i], want);
                if (marked)
                    continue;
                const std::uint64_t ulps = UlpsBetween(run.Out[i], want);
                ASSERT_LE(ulps, MaxUlps) << RowText(word, x, y, run.Out[i], want);
                worst = std::max(worst, ulps);
            }
            if (word == "^")
                std::cout << VectorIsaName(GetParam()) << " x^" << y << ": worst " << worst
                          << " ulp\n";
            const TRun column = RunPower(word, bases, y, true);
            for (std::size_t i = 0; i < bases.size(); ++i) {
                ASSERT_EQ(column.Scalar[i], run.Scalar[i]) << RowText(word, bases[i], y, 0, 0);
                if (!run.Scalar[i]) {
                    ASSERT_EQ(column.Out[i], run.Out[i]) << RowText(word, bases[i], y, 0, 0);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Isas, VectorIsaTest, ::testing::ValuesIn(Isas),
                         [](const auto &info) { return std::string(VectorIsaName(info.param)); });

// Every built-in word with a kernel is checked above, with its operand count; a
// word without one gets none.
TEST(VectorKernels, EveryKernelIsChecked) {
    for (const TBuiltin &builtin : BuiltinWords()) {
        const auto word = std::find_if(std::begin(Words), std::end(Words),
                                       [&](const TWordCase &w) { return w.Name == builtin.Name; });
        if (word == std::end(Words)) {
            EXPECT_EQ(VectorKernel(builtin.Name), nullptr) << builtin.Name;
            continue;
        }
        EXPECT_EQ(word->Args, builtin.Args) << builtin.Name;
        for (TVectorIsa isa : Isas)
            EXPECT_EQ(VectorKernel(builtin.Name, isa) != nullptr, isa <= ProcessorVectorIsa())
                << builtin.Name << " " << VectorIsaName(isa);
    }
    EXPECT_EQ(VectorKernel("no such word"), nullptr);
}

// A set above the processor's is never used; the processor's is the default.
TEST(VectorKernels, NoSetAboveTheProcessors) {
    const TVectorIsa processor = ProcessorVectorIsa();
    EXPECT_EQ(VectorIsa(), processor);
    EXPECT_EQ(UseVectorIsa(TVectorIsa::Sse2), TVectorIsa::Sse2);
    EXPECT_EQ(VectorKernel("sin"), VectorKernel("sin", TVectorIsa::Sse2));
    EXPECT_EQ(UseVectorIsa(TVectorIsa::Avx512f), processor);
    EXPECT_EQ(VectorKernel("sin"), VectorKernel("sin", processor));
    EXPECT_EQ(VectorIsaName(TVectorIsa::Avx512f), "avx512f");
}

} // namespace
