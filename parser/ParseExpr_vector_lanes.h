// The kernels of the built-in words (internal), written once for every
// instruction set: the words' table, the rows each leaves to its scalar
// computation, and the row loops. Each set's source includes it and compiles it
// with its own flags, so that the marking loops are vectorised for that set too,
// after defining in an anonymous namespace its traits struct:
//   V, Width            the vector type and its count of doubles;
//   Load, Store, Splat  unaligned load and store, one value in every lane;
//   Sqrt                the processor's square root (correctly rounded);
//   Abs                 the magnitude (the sign bit cleared);
//   Mul, Div            the IEEE product and quotient, never fused with an add.
// Everything here has internal linkage (an anonymous namespace), so every copy is
// local to its source: code built for a wider set can never stand in, at link
// time, for the copy another source uses. (Keep it so: nothing here outside the
// anonymous namespace but declarations, and nothing from the standard library
// that is not inlined.)
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "parser/ParseExpr_tolerance.h"
#include "parser/ParseExpr_vector.h"

namespace exprparser {

// SLEEF's functions the kernels use, one row each: the name of its computation,
// SLEEF's name of it and its operand count. All are the 1.0-ulp variants, and the
// deterministic ones (SLEEF's cinz_ without FMA, finz_ with it): each lane's value
// depends on that lane alone. (The others choose the range reduction of sin, cos
// and tan for the whole vector by its largest lane, so a row's value would change
// with its neighbours.) pow is called through the powers' computations below.
#define EXPRPARSER_SLEEF_FUNCTIONS(ROW, TIsa)                                                      \
    ROW(TIsa, Sin, sin, 1)                                                                         \
    ROW(TIsa, Cos, cos, 1)                                                                         \
    ROW(TIsa, Tan, tan, 1)                                                                         \
    ROW(TIsa, Exp, exp, 1)                                                                         \
    ROW(TIsa, Log, log, 1)                                                                         \
    ROW(TIsa, Log10, log10, 1)                                                                     \
    ROW(TIsa, Asin, asin, 1)                                                                       \
    ROW(TIsa, Acos, acos, 1)                                                                       \
    ROW(TIsa, Atan, atan, 1)                                                                       \
    ROW(TIsa, Atan2, atan2, 2)                                                                     \
    ROW(TIsa, Sinh, sinh, 1)                                                                       \
    ROW(TIsa, Cosh, cosh, 1)                                                                       \
    ROW(TIsa, Tanh, tanh, 1)                                                                       \
    ROW(TIsa, Asinh, asinh, 1)                                                                     \
    ROW(TIsa, Acosh, acosh, 1)                                                                     \
    ROW(TIsa, Atanh, atanh, 1)

#define EXPRPARSER_FUNCTION_NAME(TIsa, Name, name, count) Name,
// The computations of every instruction set, in the order of its table.
enum class TVectorFunction : uint8_t {
    EXPRPARSER_SLEEF_FUNCTIONS(EXPRPARSER_FUNCTION_NAME, ) Sqrt,
    Abs,
    RealPower,    // x^y per row: pow, or a small half-whole power as HalfSquaring
    RoundedPower, // the integer power per row
    Squaring,     // x^n, the whole n given once
    HalfSquaring, // x^y, a small half-whole y given once
    Greater,
    Less,
    GreaterEqual,
    LessEqual,
    Equal,
    NotEqual,
    If,
    Count
};
#undef EXPRPARSER_FUNCTION_NAME

// A function over all n rows of its operands (no marking).
using TVectorComputation = void (*)(const TVectorOperand *args, double *out, std::size_t n);

// --- The rows a word leaves to its scalar computation ------------------------------
// Besides a NaN or an infinity among the operands and a value that is not a
// normal number: the operands for which the scalar computation faults or takes
// another way. Written with | rather than ||, so that the loops vectorise.

namespace {

bool Nowhere(double, double) {
    return false;
}
// sin and cos give 0 there, tan faults.
bool HugeAngle(double x, double) {
    return std::fabs(x) >= 0x1p63;
}
// ln and log10 fault.
bool NotPositive(double x, double) {
    return x <= 0;
}
// sqrt faults.
bool Negative(double x, double) {
    return x < 0;
}
// arcsin and arccos fault.
bool BeyondOne(double x, double) {
    return std::fabs(x) > 1;
}
// arccosh gives 0.
bool NotAboveOne(double x, double) {
    return x <= 1;
}
// arctanh takes 0 apart, and faults from 1 in magnitude on.
bool ZeroOrBeyondOpenUnit(double x, double) {
    return (x == 0) | (std::fabs(x) >= 1);
}
// "=" and "<>": a difference beyond the double range overflows.
bool DifferenceOverflows(double x, double y) {
    return !(std::fabs(x - y) <= std::numeric_limits<double>::max());
}
// if: a condition whose low byte the kernel does not read as the scalar
// computation does (it rounds by adding 1.5 * 2^52, exact below 2^51); from
// 2^63 on the scalar computation faults.
bool BigCondition(double x, double) {
    return std::fabs(x) >= 0x1p51;
}
// y rounded to the nearest whole number, ties to even, for |y| < 2^51: added to
// 1.5 * 2^52, no bit below the unit is left. Unlike trunc, this vectorises for
// every set.
double RoundedWhole(double y) {
    return (y + 0x1.8p52) - 0x1.8p52;
}

// x^y takes the integer power: a whole exponent of int range.
bool IsWholePower(double y) {
    return (std::fabs(y) <= 2147483647.0) & (RoundedWhole(y) == y);
}

// x^y over rows: a zero exponent, a base not above 0 and a whole exponent of int
// range each take a way of their own; the rest is pow, or a square root for a small
// half-whole exponent (RealPowerOf). An exponent given once for the block is looked
// at once instead (ConstantPowerKernel).
bool NotRealPower(double x, double y) {
    return (y == 0) | (x <= 0) | IsWholePower(y);
}
// The integer power: R(y) is not sure to be what the scalar computation rounds
// to: a NaN, or from 2^51 on, where RoundedWhole does not round.
bool UnsureExponent(double, double y) {
    return !(std::fabs(y) < 0x1p51);
}

// How a power word reads its exponent.
enum class TExponent : uint8_t {
    None,    // not a power
    Real,    // x^y
    Rounded, // the integer power: R(y) cut to its low 32 bits
};

struct TVectorWord {
    std::string_view Name;
    TVectorFunction Function;
    std::size_t Count; // operands
    bool (*Outside)(double x, double y);
    // Exact for every finite operand, zeros and subnormals included: the values
    // need no marking.
    bool Exact = false;
    TExponent Exponent = TExponent::None;
};

// The built-in words with a kernel, by their standard names.
constexpr TVectorWord VectorWords[] = {
    {"sin", TVectorFunction::Sin, 1, &HugeAngle},
    {"cos", TVectorFunction::Cos, 1, &HugeAngle},
    {"tan", TVectorFunction::Tan, 1, &HugeAngle},
    {"exp", TVectorFunction::Exp, 1, &Nowhere},
    {"ln", TVectorFunction::Log, 1, &NotPositive},
    {"log10", TVectorFunction::Log10, 1, &NotPositive},
    {"sqrt", TVectorFunction::Sqrt, 1, &Negative},
    {"^", TVectorFunction::RealPower, 2, &NotRealPower, false, TExponent::Real},
    {"^@", TVectorFunction::RoundedPower, 2, &UnsureExponent, false, TExponent::Rounded},
    {"power", TVectorFunction::RealPower, 2, &NotRealPower, false, TExponent::Real},
    {"pow", TVectorFunction::RealPower, 2, &NotRealPower, false, TExponent::Real},
    {"intpower", TVectorFunction::RoundedPower, 2, &UnsureExponent, false, TExponent::Rounded},
    {"arcsin", TVectorFunction::Asin, 1, &BeyondOne},
    {"arccos", TVectorFunction::Acos, 1, &BeyondOne},
    {"arctan", TVectorFunction::Atan, 1, &Nowhere},
    {"arctan2", TVectorFunction::Atan2, 2, &Nowhere},
    {"sinh", TVectorFunction::Sinh, 1, &Nowhere},
    {"cosh", TVectorFunction::Cosh, 1, &Nowhere},
    {"tanh", TVectorFunction::Tanh, 1, &Nowhere},
    {"arcsinh", TVectorFunction::Asinh, 1, &Nowhere},
    {"arccosh", TVectorFunction::Acosh, 1, &NotAboveOne},
    {"arctanh", TVectorFunction::Atanh, 1, &ZeroOrBeyondOpenUnit},
    {"abs", TVectorFunction::Abs, 1, &Nowhere, true},
    {">", TVectorFunction::Greater, 2, &Nowhere, true},
    {"<", TVectorFunction::Less, 2, &Nowhere, true},
    {">=", TVectorFunction::GreaterEqual, 2, &Nowhere, true},
    {"<=", TVectorFunction::LessEqual, 2, &Nowhere, true},
    {"=", TVectorFunction::Equal, 2, &DifferenceOverflows, true},
    {"<>", TVectorFunction::NotEqual, 2, &DifferenceOverflows, true},
    {"if", TVectorFunction::If, 3, &BigCondition, true},
};
constexpr std::size_t VectorWordCount = std::size(VectorWords);

using TVectorKernels = std::array<TVectorKernel, VectorWordCount>;

} // namespace

// The kernels of each instruction set, in VectorWords order, each in its own source.
extern const TVectorKernels Sse2Kernels;
extern const TVectorKernels Avx2Kernels;
extern const TVectorKernels Avx512fKernels;

namespace {

// Rows [row, row + Width) of an operand.
template <class TIsa> typename TIsa::V RowsOf(const TVectorOperand &operand, std::size_t row) {
    return operand.Single ? TIsa::Splat(operand.Values[0]) : TIsa::Load(operand.Values + row);
}

// The count (< Width) rows of an operand from row on, in a copy padded with the
// first of them (so the padding raises no flag the rows themselves do not).
template <class TIsa>
typename TIsa::V LastRowsOf(const TVectorOperand &operand, std::size_t row, std::size_t count) {
    if (operand.Single)
        return TIsa::Splat(operand.Values[0]);
    alignas(64) double padded[TIsa::Width];
    for (std::size_t lane = 0; lane < TIsa::Width; ++lane)
        padded[lane] = operand.Values[row + (lane < count ? lane : 0)];
    return TIsa::Load(padded);
}

// Applies function to the operands' vectors, each read by rowsOf(k).
template <std::size_t Count, class TFunction, class TRowsOf>
auto Apply(const TFunction &function, TRowsOf rowsOf) {
    if constexpr (Count == 1)
        return function(rowsOf(0));
    else
        return function(rowsOf(0), rowsOf(1));
}

// Applies function over all n rows: whole vectors in place (each read before its result
// is stored, so out may be an operand's memory), then the last rows on a padded copy.
template <class TIsa, std::size_t Count, class TFunction>
void OverRowsBy(const TVectorOperand *args, double *out, std::size_t n, const TFunction &function) {
    constexpr std::size_t width = TIsa::Width;
    std::size_t row = 0;
    for (; row + width <= n; row += width) {
        auto rowsOf = [args, &row](std::size_t k) { return RowsOf<TIsa>(args[k], row); };
        TIsa::Store(out + row, Apply<Count>(function, rowsOf));
    }
    if (row == n)
        return;
    const std::size_t count = n - row;
    auto lastRowsOf = [args, row, count](std::size_t k) {
        return LastRowsOf<TIsa>(args[k], row, count);
    };
    alignas(64) double last[width];
    TIsa::Store(last, Apply<Count>(function, lastRowsOf));
    for (std::size_t lane = 0; lane < count; ++lane)
        out[row + lane] = last[lane];
}

// The same for a function known when compiling (SLEEF's, the square root).
template <class TIsa, std::size_t Count, auto Function>
void OverRows(const TVectorOperand *args, double *out, std::size_t n) {
    OverRowsBy<TIsa, Count>(args, out, n, [](auto... v) { return Function(v...); });
}

// --- Marking ----------------------------------------------------------------------

bool NotFinite(double v) {
    return !(std::fabs(v) <= std::numeric_limits<double>::max());
}

// Out[i] = Row(operands at row i) for i < n: one plain loop per layout of
// single and per-row operands, each over arrays only, so that it vectorises.
// Each row is read before its value is stored, so out may be an operand's memory.
template <auto Row, class TOut, bool... Single, std::size_t... K>
void RowLoop(const TVectorOperand *args, TOut *out, std::size_t n, std::index_sequence<K...>) {
    const double *const values[] = {args[K].Values...};
    const double singles[] = {(Single ? *args[K].Values : 0.0)...};
    for (std::size_t i = 0; i < n; ++i)
        out[i] = Row((Single ? singles[K] : values[K][i])...);
}

template <std::size_t Count, auto Row, class TOut, bool... Single>
void EachRow(const TVectorOperand *args, TOut *out, std::size_t n) {
    if constexpr (sizeof...(Single) == Count)
        RowLoop<Row, TOut, Single...>(args, out, n, std::make_index_sequence<Count>());
    else if (args[sizeof...(Single)].Single)
        EachRow<Count, Row, TOut, Single..., true>(args, out, n);
    else
        EachRow<Count, Row, TOut, Single..., false>(args, out, n);
}

// The mark of one row: a NaN or an infinity among its operands, or the first two
// outside the word's range (a word of one operand sees it twice).
template <bool (*Outside)(double, double)> struct TMarkOf {
    static unsigned char Row(double x) {
        return static_cast<unsigned char>(static_cast<int>(NotFinite(x)) | Outside(x, x));
    }
    static unsigned char Row(double x, double y) {
        return static_cast<unsigned char>(static_cast<int>(NotFinite(x)) | NotFinite(y) |
                                          Outside(x, y));
    }
    // The one word of three ("if") passes its second and third operands on as
    // they are, NaN or not, as its routine does: only the first is looked at.
    static unsigned char Row(double x, double y, double) {
        return static_cast<unsigned char>(static_cast<int>(NotFinite(x)) | Outside(x, y));
    }
};

// Marks the rows whose operands the word's scalar computation takes.
template <std::size_t Count, bool (*Outside)(double, double)>
void MarkOperands(const TVectorOperand *args, std::size_t n, unsigned char *scalar) {
    constexpr auto row = [](auto... v) { return TMarkOf<Outside>::Row(v...); };
    EachRow<Count, row>(args, scalar, n);
}

// The comparisons and if, as their scalar double computations give them for
// finite operands.
template <bool (*Holds)(double, double)> double TruthOf(double x, double y) {
    return Holds(x, y) ? 1.0 : 0.0;
}
constexpr double Tolerance = static_cast<double>(ComparisonTolerance);
bool Greater(double x, double y) {
    return x > y;
}
bool Less(double x, double y) {
    return x < y;
}
bool GreaterEqual(double x, double y) {
    return x + Tolerance >= y;
}
bool LessEqual(double x, double y) {
    return y + Tolerance >= x;
}
bool Equal(double x, double y) {
    return Tolerance > std::fabs(x - y);
}
bool NotEqual(double x, double y) {
    return std::fabs(x - y) > Tolerance;
}
// y when the low byte of x rounded to an integer is not zero: below 2^51 in
// magnitude, x + 1.5 * 2^52 rounds x to an integer in the low bits of its
// mantissa, in two's complement.
double IfRow(double x, double y, double z) {
    uint64_t bits;
    const double shifted = x + 0x1.8p52;
    std::memcpy(&bits, &shifted, sizeof bits);
    return (bits & 0xFF) != 0 ? y : z;
}

// Marks the rows whose value is not a normal number: a NaN or an infinity, and
// also a zero or a subnormal, which SLEEF may round differently or give without
// its sign (tan and arcsinh of -2^-1074 give +0).
void MarkValues(const double *out, std::size_t n, unsigned char *scalar) {
    constexpr double smallest = std::numeric_limits<double>::min();
    constexpr double largest = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < n; ++i) {
        const double magnitude = std::fabs(out[i]);
        scalar[i] |= static_cast<unsigned char>(!(magnitude >= smallest) | !(magnitude <= largest));
    }
}

// --- Powers ----------------------------------------------------------------------
// Whole powers multiply in the scalar integer power's order, in vectors or one row
// at a time: products and one quotient only, so nothing can be fused and every
// row comes out bit for bit as the scalar routine gives it.

// A single double as a set of one lane, for the rows computed one at a time.
struct TOneRow {
    using V = double;
    static V Splat(double x) { return x; }
    static V Sqrt(V v) { return std::sqrt(v); }
    static V Mul(V a, V b) { return a * b; }
    static V Div(V a, V b) { return a / b; }
};

// x^bits by squaring: the bits from the lowest up, the power squared only while
// higher set bits remain.
template <class TIsa> typename TIsa::V Squared(typename TIsa::V x, uint32_t bits) {
    auto result = TIsa::Splat(1.0);
    auto power = x;
    while (bits != 0) {
        if ((bits & 1u) != 0)
            result = TIsa::Mul(result, power);
        bits >>= 1;
        if (bits != 0)
            power = TIsa::Mul(power, power);
    }
    return result;
}

// x^n as the scalar integer power forms it: 1 / x^|n| for a negative n.
template <class TIsa> typename TIsa::V IntegerPowerOf(typename TIsa::V x, int32_t n) {
    const uint32_t bits = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    const auto power = Squared<TIsa>(x, bits);
    return n < 0 ? TIsa::Div(TIsa::Splat(1.0), power) : power;
}


// The integer power's exponent: R(y) cut to its low 32 bits, as a signed number
// (for a y that is not UnsureExponent).
int32_t CutExponent(double y) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(RoundedWhole(y))));
}

