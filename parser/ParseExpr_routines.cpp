// The evaluation routines of the built-in words. Each reads its operands through
// the step's argument slots, computes in 80-bit extended precision and rounds to
// double once, when it stores the step's Value. Faults come from the sticky
// floating-point flags (cleared before, checked by StoreDouble after) and from
// the explicit checks below; the quiet NaN of an unassigned variable passes
// silently through plain arithmetic and the elementary functions.
#include <cmath>
#include <cstdint>
#include <limits>

#include "parser/ParseExpr.h"
#include "platform/ExtMath.h"

namespace {

// --- Constants (80-bit values) ------------------------------------------------
constexpr Extended PercentFactor = 0x1.47AE147AE147AE14p-7L;  // 0.01
constexpr Extended DegToRadFactor = 0x1.1DF46A2529D3915Cp-6L; // pi/180 = 0.0174532925199432957692
constexpr Extended RadToDegFactor = 0x1.CA5DC1A63C1F7B86p5L;  // 180/pi = 57.2957795130823208768
// The comparison tolerance: one unit in the last place below the value nearest
// 1e-30 (9.99999999999999999946e-31).
constexpr Extended Epsilon = 0x1.4484BFEEBC29F862p-100L;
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

// The program-wide generator state; nothing seeds it.
uint32_t GeneratorState = 0;

// --- Helpers ------------------------------------------------------------------

template <class E> [[noreturn]] void Raise() {
    ClearFaults();
    throw E();
}

Extended Arg(const TExpressionRec *rec, int index) {
    return *rec->ArgPtrs[index];
}

// Runs a computation on the step's first `Arity` arguments between clearing the
// fault flags and storing the result, which checks them.
template <int Arity, class F> void Apply(TExpressionRec *rec, F compute) {
    ClearFaults();
    if constexpr (Arity == 0)
        rec->Value = StoreDouble(compute());
    else if constexpr (Arity == 1)
        rec->Value = StoreDouble(compute(Arg(rec, 0)));
    else if constexpr (Arity == 2)
        rec->Value = StoreDouble(compute(Arg(rec, 0), Arg(rec, 1)));
    else
        rec->Value = StoreDouble(compute(Arg(rec, 0), Arg(rec, 1), Arg(rec, 2)));
}

void RequireNumber(Extended v) {
    if (std::isnan(v))
        Raise<EInvalidOp>();
}

// An integer in extended form is a valid 64-bit value: not NaN, in [-2^63, 2^63).
int64_t CheckedInt64(Extended whole) {
    if (std::isnan(whole) || whole < -Int64Limit || whole >= Int64Limit)
        Raise<EInvalidOp>();
    return static_cast<int64_t>(whole);
}

// R: the nearest signed 64-bit integer, ties to even (the rounding mode is never changed).
int64_t RoundInt(Extended v) {
    return CheckedInt64(std::rint(v));
}

// T: truncation toward zero to a signed 64-bit integer.
int64_t TruncInt(Extended v) {
    return CheckedInt64(std::trunc(v));
}

// The low 8 bits of R(v), as "not" and "if" read them.
uint8_t LowByte(Extended v) {
    return static_cast<uint8_t>(RoundInt(v));
}

// e^x formed as 2^(x * log2 e).
Extended ExpExt(Extended x) {
    return std::exp2(x * Log2E);
}

// x^n by squaring: the bits of |n| from the lowest up; p is squared only while
// higher set bits remain. Overflow and 0^negative surface through the flags.
Extended IntegerPower(Extended x, int32_t n) {
    uint32_t bits = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    Extended result = 1;
    Extended power = x;
    while (bits != 0) {
        if ((bits & 1u) != 0)
            result *= power;
        bits >>= 1;
        if (bits != 0)
            power *= power;
    }
    return n < 0 ? 1 / result : result;
}

// x^y: 1 for y = 0 (whatever x is), 0 for 0^positive, the integer power for a
// whole exponent up to 2147483647 in magnitude, else e^(y ln x).
Extended PowerOf(Extended x, Extended y) {
    RequireNumber(y);
    if (y == 0)
        return 1;
    RequireNumber(x);
    if (x == 0 && y > 0)
        return 0;
    if (y == std::trunc(y) && std::fabs(y) <= IntPowerLimit)
        return IntegerPower(x, static_cast<int32_t>(y));
    return ExpExt(y * std::log(x));
}

// The ascending product 2 * 3 * ... * n in extended precision. It stops once it
// has left the double range, so storing it overflows without a long loop.
Extended FactorialOf(int64_t n) {
    Extended product = 1;
    for (int64_t k = 2; k <= n && product <= DoubleMax; ++k)
        product *= static_cast<Extended>(k);
    return product;
}

// The quotient and remainder of R(x) by R(y), truncated toward zero.
struct TIntDivision {
    int64_t Quotient;
    int64_t Remainder;
};

TIntDivision DivideInts(Extended x, Extended y) {
    const int64_t a = RoundInt(x);
    const int64_t b = RoundInt(y);
    if (b == 0)
        Raise<EDivByZero>();
    if (b == -1) // the one quotient that does not fit wraps: INT64_MIN div -1 is INT64_MIN
        return {static_cast<int64_t>(0u - static_cast<uint64_t>(a)), 0};
    return {a / b, a % b};
}

Extended NextRandom() {
    GeneratorState = GeneratorState * RandomMultiplier + 1u;
    return GeneratorState * RandomScale;
}

// Sine, cosine and tangent do not reduce arguments of magnitude 2^63 or more.
bool BeyondReduction(Extended x) {
    return std::isgreaterequal(std::fabs(x), Int64Limit);
}

// The comparison words: a NaN operand is an invalid operation; the result is 1 or 0.
template <class F> void Compare(TExpressionRec *rec, F holds) {
    Apply<2>(rec, [holds](Extended x, Extended y) -> Extended {
        RequireNumber(x);
        RequireNumber(y);
        return holds(x, y) ? 1 : 0;
    });
}

// ":=", "++", "--": the stored value also goes through slot 0.
void StoreThroughFirst(TExpressionRec *rec, Extended value) {
    const double stored = StoreDouble(value);
    *rec->ArgPtrs[0] = stored;
    rec->Value = stored;
}

} // namespace

