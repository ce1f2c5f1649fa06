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

namespace exprparser {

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

// A computation of 0 to 3 arguments, read through the step's first slots.
using TCompute0 = Extended (*)();
using TCompute1 = Extended (*)(Extended);
using TCompute2 = Extended (*)(Extended, Extended);
using TCompute3 = Extended (*)(Extended, Extended, Extended);

Extended Invoke(TCompute0 f, const TExpressionRec *) {
    return f();
}
Extended Invoke(TCompute1 f, const TExpressionRec *rec) {
    return f(Arg(rec, 0));
}
Extended Invoke(TCompute2 f, const TExpressionRec *rec) {
    return f(Arg(rec, 0), Arg(rec, 1));
}
Extended Invoke(TCompute3 f, const TExpressionRec *rec) {
    return f(Arg(rec, 0), Arg(rec, 1), Arg(rec, 2));
}

// The routine of a word: the computation between clearing the fault flags and
// storing the result, which checks them.
template <auto F> void Checked(TExpressionRec *rec) {
    ClearFaults();
    rec->Value = StoreDouble(Invoke(F, rec));
}

// The same computation for Evaluate, which checks the flags once per run: the
// store rounds to double and leaves any fault in the flags.
template <auto F> void Unchecked(TExpressionRec *rec) {
    rec->Value = static_cast<double>(Invoke(F, rec));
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
Extended Truth(Extended x, Extended y, bool (*holds)(Extended, Extended)) {
    RequireNumber(x);
    RequireNumber(y);
    return holds(x, y) ? 1 : 0;
}

// ":=", "++", "--": the stored value also goes through slot 0.
void StoreThroughFirst(TExpressionRec *rec, Extended value) {
    const double stored = StoreDouble(value);
    *rec->ArgPtrs[0] = stored;
    rec->Value = stored;
}

// --- The computations of the words ------------------------------------------------

Extended AddOf(Extended x, Extended y) {
    return x + y;
}
Extended SubtractOf(Extended x, Extended y) {
    return x - y;
}
Extended MultiplyOf(Extended x, Extended y) {
    return x * y;
}
Extended DivideOf(Extended x, Extended y) {
    return x / y;
}
Extended NegateOf(Extended x) {
    return -x;
}
Extended UnaryPlusOf(Extended x) {
    return x;
}
Extended PercentOf(Extended x) {
    return x * PercentFactor;
}
Extended SqrOf(Extended x) {
    return x * x;
}
Extended SqrtOf(Extended x) {
    return std::sqrt(x);
}
Extended AbsOf(Extended x) {
    return std::fabs(x);
}
Extended DegToRadOf(Extended x) {
    return x * DegToRadFactor;
}
Extended RadToDegOf(Extended x) {
    return x * RadToDegFactor;
}

// The exponent is R(y) cut to its low 32 bits, as a signed number.
Extended IntPowerOf(Extended x, Extended y) {
    return IntegerPower(x, static_cast<int32_t>(static_cast<uint32_t>(RoundInt(y))));
}

Extended FactorialOfValue(Extended x) {
    return FactorialOf(RoundInt(x));
}
Extended LnOf(Extended x) {
    return std::log(x);
}
Extended Log10Of(Extended x) {
    return std::log10(x);
}

// The base is the first argument: log2(y) / log2(x).
Extended LogNOf(Extended x, Extended y) {
    return std::log2(y) / std::log2(x);
}

Extended RoundOf(Extended x) {
    return static_cast<Extended>(RoundInt(x));
}
Extended TruncOf(Extended x) {
    return static_cast<Extended>(TruncInt(x));
}
Extended IntDivOf(Extended x, Extended y) {
    return static_cast<Extended>(DivideInts(x, y).Quotient);
}
Extended IntModOf(Extended x, Extended y) {
    return static_cast<Extended>(DivideInts(x, y).Remainder);
}
Extended AndOf(Extended x, Extended y) {
    return static_cast<Extended>(RoundInt(x) & RoundInt(y));
}
Extended OrOf(Extended x, Extended y) {
    return static_cast<Extended>(RoundInt(x) | RoundInt(y));
}
Extended XorOf(Extended x, Extended y) {
    return static_cast<Extended>(RoundInt(x) ^ RoundInt(y));
}

// The low byte of R(x) with its lowest bit inverted: 0..255.
Extended NotOf(Extended x) {
    return static_cast<Extended>(LowByte(x) ^ 1u);
}

// y when the low byte of R(x) is not zero, else z; both are already computed.
Extended IfOf(Extended x, Extended y, Extended z) {
    return LowByte(x) != 0 ? y : z;
}

Extended GreaterOf(Extended x, Extended y) {
    return Truth(x, y, [](Extended a, Extended b) { return a > b; });
}
Extended LessOf(Extended x, Extended y) {
    return Truth(x, y, [](Extended a, Extended b) { return a < b; });
}
Extended GreaterEqualOf(Extended x, Extended y) {
    return Truth(x, y, [](Extended a, Extended b) { return a + Epsilon >= b; });
}
Extended LessEqualOf(Extended x, Extended y) {
    return Truth(x, y, [](Extended a, Extended b) { return b + Epsilon >= a; });
}
Extended EqualOf(Extended x, Extended y) {
    return Truth(x, y, [](Extended a, Extended b) { return Epsilon > std::fabs(a - b); });
}
Extended NotEqualOf(Extended x, Extended y) {
    return Truth(x, y, [](Extended a, Extended b) { return std::fabs(a - b) > Epsilon; });
}

// Equal arguments give the first one, so max(-0, 0) is -0.
Extended MaxOf(Extended x, Extended y) {
    RequireNumber(x);
    RequireNumber(y);
    return x >= y ? x : y;
}
Extended MinOf(Extended x, Extended y) {
    RequireNumber(x);
    RequireNumber(y);
    return x <= y ? x : y;
}

// The polar method: pairs of draws until u^2 + v^2 < 1; v's normal value is dropped.
Extended RandGOf(Extended mean, Extended deviation) {
    Extended u = 0;
    Extended s = 0;
    do {
        u = 2 * NextRandom() - 1;
        const Extended v = 2 * NextRandom() - 1;
        s = u * u + v * v;
    } while (s >= 1);
    return u * std::sqrt(-2 * std::log(s) / s) * deviation + mean;
}

Extended SinOf(Extended x) {
    return BeyondReduction(x) ? 0 : std::sin(x);
}
Extended CosOf(Extended x) {
    return BeyondReduction(x) ? 0 : std::cos(x);
}
Extended TanOf(Extended x) {
    if (BeyondReduction(x))
        Raise<EInvalidOp>();
    return std::tan(x);
}
Extended ArcSinOf(Extended x) {
    return std::atan2(x, std::sqrt(1 - x * x));
}
Extended ArcCosOf(Extended x) {
    return std::atan2(std::sqrt(1 - x * x), x);
}
// x is the ordinate, y the abscissa.
Extended ArcTan2Of(Extended x, Extended y) {
    return std::atan2(x, y);
}
Extended ArcTanOf(Extended x) {
    return std::atan(x);
}

// T - 0.25/T with T = e^x / 2.
Extended SinhOf(Extended x) {
    const Extended t = ExpExt(x) / 2;
    return t - 0.25L / t;
}
Extended CoshOf(Extended x) {
    const Extended t = ExpExt(x) / 2;
    return t + 0.25L / t;
}

// (t - 1)/(t + 1) with t = e^(2x); +-1 beyond the limit.
Extended TanhOf(Extended x) {
    RequireNumber(x);
    if (x > TanhLimit)
        return 1;
    if (x < -TanhLimit)
        return -1;
    const Extended e = ExpExt(x);
    const Extended t = e * e;
    return (t - 1) / (t + 1);
}

// ln(1 + w), w = a + a^2/(sqrt(a^2 + 1) + 1), a = |x|; ln 2 + ln a for large a; odd.
Extended ArcSinhOf(Extended x) {
    RequireNumber(x);
    if (x == 0)
        return 0;
    const Extended a = std::fabs(x);
    const Extended r = a > HyperbolicLarge ? Ln2 + std::log(a)
                                           : std::log1p(a + a * a / (std::sqrt(a * a + 1) + 1));
    return x < 0 ? -r : r;
}

// 0 for x up to 1; ln(x + sqrt((x - 1)(x + 1))); ln 2 + ln x for large x.
Extended ArcCoshOf(Extended x) {
    RequireNumber(x);
    if (x <= 1)
        return 0;
    if (x > HyperbolicLarge)
        return Ln2 + std::log(x);
    return std::log(x + std::sqrt((x - 1) * (x + 1)));
}

// 0.5 ln(1 + 2a/(1 - a)), a = |x|; at |x| >= 1 a value that overflows when stored; odd.
Extended ArcTanhOf(Extended x) {
    RequireNumber(x);
    if (x == 0)
        return 0;
    const Extended a = std::fabs(x);
    const Extended r = a >= 1 ? ArcTanhPole : 0.5L * std::log1p(2 * a / (1 - a));
    return x < 0 ? -r : r;
}

} // namespace

namespace Routines {

uint32_t RandomState() {
    return GeneratorState;
}
void SetRandomState(uint32_t state) {
    GeneratorState = state;
}

void Add(TExpressionRec *rec) {
    Checked<AddOf>(rec);
}
void Subtract(TExpressionRec *rec) {
    Checked<SubtractOf>(rec);
}
void Multiply(TExpressionRec *rec) {
    Checked<MultiplyOf>(rec);
}
void Divide(TExpressionRec *rec) {
    Checked<DivideOf>(rec);
}
void Negate(TExpressionRec *rec) {
    Checked<NegateOf>(rec);
}
void UnaryPlus(TExpressionRec *rec) {
    Checked<UnaryPlusOf>(rec);
}
void Percent(TExpressionRec *rec) {
    Checked<PercentOf>(rec);
}
void Sqr(TExpressionRec *rec) {
    Checked<SqrOf>(rec);
}
void Sqrt(TExpressionRec *rec) {
    Checked<SqrtOf>(rec);
}
void Abs(TExpressionRec *rec) {
    Checked<AbsOf>(rec);
}
void DegToRad(TExpressionRec *rec) {
    Checked<DegToRadOf>(rec);
}
void RadToDeg(TExpressionRec *rec) {
    Checked<RadToDegOf>(rec);
}
void Power(TExpressionRec *rec) {
    Checked<PowerOf>(rec);
}
void IntPower(TExpressionRec *rec) {
    Checked<IntPowerOf>(rec);
}
void Factorial(TExpressionRec *rec) {
    Checked<FactorialOfValue>(rec);
}
void Exp(TExpressionRec *rec) {
    Checked<ExpExt>(rec);
}
void Ln(TExpressionRec *rec) {
    Checked<LnOf>(rec);
}
void Log10(TExpressionRec *rec) {
    Checked<Log10Of>(rec);
}
void LogN(TExpressionRec *rec) {
    Checked<LogNOf>(rec);
}
void Round(TExpressionRec *rec) {
    Checked<RoundOf>(rec);
}
void Trunc(TExpressionRec *rec) {
    Checked<TruncOf>(rec);
}
void IntDiv(TExpressionRec *rec) {
    Checked<IntDivOf>(rec);
}
void IntMod(TExpressionRec *rec) {
    Checked<IntModOf>(rec);
}
void And(TExpressionRec *rec) {
    Checked<AndOf>(rec);
}
void Or(TExpressionRec *rec) {
    Checked<OrOf>(rec);
}
void Xor(TExpressionRec *rec) {
    Checked<XorOf>(rec);
}
void Not(TExpressionRec *rec) {
    Checked<NotOf>(rec);
}
void If(TExpressionRec *rec) {
    Checked<IfOf>(rec);
}
void Greater(TExpressionRec *rec) {
    Checked<GreaterOf>(rec);
}
void Less(TExpressionRec *rec) {
    Checked<LessOf>(rec);
}
void GreaterEqual(TExpressionRec *rec) {
    Checked<GreaterEqualOf>(rec);
}
void LessEqual(TExpressionRec *rec) {
    Checked<LessEqualOf>(rec);
}
void Equal(TExpressionRec *rec) {
    Checked<EqualOf>(rec);
}
void NotEqual(TExpressionRec *rec) {
    Checked<NotEqualOf>(rec);
}
void Max(TExpressionRec *rec) {
    Checked<MaxOf>(rec);
}
void Min(TExpressionRec *rec) {
    Checked<MinOf>(rec);
}
void Random(TExpressionRec *rec) {
    Checked<NextRandom>(rec);
}
void RandG(TExpressionRec *rec) {
    Checked<RandGOf>(rec);
}
void Sin(TExpressionRec *rec) {
    Checked<SinOf>(rec);
}
void Cos(TExpressionRec *rec) {
    Checked<CosOf>(rec);
}
void Tan(TExpressionRec *rec) {
    Checked<TanOf>(rec);
}
void ArcSin(TExpressionRec *rec) {
    Checked<ArcSinOf>(rec);
}
void ArcCos(TExpressionRec *rec) {
    Checked<ArcCosOf>(rec);
}
void ArcTan2(TExpressionRec *rec) {
    Checked<ArcTan2Of>(rec);
}
void ArcTan(TExpressionRec *rec) {
    Checked<ArcTanOf>(rec);
}
void Sinh(TExpressionRec *rec) {
    Checked<SinhOf>(rec);
}
void Cosh(TExpressionRec *rec) {
    Checked<CoshOf>(rec);
}
void Tanh(TExpressionRec *rec) {
    Checked<TanhOf>(rec);
}
void ArcSinh(TExpressionRec *rec) {
    Checked<ArcSinhOf>(rec);
}
void ArcCosh(TExpressionRec *rec) {
    Checked<ArcCoshOf>(rec);
}
void ArcTanh(TExpressionRec *rec) {
    Checked<ArcTanhOf>(rec);
}

// --- Assignment and increments: the stored value also goes through slot 0 ---------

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

// Routines without side effects, with their unchecked forms. The five plain
// arithmetic words are run inline by Evaluate. Assignments, increments and the
// random words are left out: a run that faults is repeated step by step, and
// those must not happen twice.
namespace {
constexpr TUncheckedForm UncheckedForms[] = {
    {Add, Unchecked<AddOf>, TFastOp::Add},
    {Subtract, Unchecked<SubtractOf>, TFastOp::Subtract},
    {Multiply, Unchecked<MultiplyOf>, TFastOp::Multiply},
    {Divide, Unchecked<DivideOf>, TFastOp::Divide},
    {Negate, Unchecked<NegateOf>, TFastOp::Negate},
    {UnaryPlus, Unchecked<UnaryPlusOf>, TFastOp::Call},
    {Percent, Unchecked<PercentOf>, TFastOp::Call},
    {Sqr, Unchecked<SqrOf>, TFastOp::Call},
    {Sqrt, Unchecked<SqrtOf>, TFastOp::Call},
    {Abs, Unchecked<AbsOf>, TFastOp::Call},
    {DegToRad, Unchecked<DegToRadOf>, TFastOp::Call},
    {RadToDeg, Unchecked<RadToDegOf>, TFastOp::Call},
    {Power, Unchecked<PowerOf>, TFastOp::Call},
    {IntPower, Unchecked<IntPowerOf>, TFastOp::Call},
    {Factorial, Unchecked<FactorialOfValue>, TFastOp::Call},
    {Exp, Unchecked<ExpExt>, TFastOp::Call},
    {Ln, Unchecked<LnOf>, TFastOp::Call},
    {Log10, Unchecked<Log10Of>, TFastOp::Call},
    {LogN, Unchecked<LogNOf>, TFastOp::Call},
    {Round, Unchecked<RoundOf>, TFastOp::Call},
    {Trunc, Unchecked<TruncOf>, TFastOp::Call},
    {IntDiv, Unchecked<IntDivOf>, TFastOp::Call},
    {IntMod, Unchecked<IntModOf>, TFastOp::Call},
    {And, Unchecked<AndOf>, TFastOp::Call},
    {Or, Unchecked<OrOf>, TFastOp::Call},
    {Xor, Unchecked<XorOf>, TFastOp::Call},
    {Not, Unchecked<NotOf>, TFastOp::Call},
    {If, Unchecked<IfOf>, TFastOp::Call},
    {Greater, Unchecked<GreaterOf>, TFastOp::Call},
    {Less, Unchecked<LessOf>, TFastOp::Call},
    {GreaterEqual, Unchecked<GreaterEqualOf>, TFastOp::Call},
    {LessEqual, Unchecked<LessEqualOf>, TFastOp::Call},
    {Equal, Unchecked<EqualOf>, TFastOp::Call},
    {NotEqual, Unchecked<NotEqualOf>, TFastOp::Call},
    {Max, Unchecked<MaxOf>, TFastOp::Call},
    {Min, Unchecked<MinOf>, TFastOp::Call},
    {Sin, Unchecked<SinOf>, TFastOp::Call},
    {Cos, Unchecked<CosOf>, TFastOp::Call},
    {Tan, Unchecked<TanOf>, TFastOp::Call},
    {ArcSin, Unchecked<ArcSinOf>, TFastOp::Call},
    {ArcCos, Unchecked<ArcCosOf>, TFastOp::Call},
    {ArcTan2, Unchecked<ArcTan2Of>, TFastOp::Call},
    {ArcTan, Unchecked<ArcTanOf>, TFastOp::Call},
    {Sinh, Unchecked<SinhOf>, TFastOp::Call},
    {Cosh, Unchecked<CoshOf>, TFastOp::Call},
    {Tanh, Unchecked<TanhOf>, TFastOp::Call},
    {ArcSinh, Unchecked<ArcSinhOf>, TFastOp::Call},
    {ArcCosh, Unchecked<ArcCoshOf>, TFastOp::Call},
    {ArcTanh, Unchecked<ArcTanhOf>, TFastOp::Call},
};
} // namespace

const TUncheckedForm *FindUncheckedForm(TExprFunc routine) {
    for (const TUncheckedForm &form : UncheckedForms)
        if (form.Checked == routine)
            return &form;
    return nullptr;
}

} // namespace Routines

} // namespace exprparser