// The half-whole exponents computed as x^m * sqrt(x) (m whole) rather than by pow:
// those of at most three roundings (x * x, the root and their product; or
// x * sqrt(x) and the reciprocal), which stay within 2 ulp of pow; a fourth
// rounding (x^3.5, x^-2.5) reaches 3 ulp, and each further one about 1 more.
constexpr double LowestHalfPower = -1.5;
constexpr double HighestHalfPower = 2.5;

bool IsHalfPower(double y) {
    return y >= LowestHalfPower && y <= HighestHalfPower && RoundedWhole(2 * y) == 2 * y &&
           RoundedWhole(y) != y;
}

// x^y for a y that IsHalfPower, and x > 0. For a negative y, 4 / x^|y| and a
// quarter of that: 1 / x^|y| where that is a normal number, and an infinity
// (a marked row) where x^|y| is not, whose rounding would pass unmarked.
template <class TIsa> typename TIsa::V HalfPowerOf(typename TIsa::V x, double y) {
    const auto whole = static_cast<uint32_t>(std::fabs(y));
    const auto root = TIsa::Sqrt(x);
    const auto power = whole == 0 ? root : TIsa::Mul(Squared<TIsa>(x, whole), root);
    if (y > 0)
        return power;
    return TIsa::Mul(TIsa::Div(TIsa::Splat(4.0), power), TIsa::Splat(0.25));
}

