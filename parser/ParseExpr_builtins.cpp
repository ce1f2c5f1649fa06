// The built-in words: what each one computes, then the table of all of them with
// everything else about them. Each computation works in 80-bit extended
// precision; the routine made from it (ParseExpr_routines.h) rounds to double
// once, when it stores the step's Value. Faults come from the sticky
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

#include "parser/ParseExpr_routines.h"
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

// --- Helpers ------------------------------------------------------------------

void RequireNumber(Extended v) {
    if (std::isnan(v))
        FlagInvalid();
}

// An integer in extended form is a valid 64-bit value: not NaN, in [-2^63, 2^63).
// Any other is an invalid operation, which goes on as 0.
int64_t CheckedInt64(Extended whole) {
    if (std::isnan(whole) || whole < -Int64Limit || whole >= Int64Limit) {
        FlagInvalid();
        return 0;
    }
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
    return ExpExt(y * LnExt(x));
}

// The ascending product 2 * 3 * ... * n in extended precision. It stops once it
// has left the double range, so storing it overflows without a long loop.
Extended FactorialOf(int64_t n) {
    Extended product = 1;
    for (int64_t k = 2; k <= n && product <= DoubleMax; ++k)
        product *= static_cast<Extended>(k);
    return product;
}

// The quotient and remainder of R(x) by R(y), truncated toward zero; ByZero
// when R(y) is 0 (after an invalid R(x) or R(y) too, which decides the fault).
struct TIntDivision {
    int64_t Quotient;
    int64_t Remainder;
    bool ByZero;
};

