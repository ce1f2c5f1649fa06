// The built-in words: what each one computes, then the table of all of them with
// everything else about them. Each computation works in 80-bit extended
// precision, or in double for a parser that computes in double; the routine made
// from it (ParseExpr_routines.h) rounds to double once, when it stores the
// step's Value. Faults come from the sticky
// floating-point flags (cleared before, looked at when the result is stored),
// which the explicit checks below set as well; the quiet NaN of an unassigned
// variable passes silently through plain arithmetic and the elementary functions.
//
// A new built-in word is a computation here and one row in the table.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "parser/ParseExpr_faults.h"
#include "parser/ParseExpr_internal.h"
#include "parser/ParseExpr_routines.h"
#include "parser/ParseExpr_tolerance.h"
#include "platform/ExtMath.h"

namespace exprparser {

namespace {

// --- Constants (80-bit values) ------------------------------------------------
constexpr Extended PercentFactor = 0x1.47AE147AE147AE14p-7L;  // 0.01
constexpr Extended DegToRadFactor = 0x1.1DF46A2529D3915Cp-6L; // pi/180 = 0.0174532925199432957692
constexpr Extended RadToDegFactor = 0x1.CA5DC1A63C1F7B86p5L;  // 180/pi = 57.2957795130823208768
// Beyond this argument tanh is +-1 and e^(2x) would leave the extended range.
constexpr Extended TanhLimit = 0x1.62E38F564D45296Ap12L; // 5678.22249441322
// What arctanh gives at and beyond +-1: too large for a double, so storing it overflows.
constexpr Extended ArcTanhPole = 0x1.D96255DAFEB0EBC2p16383L; // 1.1e4932
constexpr Extended Log2E = 0x1.71547652B82FE178p0L;           // log2(e) = 1.44269504088896340736
constexpr Extended Ln2 = 0x1.62E42FEFA39EF358p-1L;            // ln(2) = 0.693147180559945309417
// Above this magnitude arcsinh and arccosh use ln 2 + ln x.
constexpr Extended HyperbolicLarge = 1e10L;
constexpr Extended Int64Limit = 0x1p63L;       // 9223372036854775808
constexpr Extended IntPowerLimit = 2147483647; // the largest whole exponent of the integer power
constexpr Extended DoubleMax = std::numeric_limits<double>::max();
constexpr Extended RandomScale = 0x1p-32L;
constexpr uint32_t RandomMultiplier = 134775813;

// --- Helpers ------------------------------------------------------------------

void RequireNumber(auto v) {
    if (std::isnan(v))
        FlagInvalid();
}

// An integer in the number type is a valid 64-bit value: not NaN, in [-2^63, 2^63).
// Any other is an invalid operation, which goes on as 0.
template <class T> int64_t CheckedInt64(T whole) {
    if (std::isnan(whole) || whole < -static_cast<T>(Int64Limit) ||
        whole >= static_cast<T>(Int64Limit)) {
        FlagInvalid();
        return 0;
    }
    return static_cast<int64_t>(whole);
}

// R: the nearest signed 64-bit integer, ties to even (the rounding mode is never changed).
int64_t RoundInt(auto v) {
    return CheckedInt64(std::rint(v));
}

// T: truncation toward zero to a signed 64-bit integer.
int64_t TruncInt(auto v) {
    return CheckedInt64(std::trunc(v));
}

// The low 8 bits of R(v), as "not" and "if" read them.
uint8_t LowByte(auto v) {
    return static_cast<uint8_t>(RoundInt(v));
}

// A value that overflows: the largest finite one doubled, at run time so that
// the overflow flag is raised.
template <class T> T Overflowing() {
    volatile T largest = std::numeric_limits<T>::max();
    return largest * 2;
}

// --- The elementary functions of each number type ---------------------------------
// Extended keeps the formulas the words were designed with; double takes the C
// library's double functions, as accurate in double as those formulas are in
// extended precision. The words below add their rules (domains, limits, faults)
// once for both.

// e^x: formed as 2^(x * log2 e) in extended precision.
Extended Exp(Extended x) {
    return std::exp2(x * Log2E);
}
double Exp(double x) {
    return std::exp(x);
}

Extended Sqrt(Extended x) {
    return SqrtExt(x);
}
double Sqrt(double x) {
    return SqrtDouble(x);
}
Extended Ln(Extended x) {
    return LnExt(x);
}
double Ln(double x) {
    return LnDouble(x);
}
Extended Log2(Extended x) {
    return Log2Ext(x);
}
double Log2(double x) {
    return Log2Double(x);
}
Extended Log10(Extended x) {
    return Log10Ext(x);
}
double Log10(double x) {
    return Log10Double(x);
}

// x^y for a y that is not a whole number in the integer power's range: e^(y ln x).
Extended RealPower(Extended x, Extended y) {
    return Exp(y * Ln(x));
}
double RealPower(double x, double y) {
    return std::pow(x, y);
}

Extended ArcSin(Extended x) {
    return std::atan2(x, SqrtExt(1 - x * x));
}
double ArcSin(double x) {
    return std::asin(x);
}
Extended ArcCos(Extended x) {
    return std::atan2(SqrtExt(1 - x * x), x);
}
double ArcCos(double x) {
    return std::acos(x);
}

// T - 0.25/T and T + 0.25/T with T = e^x / 2.
Extended Sinh(Extended x) {
    const Extended t = Exp(x) / 2;
    return t - 0.25L / t;
}
double Sinh(double x) {
    return std::sinh(x);
}
Extended Cosh(Extended x) {
    const Extended t = Exp(x) / 2;
    return t + 0.25L / t;
}
double Cosh(double x) {
    return std::cosh(x);
}

// (t - 1)/(t + 1) with t = e^(2x); +-1 beyond the limit, where e^(2x) would
// leave the extended range.
Extended Tanh(Extended x) {
    if (x > TanhLimit)
        return 1;
    if (x < -TanhLimit)
        return -1;
    const Extended e = Exp(x);
    const Extended t = e * e;
    return (t - 1) / (t + 1);
}
double Tanh(double x) {
    return std::tanh(x);
}

// Of a > 0: ln(1 + w), w = a + a^2/(sqrt(a^2 + 1) + 1); ln 2 + ln a for large a.
Extended ArcSinhOfPositive(Extended a) {
    return a > HyperbolicLarge ? Ln2 + std::log(a)
                               : std::log1p(a + a * a / (std::sqrt(a * a + 1) + 1));
}
double ArcSinhOfPositive(double a) {
    return std::asinh(a);
}

// Of x > 1: ln(x + sqrt((x - 1)(x + 1))); ln 2 + ln x for large x.
Extended ArcCoshAboveOne(Extended x) {
    if (x > HyperbolicLarge)
        return Ln2 + std::log(x);
    return std::log(x + std::sqrt((x - 1) * (x + 1)));
}
double ArcCoshAboveOne(double x) {
    return std::acosh(x);
}

// Of 0 < a < 1: 0.5 ln(1 + 2a/(1 - a)).
Extended ArcTanhBelowOne(Extended a) {
    return 0.5L * std::log1p(2 * a / (1 - a));
}
double ArcTanhBelowOne(double a) {
    return std::atanh(a);
}

// What arctanh gives at and beyond +-1: a value that overflows when stored.
Extended ArcTanhPoleOf(Extended) {
    return ArcTanhPole;
}
double ArcTanhPoleOf(double) {
    return Overflowing<double>();
}

// x^n by squaring: the bits of |n| from the lowest up; p is squared only while
// higher set bits remain. Overflow and 0^negative surface through the flags.
template <class T> T IntegerPower(T x, int32_t n) {
    uint32_t bits = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    T result = 1;
    T power = x;
    while (bits != 0) {
        if ((bits & 1u) != 0)
            result *= power;
        bits >>= 1;
        if (bits != 0)
            power *= power;
    }
    return n < 0 ? 1 / result : result;
}

// The ascending product 2 * 3 * ... * n. It stops once it has left the double
// range, so storing it overflows without a long loop.
template <class T> T FactorialOf(int64_t n) {
    T product = 1;
    for (int64_t k = 2; k <= n && product <= static_cast<T>(DoubleMax); ++k)
        product *= static_cast<T>(k);
    return product;
}

// The quotient and remainder of R(x) by R(y), truncated toward zero; ByZero
// when R(y) is 0 (after an invalid R(x) or R(y) too, which decides the fault).
struct TIntDivision {
    int64_t Quotient;
    int64_t Remainder;
    bool ByZero;
};

TIntDivision DivideInts(auto x, auto y) {
    const int64_t a = RoundInt(x);
    const int64_t b = RoundInt(y);
    if (b == 0)
        return {0, 0, true};
    if (b == -1) // the one quotient that does not fit wraps: INT64_MIN div -1 is INT64_MIN
        return {static_cast<int64_t>(0u - static_cast<uint64_t>(a)), 0, false};
    return {a / b, a % b, false};
}

// The program-wide generator state; nothing seeds it. Parsers in several threads
// share it, so each draw advances it in one compare-and-swap: no draw is lost or
// handed out twice. Relaxed order suffices, as the state guards no other data.
std::atomic<uint32_t> GeneratorState{0};

// The next draw in [0, 1): exact in either number type.
template <class T> T NextRandom() {
    uint32_t state = GeneratorState.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do
        next = state * RandomMultiplier + 1u;
    while (!GeneratorState.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return static_cast<T>(next) * static_cast<T>(RandomScale);
}

// Sine, cosine and tangent do not reduce arguments of magnitude 2^63 or more.
bool BeyondReduction(auto x) {
    return std::isgreaterequal(std::fabs(x), static_cast<decltype(x)>(Int64Limit));
}

// The comparison words: a NaN operand is an invalid operation; the result is 1 or 0.
template <class T> T Truth(T x, T y, bool (*holds)(T, T)) {
    RequireNumber(x);
    RequireNumber(y);
    return holds(x, y) ? 1 : 0;
}

// The comparison tolerance in the number type.
template <class T> constexpr T Tolerance = static_cast<T>(ComparisonTolerance);

// --- The computations of the words ------------------------------------------------
// Each takes its arguments in the parser's number type and gives its result in it.

constexpr auto UnaryPlusOf = [](auto x) { return x; };
constexpr auto PercentOf = [](auto x) { return x * static_cast<decltype(x)>(PercentFactor); };
constexpr auto SqrOf = [](auto x) { return x * x; };
constexpr auto SqrtOf = [](auto x) { return Sqrt(x); };
constexpr auto AbsOf = [](auto x) { return std::fabs(x); };
constexpr auto DegToRadOf = [](auto x) { return x * static_cast<decltype(x)>(DegToRadFactor); };
constexpr auto RadToDegOf = [](auto x) { return x * static_cast<decltype(x)>(RadToDegFactor); };
constexpr auto ExpOf = [](auto x) { return Exp(x); };

// x^y: 1 for y = 0 (whatever x is), 0 for 0^positive, the integer power for a
// whole exponent up to 2147483647 in magnitude, else the real power.
constexpr auto PowerOf = [](auto x, auto y) -> decltype(x) {
    using T = decltype(x);
    RequireNumber(y);
    if (y == 0)
        return 1;
    RequireNumber(x);
    if (x == 0 && y > 0)
        return 0;
    if (y == std::trunc(y) && std::fabs(y) <= static_cast<T>(IntPowerLimit))
        return IntegerPower(x, static_cast<int32_t>(y));
    return RealPower(x, y);
};

// The exponent is R(y) cut to its low 32 bits, as a signed number.
constexpr auto IntPowerOf = [](auto x, auto y) {
    return IntegerPower(x, static_cast<int32_t>(static_cast<uint32_t>(RoundInt(y))));
};

constexpr auto FactorialOfValue = [](auto x) { return FactorialOf<decltype(x)>(RoundInt(x)); };
constexpr auto LnOf = [](auto x) { return Ln(x); };
constexpr auto Log10Of = [](auto x) { return Log10(x); };

// The base is the first argument: log2(y) / log2(x), the logarithm of y first.
// The first logarithm that faults decides the fault, as if faults trapped: the
// flags tell, so its value alone does not (a pure routine, not a telling one).
constexpr auto LogNOf = [](auto x, auto y) {
    const auto ofY = Log2(y);
    if (Faulted(ofY))
        return ofY;
    const auto ofX = Log2(x);
    if (Faulted(ofX))
        return ofX;
    return ofY / ofX;
};

constexpr auto RoundOf = [](auto x) { return static_cast<decltype(x)>(RoundInt(x)); };
constexpr auto TruncOf = [](auto x) { return static_cast<decltype(x)>(TruncInt(x)); };
constexpr auto IntDivOf = [](auto x, auto y) {
    using T = decltype(x);
    const TIntDivision division = DivideInts(x, y);
    return division.ByZero ? IntDivisionByZero<T>() : static_cast<T>(division.Quotient);
};
constexpr auto IntModOf = [](auto x, auto y) {
    using T = decltype(x);
    const TIntDivision division = DivideInts(x, y);
    return division.ByZero ? IntDivisionByZero<T>() : static_cast<T>(division.Remainder);
};
constexpr auto AndOf = [](auto x, auto y) {
    return static_cast<decltype(x)>(RoundInt(x) & RoundInt(y));
};
constexpr auto OrOf = [](auto x, auto y) {
    return static_cast<decltype(x)>(RoundInt(x) | RoundInt(y));
};
constexpr auto XorOf = [](auto x, auto y) {
    return static_cast<decltype(x)>(RoundInt(x) ^ RoundInt(y));
};

// The low byte of R(x) with its lowest bit inverted: 0..255.
constexpr auto NotOf = [](auto x) { return static_cast<decltype(x)>(LowByte(x) ^ 1u); };

// y when the low byte of R(x) is not zero, else z; both are already computed.
constexpr auto IfOf = [](auto x, auto y, auto z) { return LowByte(x) != 0 ? y : z; };
// The truth of a lazy "if"'s condition, read as IfOf reads it (R(x) is the same
// in both number types).
constexpr auto TruthOf = [](auto x) -> decltype(x) { return LowByte(x) != 0 ? 1 : 0; };

constexpr auto GreaterOf = [](auto x, auto y) {
    return Truth<decltype(x)>(x, y, [](auto a, auto b) { return a > b; });
};
constexpr auto LessOf = [](auto x, auto y) {
    return Truth<decltype(x)>(x, y, [](auto a, auto b) { return a < b; });
};
constexpr auto GreaterEqualOf = [](auto x, auto y) {
    using T = decltype(x);
    return Truth<T>(x, y, [](T a, T b) { return a + Tolerance<T> >= b; });
};
constexpr auto LessEqualOf = [](auto x, auto y) {
    using T = decltype(x);
    return Truth<T>(x, y, [](T a, T b) { return b + Tolerance<T> >= a; });
};
constexpr auto EqualOf = [](auto x, auto y) {
    using T = decltype(x);
    return Truth<T>(x, y, [](T a, T b) { return Tolerance<T> > std::fabs(a - b); });
};
constexpr auto NotEqualOf = [](auto x, auto y) {
    using T = decltype(x);
    return Truth<T>(x, y, [](T a, T b) { return std::fabs(a - b) > Tolerance<T>; });
};

// Equal arguments give the first one, so max(-0, 0) is -0.
constexpr auto MaxOf = [](auto x, auto y) {
    RequireNumber(x);
    RequireNumber(y);
    return x >= y ? x : y;
};
constexpr auto MinOf = [](auto x, auto y) {
    RequireNumber(x);
    RequireNumber(y);
    return x <= y ? x : y;
};

constexpr auto RandomOf = []<class T>() { return NextRandom<T>(); };

// The polar method: pairs of draws until u^2 + v^2 < 1; v's normal value is dropped.
constexpr auto RandGOf = [](auto mean, auto deviation) {
    using T = decltype(mean);
    T u = 0;
    T s = 0;
    do {
        u = 2 * NextRandom<T>() - 1;
        const T v = 2 * NextRandom<T>() - 1;
        s = u * u + v * v;
    } while (s >= 1);
    return u * std::sqrt(-2 * std::log(s) / s) * deviation + mean;
};

constexpr auto SinOf = [](auto x) { return BeyondReduction(x) ? 0 : std::sin(x); };
constexpr auto CosOf = [](auto x) { return BeyondReduction(x) ? 0 : std::cos(x); };
constexpr auto TanOf = [](auto x) {
    if (BeyondReduction(x)) {
        FlagInvalid();
        return std::numeric_limits<decltype(x)>::quiet_NaN();
    }
    return std::tan(x);
};
constexpr auto ArcSinOf = [](auto x) { return ArcSin(x); };
constexpr auto ArcCosOf = [](auto x) { return ArcCos(x); };
// x is the ordinate, y the abscissa.
constexpr auto ArcTan2Of = [](auto x, auto y) { return std::atan2(x, y); };
constexpr auto ArcTanOf = [](auto x) { return std::atan(x); };
constexpr auto SinhOf = [](auto x) { return Sinh(x); };
constexpr auto CoshOf = [](auto x) { return Cosh(x); };

constexpr auto TanhOf = [](auto x) {
    RequireNumber(x);
    return Tanh(x);
};

// Odd, 0 at 0.
constexpr auto ArcSinhOf = [](auto x) -> decltype(x) {
    RequireNumber(x);
    if (x == 0)
        return 0;
    const auto r = ArcSinhOfPositive(std::fabs(x));
    return x < 0 ? -r : r;
};

// 0 for x up to 1.
constexpr auto ArcCoshOf = [](auto x) -> decltype(x) {
    RequireNumber(x);
    if (x <= 1)
        return 0;
    return ArcCoshAboveOne(x);
};

// Odd, 0 at 0; at |x| >= 1 a value that overflows when stored.
constexpr auto ArcTanhOf = [](auto x) -> decltype(x) {
    RequireNumber(x);
    if (x == 0)
        return 0;
    const auto a = std::fabs(x);
    const auto r = a >= 1 ? ArcTanhPoleOf(a) : ArcTanhBelowOne(a);
    return x < 0 ? -r : r;
};

// --- The table ---------------------------------------------------------------------

using enum TBuiltinForm;
using enum TStepOp;

// In registration order: when two words share a name, the first one stays.
constexpr TBuiltin Builtins[] = {
    {"(", LeftBracket, 0, 0, "", nullptr},
    {")", RightBracket, 0, 0, "", nullptr},
    {"", Separator, 0, 0, "", nullptr},
    {"pi", Constant, 0, 0, "pi = 3.1415926535897932385", nullptr},
    {"random", VaryingFunction, 0, 0, "random number between 0 and 1", &DrawingRoutine<RandomOf>},
    {"!", Operator, 10, 1, "", &TellingRoutine<FactorialOfValue, BeyondInt64<0b1>>},
    {"++", Operator, 5, 1, "", &StoringRoutine<IncrementOf, TStore::Update, Increment>},
    {"--", Operator, 5, 1, "", &StoringRoutine<DecrementOf, TStore::Update, Decrement>},
    {"%", Operator, 10, 1, "", &TellingRoutine<PercentOf>},
    {"-@", Operator, 10, 1, "", &InlineRoutine<Negate>},
    {"+@", Operator, 10, 1, "", &TellingRoutine<UnaryPlusOf>},
    {"^", Operator, 20, 2, "", &TellingRoutine<PowerOf, ReciprocalMayOverflow>},
    {"^@", Operator, 20, 2, "", &TellingRoutine<IntPowerOf, RoundedReciprocalMayOverflow>},
    {"*", Operator, 30, 2, "", &InlineRoutine<Multiply>},
    {"/", Operator, 30, 2, "", &InlineRoutine<Divide>},
    {"div", Operator, 30, 2, "", &TellingRoutine<IntDivOf, BeyondInt64<0b11>>},
    {"mod", Operator, 30, 2, "", &TellingRoutine<IntModOf, BeyondInt64<0b11>>},
    {"+", Operator, 40, 2, "", &InlineRoutine<Add>},
    {"-", Operator, 40, 2, "", &InlineRoutine<Subtract>},
    {">", BooleanOperator, 50, 2, "", &TellingRoutine<GreaterOf>},
    {">=", BooleanOperator, 50, 2, "", &TellingRoutine<GreaterEqualOf>},
    {"<=", BooleanOperator, 50, 2, "", &TellingRoutine<LessEqualOf>},
    {"<", BooleanOperator, 50, 2, "", &TellingRoutine<LessOf>},
    {"<>", BooleanOperator, 50, 2, "", &TellingRoutine<NotEqualOf, DifferenceOverflows>},
    {"=", BooleanOperator, 50, 2, "", &TellingRoutine<EqualOf, DifferenceOverflows>},
    {"in", BooleanOperator, 10, 2, "", &TellingRoutine<EqualOf, DifferenceOverflows>},
    {"not", BooleanOperator, 60, 1, "", &TellingRoutine<NotOf, BeyondInt64<0b1>>},
    {"or", BooleanOperator, 70, 2, "", &TellingRoutine<OrOf, BeyondInt64<0b11>>},
    {"and", BooleanOperator, 70, 2, "", &TellingRoutine<AndOf, BeyondInt64<0b11>>},
    {"xor", BooleanOperator, 70, 2, "", &TellingRoutine<XorOf, BeyondInt64<0b11>>},
    {":=", Operator, 200, 2, "", &StoringRoutine<AssignOf, TStore::Assign, Assign>},
    {"exp", Function, 0, 1, "the value of e raised to the power of x", &TellingRoutine<ExpOf>},
    {"if", Function, 0, 3, "if x=True(or 1) then y else z", &TellingRoutine<IfOf, BeyondInt64<0b1>>},
    {"randg", VaryingFunction, 0, 2, "draw from normal distrib. (mean=x, sd =y)",
     &DrawingRoutine<RandGOf>},
    {"sqr", Function, 0, 1, "the square of a number (x*x)", &TellingRoutine<SqrOf>},
    {"sqrt", Function, 0, 1, "the square root of a number", &TellingRoutine<SqrtOf>},
    {"abs", Function, 0, 1, "absolute value", &TellingRoutine<AbsOf>},
    {"round", Function, 0, 1, "round to the nearest integer", &TellingRoutine<RoundOf, BeyondInt64<0b1>>},
    {"trunc", Function, 0, 1, "truncates a real number to an integer", &TellingRoutine<TruncOf, BeyondInt64<0b1>>},
    {"ln", Function, 0, 1, "natural logarithm of x", &TellingRoutine<LnOf>},
    {"log10", Function, 0, 1, "logarithm base 10 of x", &TellingRoutine<Log10Of>},
    {"logN", Function, 0, 2, "logarithm base x of y", &PureRoutine<LogNOf>},
    {"power", Function, 0, 2, "power: x^y", &TellingRoutine<PowerOf, ReciprocalMayOverflow>},
    {"pow", Function, 0, 2, "power: x^y", &TellingRoutine<PowerOf, ReciprocalMayOverflow>},
    {"intpower", Function, 0, 2, "integer power: x^y", &TellingRoutine<IntPowerOf, RoundedReciprocalMayOverflow>},
    {"max", Function, 0, 2, "the maximum of both arguments", &TellingRoutine<MaxOf>},
    {"min", Function, 0, 2, "the minimum of both arguments", &TellingRoutine<MinOf>},
    {"sin", Function, 0, 1, "sine of an angle in rad", &TellingRoutine<SinOf>},
    {"cos", Function, 0, 1, "cosine of an angle in rad", &TellingRoutine<CosOf>},
    {"tan", Function, 0, 1, "tangent of an angle in rad", &TellingRoutine<TanOf>},
    {"arcsin", Function, 0, 1, "inverse sine in rad", &TellingRoutine<ArcSinOf>},
    {"arccos", Function, 0, 1, "inverse cosine in rad", &TellingRoutine<ArcCosOf>},
    {"arctan2", Function, 0, 2, "inverse tangent (x/y) in rad", &TellingRoutine<ArcTan2Of>},
    {"arctan", Function, 0, 1, "inverse tangent in rad", &TellingRoutine<ArcTanOf>},
    {"sinh", Function, 0, 1, "hyperbolic sine of an angle in rad", &TellingRoutine<SinhOf>},
    {"cosh", Function, 0, 1, "hyperbolic cosine of an angle in rad", &TellingRoutine<CoshOf>},
    {"tanh", Function, 0, 1, "hyperbolic tangent of an angle in rad", &TellingRoutine<TanhOf>},
    {"arcsinh", Function, 0, 1, "inverse hyperbolic sine in rad", &TellingRoutine<ArcSinhOf>},
    {"arccosh", Function, 0, 1, "inverse hyperbolic cosine in rad", &TellingRoutine<ArcCoshOf>},
    {"arctanh", Function, 0, 1, "inverse hyperbolic tangent in rad", &TellingRoutine<ArcTanhOf>},
    {"degtorad", Function, 0, 1, "conversion of degrees to radians", &TellingRoutine<DegToRadOf>},
    {"radtodeg", Function, 0, 1, "conversion of rad to degrees", &TellingRoutine<RadToDegOf>},
};

} // namespace

void JumpRoutine(TExpressionRec *rec) {
    Checked<TruthOf, double>(rec);
}

void JumpTruth(TExpressionRec *rec) {
    Unchecked<TruthOf, double>(rec);
}

std::span<const TBuiltin> BuiltinWords() {
    return Builtins;
}

const TBuiltin &BuiltinRow(std::string_view name) {
    for (const TBuiltin &word : Builtins)
        if (word.Name == name && word.Routines != nullptr)
            return word;
    throw EParserException("No built-in word " + std::string(name) + " computes anything");
}

const TComputation &BuiltinComputation(std::string_view name, TNumbers numbers) {
    return BuiltinRow(name).Routines->For(numbers);
}

double PiValue() {
    return std::bit_cast<double>(uint64_t{0x400921FB54442D18});
}

uint32_t RandomState() {
    return GeneratorState.load(std::memory_order_relaxed);
}

void SetRandomState(uint32_t state) {
    GeneratorState.store(state, std::memory_order_relaxed);
}

} // namespace exprparser