// x^y per lane: pow, but in the lanes whose y IsHalfPower (positive x) the value
// that y given once for the block gives.
template <class TIsa, auto Pow>
typename TIsa::V RealPowerOf(typename TIsa::V x, typename TIsa::V y) {
    const auto power = Pow(x, y);
    alignas(64) double bases[TIsa::Width], exponents[TIsa::Width], powers[TIsa::Width];
    TIsa::Store(exponents, y);
    bool half = false;
    for (std::size_t lane = 0; lane < TIsa::Width; ++lane)
        half = half || IsHalfPower(exponents[lane]);
    if (!half)
        return power;
    TIsa::Store(bases, x);
    TIsa::Store(powers, power);
    for (std::size_t lane = 0; lane < TIsa::Width; ++lane)
        if (IsHalfPower(exponents[lane]) && bases[lane] > 0)
            powers[lane] = HalfPowerOf<TOneRow>(bases[lane], exponents[lane]);
    return TIsa::Load(powers);
}

// The integer power per lane, one at a time (those whose exponent is unsure are
// marked, and left 0).
template <class TIsa> typename TIsa::V RoundedPowerOf(typename TIsa::V x, typename TIsa::V y) {
    alignas(64) double bases[TIsa::Width], exponents[TIsa::Width], powers[TIsa::Width];
    TIsa::Store(bases, x);
    TIsa::Store(exponents, y);
    for (std::size_t lane = 0; lane < TIsa::Width; ++lane)
        powers[lane] = UnsureExponent(0, exponents[lane])
                           ? 0.0
                           : IntegerPowerOf<TOneRow>(bases[lane], CutExponent(exponents[lane]));
    return TIsa::Load(powers);
}