namespace Routines {

uint32_t RandomState() {
    return GeneratorState;
}
void SetRandomState(uint32_t state) {
    GeneratorState = state;
}

// --- Arithmetic -----------------------------------------------------------------

void Add(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) { return x + y; });
}

void Subtract(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) { return x - y; });
}

void Multiply(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) { return x * y; });
}

void Divide(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) { return x / y; });
}

void Negate(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return -x; });
}

void UnaryPlus(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return x; });
}

void Percent(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return x * PercentFactor; });
}

void Sqr(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return x * x; });
}

void Sqrt(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return std::sqrt(x); });
}

void Abs(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return std::fabs(x); });
}

void DegToRad(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return x * DegToRadFactor; });
}

void RadToDeg(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return x * RadToDegFactor; });
}

// --- Powers, exponential, logarithms --------------------------------------------

void Power(TExpressionRec *rec) {
    Apply<2>(rec, PowerOf);
}

// The exponent is R(y) cut to its low 32 bits, as a signed number.
void IntPower(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) {
        return IntegerPower(x, static_cast<int32_t>(static_cast<uint32_t>(RoundInt(y))));
    });
}

void Factorial(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return FactorialOf(RoundInt(x)); });
}

void Exp(TExpressionRec *rec) {
    Apply<1>(rec, ExpExt);
}

void Ln(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return std::log(x); });
}

void Log10(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return std::log10(x); });
}

// The base is the first argument: log2(y) / log2(x).
void LogN(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) { return std::log2(y) / std::log2(x); });
}

// --- Integer words ----------------------------------------------------------------

void Round(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return static_cast<Extended>(RoundInt(x)); });
}

void Trunc(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return static_cast<Extended>(TruncInt(x)); });
}

void IntDiv(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) {
        return static_cast<Extended>(DivideInts(x, y).Quotient);
    });
}

void IntMod(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) {
        return static_cast<Extended>(DivideInts(x, y).Remainder);
    });
}

void And(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) {
        return static_cast<Extended>(RoundInt(x) & RoundInt(y));
    });
}

void Or(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) {
        return static_cast<Extended>(RoundInt(x) | RoundInt(y));
    });
}

void Xor(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) {
        return static_cast<Extended>(RoundInt(x) ^ RoundInt(y));
    });
}

// The low byte of R(x) with its lowest bit inverted: 0..255.
void Not(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return static_cast<Extended>(LowByte(x) ^ 1u); });
}

// y when the low byte of R(x) is not zero, else z; both are already computed.
void If(TExpressionRec *rec) {
    Apply<3>(rec, [](Extended x, Extended y, Extended z) { return LowByte(x) != 0 ? y : z; });
}

// --- Comparisons --------------------------------------------------------------------

void Greater(TExpressionRec *rec) {
    Compare(rec, [](Extended x, Extended y) { return x > y; });
}

void Less(TExpressionRec *rec) {
    Compare(rec, [](Extended x, Extended y) { return x < y; });
}

void GreaterEqual(TExpressionRec *rec) {
    Compare(rec, [](Extended x, Extended y) { return x + Epsilon >= y; });
}

void LessEqual(TExpressionRec *rec) {
    Compare(rec, [](Extended x, Extended y) { return y + Epsilon >= x; });
}