TIntDivision DivideInts(Extended x, Extended y) {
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

Extended NextRandom() {
    uint32_t state = GeneratorState.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do
        next = state * RandomMultiplier + 1u;
    while (!GeneratorState.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return next * RandomScale;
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

// --- The computations of the words ------------------------------------------------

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
    return SqrtExt(x);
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
    return LnExt(x);
}
Extended Log10Of(Extended x) {
    return Log10Ext(x);
}

// The base is the first argument: log2(y) / log2(x), the logarithm of y first.
// The first logarithm that faults decides the fault, as if faults trapped.
Extended LogNOf(Extended x, Extended y) {
    const Extended ofY = Log2Ext(y);
    if (Faulted(ofY))
        return ofY;
    const Extended ofX = Log2Ext(x);
    if (Faulted(ofX))
        return ofX;
    return ofY / ofX;
}

Extended RoundOf(Extended x) {
    return static_cast<Extended>(RoundInt(x));
}
Extended TruncOf(Extended x) {
    return static_cast<Extended>(TruncInt(x));
}
Extended IntDivOf(Extended x, Extended y) {
    const TIntDivision division = DivideInts(x, y);
    return division.ByZero ? IntDivisionByZero() : static_cast<Extended>(division.Quotient);
}
Extended IntModOf(Extended x, Extended y) {
    const TIntDivision division = DivideInts(x, y);
    return division.ByZero ? IntDivisionByZero() : static_cast<Extended>(division.Remainder);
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
    if (BeyondReduction(x)) {
        FlagInvalid();
        return std::numeric_limits<Extended>::quiet_NaN();
    }
    return std::tan(x);
}
Extended ArcSinOf(Extended x) {
    return std::atan2(x, SqrtExt(1 - x * x));
}
Extended ArcCosOf(Extended x) {
    return std::atan2(SqrtExt(1 - x * x), x);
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

// ":=" stores y, "++" and "--" step x by one; the routine stores through slot 0.
Extended AssignOf(Extended, Extended y) {
    return y;
}
Extended IncrementOf(Extended x) {
    return x + 1;
}
Extended DecrementOf(Extended x) {
    return x - 1;
}

// --- The table ---------------------------------------------------------------------

using enum TBuiltinForm;
using enum TStepOp;

// In registration order: when two words share a name, the first one stays.
constexpr TBuiltin Builtins[] = {
    {"(", LeftBracket, 0, 0, "", nullptr},
    {")", RightBracket, 0, 0, "", nullptr},
    {"", Separator, 0, 0, "", nullptr},
    {"pi", Constant, 0, 0, "pi = 3.1415926535897932385", nullptr},
    {"random", VaryingFunction, 0, 0, "random number between 0 and 1", &DrawingRoutine<NextRandom>},
    {"!", Operator, 10, 1, "", &PureRoutine<FactorialOfValue>},
    {"++", Operator, 5, 1, "", &StoringRoutine<IncrementOf, TStore::Update>},
    {"--", Operator, 5, 1, "", &StoringRoutine<DecrementOf, TStore::Update>},
    {"%", Operator, 10, 1, "", &PureRoutine<PercentOf>},
    {"-@", Operator, 10, 1, "", &InlineRoutine<Negate>},
    {"+@", Operator, 10, 1, "", &PureRoutine<UnaryPlusOf>},
    {"^", Operator, 20, 2, "", &PureRoutine<PowerOf>},
    {"^@", Operator, 20, 2, "", &PureRoutine<IntPowerOf>},
    {"*", Operator, 30, 2, "", &InlineRoutine<Multiply>},
    {"/", Operator, 30, 2, "", &InlineRoutine<Divide>},
    {"div", Operator, 30, 2, "", &PureRoutine<IntDivOf>},
    {"mod", Operator, 30, 2, "", &PureRoutine<IntModOf>},
    {"+", Operator, 40, 2, "", &InlineRoutine<Add>},
    {"-", Operator, 40, 2, "", &InlineRoutine<Subtract>},
    {">", BooleanOperator, 50, 2, "", &PureRoutine<GreaterOf>},
    {">=", BooleanOperator, 50, 2, "", &PureRoutine<GreaterEqualOf>},
    {"<=", BooleanOperator, 50, 2, "", &PureRoutine<LessEqualOf>},
    {"<", BooleanOperator, 50, 2, "", &PureRoutine<LessOf>},
    {"<>", BooleanOperator, 50, 2, "", &PureRoutine<NotEqualOf>},
    {"=", BooleanOperator, 50, 2, "", &PureRoutine<EqualOf>},
    {"in", BooleanOperator, 10, 2, "", &PureRoutine<EqualOf>},
    {"not", BooleanOperator, 60, 1, "", &PureRoutine<NotOf>},
    {"or", BooleanOperator, 70, 2, "", &PureRoutine<OrOf>},
    {"and", BooleanOperator, 70, 2, "", &PureRoutine<AndOf>},
    {"xor", BooleanOperator, 70, 2, "", &PureRoutine<XorOf>},
    {":=", Operator, 200, 2, "", &StoringRoutine<AssignOf, TStore::Assign>},
    {"exp", Function, 0, 1, "the value of e raised to the power of x", &PureRoutine<ExpExt>},
    {"if", Function, 0, 3, "if x=True(or 1) then y else z", &PureRoutine<IfOf>},
    {"randg", VaryingFunction, 0, 2, "draw from normal distrib. (mean=x, sd =y)",
     &DrawingRoutine<RandGOf>},
    {"sqr", Function, 0, 1, "the square of a number (x*x)", &PureRoutine<SqrOf>},
    {"sqrt", Function, 0, 1, "the square root of a number", &PureRoutine<SqrtOf>},
    {"abs", Function, 0, 1, "absolute value", &PureRoutine<AbsOf>},
    {"round", Function, 0, 1, "round to the nearest integer", &PureRoutine<RoundOf>},
    {"trunc", Function, 0, 1, "truncates a real number to an integer", &PureRoutine<TruncOf>},
    {"ln", Function, 0, 1, "natural logarithm of x", &PureRoutine<LnOf>},
    {"log10", Function, 0, 1, "logarithm base 10 of x", &PureRoutine<Log10Of>},
    {"logN", Function, 0, 2, "logarithm base x of y", &PureRoutine<LogNOf>},
    {"power", Function, 0, 2, "power: x^y", &PureRoutine<PowerOf>},
    {"pow", Function, 0, 2, "power: x^y", &PureRoutine<PowerOf>},
    {"intpower", Function, 0, 2, "integer power: x^y", &PureRoutine<IntPowerOf>},
    {"max", Function, 0, 2, "the maximum of both arguments", &PureRoutine<MaxOf>},
    {"min", Function, 0, 2, "the minimum of both arguments", &PureRoutine<MinOf>},
    {"sin", Function, 0, 1, "sine of an angle in rad", &PureRoutine<SinOf>},
    {"cos", Function, 0, 1, "cosine of an angle in rad", &PureRoutine<CosOf>},
    {"tan", Function, 0, 1, "tangent of an angle in rad", &PureRoutine<TanOf>},
    {"arcsin", Function, 0, 1, "inverse sine in rad", &PureRoutine<ArcSinOf>},
    {"arccos", Function, 0, 1, "inverse cosine in rad", &PureRoutine<ArcCosOf>},
    {"arctan2", Function, 0, 2, "inverse tangent (x/y) in rad", &PureRoutine<ArcTan2Of>},
    {"arctan", Function, 0, 1, "inverse tangent in rad", &PureRoutine<ArcTanOf>},
    {"sinh", Function, 0, 1, "hyperbolic sine of an angle in rad", &PureRoutine<SinhOf>},
    {"cosh", Function, 0, 1, "hyperbolic cosine of an angle in rad", &PureRoutine<CoshOf>},
    {"tanh", Function, 0, 1, "hyperbolic tangent of an angle in rad", &PureRoutine<TanhOf>},
    {"arcsinh", Function, 0, 1, "inverse hyperbolic sine in rad", &PureRoutine<ArcSinhOf>},
    {"arccosh", Function, 0, 1, "inverse hyperbolic cosine in rad", &PureRoutine<ArcCoshOf>},
    {"arctanh", Function, 0, 1, "inverse hyperbolic tangent in rad", &PureRoutine<ArcTanhOf>},
    {"degtorad", Function, 0, 1, "conversion of degrees to radians", &PureRoutine<DegToRadOf>},
    {"radtodeg", Function, 0, 1, "conversion of rad to degrees", &PureRoutine<RadToDegOf>},
};

} // namespace

std::span<const TBuiltin> BuiltinWords() {
    return Builtins;
}

const TBuiltin &BuiltinRow(std::string_view name) {
    for (const TBuiltin &word : Builtins)
        if (word.Name == name && word.Computation != nullptr)
            return word;
    throw EParserException("No built-in word " + std::string(name) + " computes anything");
}

const TComputation &BuiltinComputation(std::string_view name) {
    return *BuiltinRow(name).Computation;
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