// x^n over the rows, the whole n given once as the second operand.
template <class TIsa> void SquaringRows(const TVectorOperand *args, double *out, std::size_t n) {
    const auto exponent = static_cast<int32_t>(args[1].Values[0]);
    OverRowsBy<TIsa, 1>(
        args, out, n, [exponent](typename TIsa::V x) { return IntegerPowerOf<TIsa>(x, exponent); });
}

// x^y over the rows, y given once as the second operand (IsHalfPower).
template <class TIsa>
void HalfSquaringRows(const TVectorOperand *args, double *out, std::size_t n) {
    const double y = args[1].Values[0];
    OverRowsBy<TIsa, 1>(args, out, n, [y](typename TIsa::V x) { return HalfPowerOf<TIsa>(x, y); });
}

// Marks the base's rows that are no number or Outside, computes the rows with
// exponent given once, and marks the values that are not normal numbers.
template <bool (*Outside)(double, double)>
void ConstantPowerRows(TVectorComputation computation, const TVectorOperand *args, double exponent,
                       double *out, std::size_t n, unsigned char *scalar) {
    MarkOperands<1, Outside>(args, n, scalar);
    const TVectorOperand operands[] = {args[0], {&exponent, true}};
    computation(operands, out, n);
    MarkValues(out, n, scalar);
}