void Equal(TExpressionRec *rec) {
    Compare(rec, [](Extended x, Extended y) { return Epsilon > std::fabs(x - y); });
}

void NotEqual(TExpressionRec *rec) {
    Compare(rec, [](Extended x, Extended y) { return std::fabs(x - y) > Epsilon; });
}

// Equal arguments give the first one, so max(-0, 0) is -0.
void Max(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) {
        RequireNumber(x);
        RequireNumber(y);
        return x >= y ? x : y;
    });
}

void Min(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) {
        RequireNumber(x);
        RequireNumber(y);
        return x <= y ? x : y;
    });
}

// --- Assignment and increments ----------------------------------------------------

void Assign(TExpressionRec *rec) {
    ClearFaults();
    StoreThroughFirst(rec, Arg(rec, 1));
}

void Increment(TExpressionRec *rec) {
    ClearFaults();
    StoreThroughFirst(rec, Arg(rec, 0) + 1);
}

void Decrement(TExpressionRec *rec) {
    ClearFaults();
    StoreThroughFirst(rec, Arg(rec, 0) - 1);
}

// --- Random numbers ----------------------------------------------------------------

void Random(TExpressionRec *rec) {
    Apply<0>(rec, NextRandom);
}

// The polar method: pairs of draws until u^2 + v^2 < 1; v's normal value is dropped.
void RandG(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended mean, Extended deviation) {
        Extended u = 0;
        Extended s = 0;
        do {
            u = 2 * NextRandom() - 1;
            const Extended v = 2 * NextRandom() - 1;
            s = u * u + v * v;
        } while (s >= 1);
        return u * std::sqrt(-2 * std::log(s) / s) * deviation + mean;
    });
}

// --- Trigonometry --------------------------------------------------------------------

void Sin(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return BeyondReduction(x) ? 0 : std::sin(x); });
}

void Cos(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return BeyondReduction(x) ? 0 : std::cos(x); });
}

void Tan(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) {
        if (BeyondReduction(x))
            Raise<EInvalidOp>();
        return std::tan(x);
    });
}

void ArcSin(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return std::atan2(x, std::sqrt(1 - x * x)); });
}

void ArcCos(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return std::atan2(std::sqrt(1 - x * x), x); });
}

// x is the ordinate, y the abscissa.
void ArcTan2(TExpressionRec *rec) {
    Apply<2>(rec, [](Extended x, Extended y) { return std::atan2(x, y); });
}

void ArcTan(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) { return std::atan(x); });
}

// --- Hyperbolic functions --------------------------------------------------------------

// T - 0.25/T with T = e^x / 2.
void Sinh(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) {
        const Extended t = ExpExt(x) / 2;
        return t - 0.25L / t;
    });
}

void Cosh(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) {
        const Extended t = ExpExt(x) / 2;
        return t + 0.25L / t;
    });
}

// (t - 1)/(t + 1) with t = e^(2x); +-1 beyond the limit.
void Tanh(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) -> Extended {
        RequireNumber(x);
        if (x > TanhLimit)
            return 1;
        if (x < -TanhLimit)
            return -1;
        const Extended e = ExpExt(x);
        const Extended t = e * e;
        return (t - 1) / (t + 1);
    });
}

// ln(1 + w), w = a + a^2/(sqrt(a^2 + 1) + 1), a = |x|; ln 2 + ln a for large a; odd.
void ArcSinh(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) -> Extended {
        RequireNumber(x);
        if (x == 0)
            return 0;
        const Extended a = std::fabs(x);
        const Extended r = a > HyperbolicLarge ? Ln2 + std::log(a)
                                               : std::log1p(a + a * a / (std::sqrt(a * a + 1) + 1));
        return x < 0 ? -r : r;
    });
}

// 0 for x up to 1; ln(x + sqrt((x - 1)(x + 1))); ln 2 + ln x for large x.
void ArcCosh(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) -> Extended {
        RequireNumber(x);
        if (x <= 1)
            return 0;
        if (x > HyperbolicLarge)
            return Ln2 + std::log(x);
        return std::log(x + std::sqrt((x - 1) * (x + 1)));
    });
}

// 0.5 ln(1 + 2a/(1 - a)), a = |x|; at |x| >= 1 a value that overflows when stored; odd.
void ArcTanh(TExpressionRec *rec) {
    Apply<1>(rec, [](Extended x) -> Extended {
        RequireNumber(x);
        if (x == 0)
            return 0;
        const Extended a = std::fabs(x);
        const Extended r = a >= 1 ? ArcTanhPole : 0.5L * std::log1p(2 * a / (1 - a));
        return x < 0 ? -r : r;
    });
}

} // namespace Routines