// A power whose exponent is given once for the block, where that exponent lets
// it multiply (a whole one, or a small half-whole one with a positive base);
// false, with nothing done, where it does not.
template <TExponent Exponent, const TVectorComputation *Computations>
bool ConstantPowerKernel(const TVectorOperand *args, double *out, std::size_t n,
                         unsigned char *scalar) {
    auto computation = [](TVectorFunction function) {
        return Computations[static_cast<std::size_t>(function)];
    };
    const double y = args[1].Values[0];
    if (Exponent == TExponent::Rounded ? !UnsureExponent(y, y) : IsWholePower(y)) {
        const double exponent = Exponent == TExponent::Rounded ? CutExponent(y) : y;
        ConstantPowerRows<&Nowhere>(computation(TVectorFunction::Squaring), args, exponent, out, n,
                                    scalar);
        return true;
    }
    if (Exponent != TExponent::Real || !IsHalfPower(y))
        return false;
    ConstantPowerRows<&NotPositive>(computation(TVectorFunction::HalfSquaring), args, y, out, n,
                                    scalar);
    return true;
}

// The kernel of word Word with the computations of a set. The operands are
// marked before the computation, which may overwrite them.
template <std::size_t Word, const TVectorComputation *Computations>
void Kernel(const TVectorOperand *args, double *out, std::size_t n, unsigned char *scalar) {
    constexpr TVectorWord word = VectorWords[Word];
    if constexpr (word.Exponent != TExponent::None) {
        if (args[1].Single &&
            ConstantPowerKernel<word.Exponent, Computations>(args, out, n, scalar))
            return;
    }
    MarkOperands<word.Count, word.Outside>(args, n, scalar);
    Computations[static_cast<std::size_t>(word.Function)](args, out, n);
    if constexpr (!word.Exact)
        MarkValues(out, n, scalar);
}

template <const TVectorComputation *Computations, std::size_t... Word>
constexpr TVectorKernels KernelsOf(std::index_sequence<Word...>) {
    return {&Kernel<Word, Computations>...};
}

// The computations of the set whose traits are TIsa, in TVectorFunction order.
// The source defines EXPRPARSER_SLEEF(name) first: SLEEF's function of that name
// for its width (Sleef_finz_sind4_u10avx2 for sin).
// clang-format off
#define EXPRPARSER_VECTOR_COMPUTATIONS(TIsa)                                                       \
    {EXPRPARSER_SLEEF_FUNCTIONS(EXPRPARSER_COMPUTATION_OF, TIsa)                                   \
     &OverRows<TIsa, 1, &TIsa::Sqrt>, &OverRows<TIsa, 1, &TIsa::Abs>,                              \
     &OverRows<TIsa, 2, &RealPowerOf<TIsa, &EXPRPARSER_SLEEF(pow)>>,                               \
     &OverRows<TIsa, 2, &RoundedPowerOf<TIsa>>, &SquaringRows<TIsa>, &HalfSquaringRows<TIsa>,      \
     &EachRow<2, &TruthOf<&Greater>, double>, &EachRow<2, &TruthOf<&Less>, double>,                \
     &EachRow<2, &TruthOf<&GreaterEqual>, double>, &EachRow<2, &TruthOf<&LessEqual>, double>,      \
     &EachRow<2, &TruthOf<&Equal>, double>, &EachRow<2, &TruthOf<&NotEqual>, double>,              \
     &EachRow<3, &IfRow, double>}
#define EXPRPARSER_COMPUTATION_OF(TIsa, Name, name, count)                                         \
    &OverRows<TIsa, count, &EXPRPARSER_SLEEF(name)>,
// clang-format on

// Defines Kernels, the kernels of the set whose traits are TIsa, in its source.
#define EXPRPARSER_VECTOR_KERNELS(TIsa, Kernels)                                                   \
    namespace {                                                                                    \
    constexpr TVectorComputation Computations[] = EXPRPARSER_VECTOR_COMPUTATIONS(TIsa);            \
    }                                                                                              \
    const TVectorKernels Kernels =                                                                 \
        KernelsOf<Computations>(std::make_index_sequence<VectorWordCount>());

} // namespace

} // namespace exprparser
