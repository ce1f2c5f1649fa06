// The numeric routines run on hand-built steps: each case fills the argument
// slots with doubles, runs one routine and compares the stored Value bit for bit,
// or the exception class and message.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "parser/ParseExpr.h"
#include "platform/ExtMath.h"

using namespace exprparser;

namespace {

using namespace Routines;

enum class TOutcome { Value, AnyNaN, InvalidOp, ZeroDivide, Overflow, DivByZero };

struct TCase {
    const char *Label;
    TExprFunc Routine;
    std::vector<double> Args;
    TOutcome Outcome;
    double Expected = 0;
};

TCase Gives(const char *label, TExprFunc routine, std::vector<double> args, double expected) {
    return {label, routine, std::move(args), TOutcome::Value, expected};
}

TCase Fails(const char *label, TExprFunc routine, std::vector<double> args, TOutcome fault) {
    return {label, routine, std::move(args), fault};
}

const double NaN = std::bit_cast<double>(0xFFF8000000000000ULL);
const double Pi = std::bit_cast<double>(0x400921FB54442D18ULL);
const double Int64Min = -9223372036854775808.0;
// The double just below the comparison tolerance (about 1e-30) and the one nearest 1e-30 above it.
const double BelowEpsilon = std::nextafter(1e-30, 0.0);

// A step whose slots point at local doubles.
struct TStep {
    explicit TStep(const std::vector<double> &args) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            Slots[i] = args[i];
            Rec.ArgPtrs[i] = &Slots[i];
        }
    }
    double Slots[MaxArgs] = {};
    TExpressionRec Rec;
};

struct TFaultInfo {
    const std::type_info *Class;
    const char *Message;
};

TFaultInfo FaultInfo(TOutcome outcome) {
    switch (outcome) {
    case TOutcome::InvalidOp:
        return {&typeid(EInvalidOp), "Invalid floating point operation"};
    case TOutcome::ZeroDivide:
        return {&typeid(EZeroDivide), "Floating point division by zero"};
    case TOutcome::Overflow:
        return {&typeid(EOverflow), "Floating point overflow"};
    case TOutcome::DivByZero:
        return {&typeid(EDivByZero), "Division by zero"};
    default:
        return {nullptr, ""};
    }
}

std::string Bits(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llX)", v,
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
    return text;
}

// Runs one case; afterwards no fault flag may be left over, and a clean routine must succeed.
void RunCase(const TCase &c) {
    SCOPED_TRACE(c.Label);
    TStep step(c.Args);
    const TFaultInfo fault = FaultInfo(c.Outcome);
    try {
        c.Routine(&step.Rec);
        if (fault.Class != nullptr)
            ADD_FAILURE() << "no exception, Value " << Bits(step.Rec.Value);
        else if (c.Outcome == TOutcome::AnyNaN)
            EXPECT_TRUE(std::isnan(step.Rec.Value)) << Bits(step.Rec.Value);
        else
            EXPECT_EQ(Bits(step.Rec.Value), Bits(c.Expected));
    } catch (const Exception &e) {
        EXPECT_TRUE(fault.Class != nullptr && typeid(e) == *fault.Class)
            << "unexpected " << typeid(e).name() << ": " << e.Message;
        EXPECT_EQ(e.Message, fault.Message);
    }
    EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
    TStep clean({1, 2});
    EXPECT_NO_THROW(Add(&clean.Rec));
    EXPECT_EQ(clean.Rec.Value, 3.0);
}

// Values and faults of every routine, edge cases first.
const std::vector<TCase> Cases = {
    // Integer division and remainder
    Gives("7 div 2", IntDiv, {7, 2}, 3),
    Gives("-7 div 2", IntDiv, {-7, 2}, -3),
    Gives("-7 mod 2", IntMod, {-7, 2}, -1),
    Gives("7 mod -2", IntMod, {7, -2}, 1),
    Gives("2.5 div 1", IntDiv, {2.5, 1}, 2),
    Gives("3.5 div 1", IntDiv, {3.5, 1}, 4),
    Fails("5 div 0.4", IntDiv, {5, 0.4}, TOutcome::DivByZero),
    Fails("5 mod 0.4", IntMod, {5, 0.4}, TOutcome::DivByZero),
    Gives("min64 div -1", IntDiv, {Int64Min, -1}, Int64Min),
    Gives("min64 mod -1", IntMod, {Int64Min, -1}, 0),
    Fails("1e19 div 1", IntDiv, {1e19, 1}, TOutcome::InvalidOp),
    // Factorial
    Gives("5!", Factorial, {5}, 120),
    Gives("0!", Factorial, {0}, 1),
    Gives("1!", Factorial, {1}, 1),
    Gives("(-3)!", Factorial, {-3}, 1),
    Gives("2.5!", Factorial, {2.5}, 2),
    Gives("3.5!", Factorial, {3.5}, 24),
    Gives("20!", Factorial, {20}, 2432902008176640000.0),
    Gives("170!", Factorial, {170}, 7.257415615307999e306),
    Fails("171!", Factorial, {171}, TOutcome::Overflow),
    Fails("100000!", Factorial, {100000}, TOutcome::Overflow),
    Fails("9e18!", Factorial, {9e18}, TOutcome::Overflow),
    Fails("1e19!", Factorial, {1e19}, TOutcome::InvalidOp),
    // Power
    Gives("2^10", Power, {2, 10}, 1024),
    Gives("power(2, 0.5)", Power, {2, 0.5}, 1.4142135623730951),
    Gives("0^0", Power, {0, 0}, 1),
    Gives("power(0, 2)", Power, {0, 2}, 0),
    Fails("power(0, -1)", Power, {0, -1}, TOutcome::ZeroDivide),
    Fails("power(0, -0.5)", Power, {0, -0.5}, TOutcome::ZeroDivide),
    Gives("power(-2, 3)", Power, {-2, 3}, -8),
    Gives("power(2, -2)", Power, {2, -2}, 0.25),
    Fails("power(-8, 1/3)", Power, {-8, 1.0 / 3}, TOutcome::InvalidOp),
    Fails("power(-2, 3000000000)", Power, {-2, 3000000000.0}, TOutcome::InvalidOp),
    Gives("power(1, 3000000000)", Power, {1, 3000000000.0}, 1),
    Fails("power(10, 400)", Power, {10, 400}, TOutcome::Overflow),
    Gives("power(10, -400)", Power, {10, -400}, 0),
    Gives("intpower(2, -2)", IntPower, {2, -2}, 0.25),
    Gives("intpower(2, 2.5)", IntPower, {2, 2.5}, 4),
    Gives("intpower(2, 4294967297)", IntPower, {2, 4294967297.0}, 2),
    Gives("intpower(-3, 3)", IntPower, {-3, 3}, -27),
    Gives("intpower(0, 0)", IntPower, {0, 0}, 1),
    Fails("intpower(0, -1)", IntPower, {0, -1}, TOutcome::ZeroDivide),
    Fails("intpower(2, 2000)", IntPower, {2, 2000}, TOutcome::Overflow),
    Fails("intpower(2, 20000)", IntPower, {2, 20000}, TOutcome::Overflow),
    Fails("intpower(2, -20000)", IntPower, {2, -20000}, TOutcome::Overflow),
    Gives("intpower(2, -1074)", IntPower, {2, -1074}, std::numeric_limits<double>::denorm_min()),
    // Comparisons
    Gives("0.1 + 0.2", Add, {0.1, 0.2}, 0.30000000000000004),
    Gives("(0.1 + 0.2) = 0.3", Equal, {0.30000000000000004, 0.3}, 0),
    Gives("1e-31 = 0", Equal, {1e-31, 0}, 1),
    Gives("below epsilon = 0", Equal, {BelowEpsilon, 0}, 1),
    Gives("1e-30 = 0", Equal, {1e-30, 0}, 0),
    Gives("1e-30 <> 0", NotEqual, {1e-30, 0}, 1),
    Gives("below epsilon <> 0", NotEqual, {BelowEpsilon, 0}, 0),
    Gives("2 = 2", Equal, {2, 2}, 1),
    Gives("2 <> 2", NotEqual, {2, 2}, 0),
    Gives("2 <> 3", NotEqual, {2, 3}, 1),
    Gives("2 >= 2", GreaterEqual, {2, 2}, 1),
    Gives("2 >= 3", GreaterEqual, {2, 3}, 0),
    Gives("0 >= 1e-31", GreaterEqual, {0, 1e-31}, 1),
    Gives("2 <= 2", LessEqual, {2, 2}, 1),
    Gives("3 <= 2", LessEqual, {3, 2}, 0),
    Gives("1e-31 <= 0", LessEqual, {1e-31, 0}, 1),
    Gives("3 > 2", Greater, {3, 2}, 1),
    Gives("2 > 2", Greater, {2, 2}, 0),
    Gives("2 < 3", Less, {2, 3}, 1),
    Gives("-0 < 0", Less, {-0.0, 0}, 0),
    // Bitwise and selection
    Gives("5 and 3", And, {5, 3}, 1),
    Gives("5 or 3", Or, {5, 3}, 7),
    Gives("5 xor 3", Xor, {5, 3}, 6),
    Gives("-1 and 255", And, {-1, 255}, 255),
    Gives("not 0", Not, {0}, 1),
    Gives("not 1", Not, {1}, 0),
    Gives("not 2", Not, {2}, 3),
    Gives("not 256", Not, {256}, 1),
    Gives("not -1", Not, {-1}, 254),
    Gives("if(1, 1, 2)", If, {1, 1, 2}, 1),
    Gives("if(256, 1, 2)", If, {256, 1, 2}, 2),
    Gives("if(257, 1, 2)", If, {257, 1, 2}, 1),
    Gives("if(-1, 1, 2)", If, {-1, 1, 2}, 1),
    Gives("if(0.5, 1, 2)", If, {0.5, 1, 2}, 2),
    Gives("round(2.5)", Round, {2.5}, 2),
    Gives("round(3.5)", Round, {3.5}, 4),
    Gives("round(-2.5)", Round, {-2.5}, -2),
    Gives("round(-2^63)", Round, {Int64Min}, Int64Min),
    Fails("round(2^63)", Round, {9223372036854775808.0}, TOutcome::InvalidOp),
    Fails("round(-1e19)", Round, {-1e19}, TOutcome::InvalidOp),
    Gives("round(2^53 + 2)", Round, {9007199254740994.0}, 9007199254740994.0),
    Gives("trunc(-2.7)", Trunc, {-2.7}, -2),
    Gives("trunc(2.7)", Trunc, {2.7}, 2),
    Fails("trunc(1e19)", Trunc, {1e19}, TOutcome::InvalidOp),
    // Arithmetic and elementary functions
    Fails("1/0", Divide, {1, 0}, TOutcome::ZeroDivide),
    Fails("0/0", Divide, {0, 0}, TOutcome::InvalidOp),
    Gives("1/3", Divide, {1, 3}, 1.0 / 3),
    Fails("sqrt(-1)", Sqrt, {-1}, TOutcome::InvalidOp),
    Gives("sqrt(2)", Sqrt, {2}, 1.4142135623730951),
    Fails("ln(-1)", Ln, {-1}, TOutcome::InvalidOp),
    Fails("ln(0)", Ln, {0}, TOutcome::ZeroDivide),
    Gives("ln(1)", Ln, {1}, 0),
    Fails("log10(0)", Log10, {0}, TOutcome::ZeroDivide),
    Gives("log10(1000)", Log10, {1000}, 3),
    Gives("logn(2, 8)", LogN, {2, 8}, 3),
    Fails("logn(1, 5)", LogN, {1, 5}, TOutcome::ZeroDivide),
    Fails("logn(1, 1)", LogN, {1, 1}, TOutcome::InvalidOp),
    Fails("logn(0, 0): -inf / -inf wins over log 0", LogN, {0, 0}, TOutcome::InvalidOp),
    Fails("1e300 * 1e300", Multiply, {1e300, 1e300}, TOutcome::Overflow),
    Gives("1e-300 * 1e-300", Multiply, {1e-300, 1e-300}, 0),
    Fails("max + max", Add,
          {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
          TOutcome::Overflow),
    Gives("5 - 7", Subtract, {5, 7}, -2),
    Gives("-@ 3", Negate, {3}, -3),
    Gives("+@ -0", UnaryPlus, {-0.0}, -0.0),
    Gives("sqr(-3)", Sqr, {-3}, 9),
    Gives("abs(-0)", Abs, {-0.0}, 0),
    Gives("50%", Percent, {50}, 0.5),
    Gives("1%", Percent, {1}, 0.01),
    Gives("exp(0)", Exp, {0}, 1),
    Gives("exp(1)", Exp, {1}, 2.718281828459045),
    Fails("exp(710)", Exp, {710}, TOutcome::Overflow),
    Fails("exp(1e6)", Exp, {1e6}, TOutcome::Overflow),
    Gives("exp(-1000)", Exp, {-1000}, 0),
    Gives("exp(-740)", Exp, {-740}, 4.1995579896506e-322),
    Fails("arcsin(2)", ArcSin, {2}, TOutcome::InvalidOp),
    Fails("arccos(-2)", ArcCos, {-2}, TOutcome::InvalidOp),
    Gives("arcsin(1)", ArcSin, {1}, Pi / 2),
    Gives("arccos(-1)", ArcCos, {-1}, Pi),
    Gives("arccos(1)", ArcCos, {1}, 0),
    Gives("arcsin(0.5)", ArcSin, {0.5}, 0.5235987755982989),
    Gives("arctan(1)", ArcTan, {1}, Pi / 4),
    Gives("arctan2(1, 0)", ArcTan2, {1, 0}, Pi / 2),
    Gives("arctan2(0, -1)", ArcTan2, {0, -1}, Pi),
    Gives("arctan2(0, 0)", ArcTan2, {0, 0}, 0),
    Gives("arctan2(-1, -1)", ArcTan2, {-1, -1}, -3 * Pi / 4),
    // Trigonometry
    Gives("sin(1e19)", Sin, {1e19}, 0),
    Gives("cos(1e19)", Cos, {1e19}, 0),
    Gives("sin(-2^63)", Sin, {Int64Min}, 0),
    Fails("tan(1e19)", Tan, {1e19}, TOutcome::InvalidOp),
    Fails("tan(-2^63)", Tan, {Int64Min}, TOutcome::InvalidOp),
    Gives("sin(pi)", Sin, {Pi}, 1.2246467991473532e-16),
    Gives("cos(0)", Cos, {0}, 1),
    Gives("tan(pi/4)", Tan, {Pi / 4}, 0.99999999999999989),
    Gives("degtorad(180)", DegToRad, {180}, 3.141592653589793),
    Gives("radtodeg(pi)", RadToDeg, {Pi}, 180),
    // Hyperbolic functions
    Gives("sinh(0)", Sinh, {0}, 0),
    Gives("cosh(0)", Cosh, {0}, 1),
    Gives("sinh(1)", Sinh, {1}, 1.1752011936438014),
    Gives("cosh(1)", Cosh, {1}, 1.5430806348152437),
    Fails("sinh(-20000)", Sinh, {-20000}, TOutcome::ZeroDivide),
    Fails("cosh(800)", Cosh, {800}, TOutcome::Overflow),
    Fails("cosh(12000)", Cosh, {12000}, TOutcome::Overflow),
    Gives("tanh(6000)", Tanh, {6000}, 1),
    Gives("tanh(-6000)", Tanh, {-6000}, -1),
    Gives("tanh(5678)", Tanh, {5678}, 1),
    Gives("tanh(0.5)", Tanh, {0.5}, 0.46211715726000974),
    Gives("arcsinh(0)", ArcSinh, {0}, 0),
    Gives("arcsinh(1)", ArcSinh, {1}, 0.88137358701954305),
    Gives("arcsinh(-1)", ArcSinh, {-1}, -0.88137358701954305),
    Gives("arcsinh(1e-20)", ArcSinh, {1e-20}, 1e-20),
    Gives("arcsinh(1e11)", ArcSinh, {1e11}, 26.021583203494448),
    Gives("arccosh(0.5)", ArcCosh, {0.5}, 0),
    Gives("arccosh(1)", ArcCosh, {1}, 0),
    Gives("arccosh(2)", ArcCosh, {2}, 1.3169578969248168),
    Gives("arccosh(1e11)", ArcCosh, {1e11}, 26.021583203494448),
    Gives("arctanh(0)", ArcTanh, {0}, 0),
    Gives("arctanh(0.5)", ArcTanh, {0.5}, 0.54930614433405489),
    Gives("arctanh(-0.5)", ArcTanh, {-0.5}, -0.54930614433405489),
    Gives("arctanh(1e-20)", ArcTanh, {1e-20}, 1e-20),
    Fails("arctanh(1)", ArcTanh, {1}, TOutcome::Overflow),
    Fails("arctanh(-2)", ArcTanh, {-2}, TOutcome::Overflow),
    // Maximum and minimum
    Gives("max(2, 3)", Max, {2, 3}, 3),
    Gives("min(2, 3)", Min, {2, 3}, 2),
    Gives("max(-0, 0)", Max, {-0.0, 0}, -0.0),
    Gives("min(0, -0)", Min, {0, -0.0}, 0),
    // Power with a NaN: y = 0 is decided before the base is looked at
    Gives("power(nan, 0)", Power, {NaN, 0}, 1),
    Fails("power(nan, 2)", Power, {NaN, 2}, TOutcome::InvalidOp),
    Fails("power(2, nan)", Power, {2, NaN}, TOutcome::InvalidOp),
};

TEST(Routines, ValuesAndFaults) {
    for (const TCase &c : Cases)
        RunCase(c);
}

// The NaN of an unassigned variable passes silently through arithmetic and the
// elementary functions; words that test or round it raise EInvalidOp.
TEST(Routines, UnassignedVariableNaN) {
    const auto silent = TOutcome::AnyNaN;
    const auto invalid = TOutcome::InvalidOp;
    const std::vector<TCase> cases = {
        Fails("nan + 1", Add, {NaN, 1}, silent),
        Fails("1 - nan", Subtract, {1, NaN}, silent),
        Fails("nan * 0", Multiply, {NaN, 0}, silent),
        Fails("0 / nan", Divide, {0, NaN}, silent),
        Fails("nan%", Percent, {NaN}, silent),
        Fails("-@ nan", Negate, {NaN}, silent),
        Fails("+@ nan", UnaryPlus, {NaN}, silent),
        Fails("x := nan", Assign, {0, NaN}, silent),
        Fails("++ nan", Increment, {NaN}, silent),
        Fails("-- nan", Decrement, {NaN}, silent),
        Fails("sqr", Sqr, {NaN}, silent),
        Fails("abs", Abs, {NaN}, silent),
        Fails("sqrt", Sqrt, {NaN}, silent),
        Fails("exp", Exp, {NaN}, silent),
        Fails("ln", Ln, {NaN}, silent),
        Fails("log10", Log10, {NaN}, silent),
        Fails("logn base", LogN, {NaN, 8}, silent),
        Fails("logn value", LogN, {2, NaN}, silent),
        Fails("sin", Sin, {NaN}, silent),
        Fails("cos", Cos, {NaN}, silent),
        Fails("tan", Tan, {NaN}, silent),
        Fails("arcsin", ArcSin, {NaN}, silent),
        Fails("arccos", ArcCos, {NaN}, silent),
        Fails("arctan", ArcTan, {NaN}, silent),
        Fails("arctan2 x", ArcTan2, {NaN, 1}, silent),
        Fails("arctan2 y", ArcTan2, {1, NaN}, silent),
        Fails("sinh", Sinh, {NaN}, silent),
        Fails("cosh", Cosh, {NaN}, silent),
        Fails("degtorad", DegToRad, {NaN}, silent),
        Fails("radtodeg", RadToDeg, {NaN}, silent),
        Fails("randg mean", RandG, {NaN, 1}, silent),
        Fails("randg deviation", RandG, {0, NaN}, silent),
        Fails("intpower base", IntPower, {NaN, 3}, silent),
        Fails("intpower exponent", IntPower, {2, NaN}, invalid),
        Fails(">", Greater, {NaN, 1}, invalid),
        Fails(">=", GreaterEqual, {1, NaN}, invalid),
        Fails("<=", LessEqual, {NaN, 1}, invalid),
        Fails("<", Less, {1, NaN}, invalid),
        Fails("<>", NotEqual, {NaN, NaN}, invalid),
        Fails("=", Equal, {NaN, 1}, invalid),
        Fails("max", Max, {1, NaN}, invalid),
        Fails("min", Min, {NaN, 1}, invalid),
        Fails("^", Power, {NaN, 2}, invalid),
        Fails("tanh", Tanh, {NaN}, invalid),
        Fails("arcsinh", ArcSinh, {NaN}, invalid),
        Fails("arccosh", ArcCosh, {NaN}, invalid),
        Fails("arctanh", ArcTanh, {NaN}, invalid),
        Fails("!", Factorial, {NaN}, invalid),
        Fails("div", IntDiv, {NaN, 1}, invalid),
        Fails("mod", IntMod, {1, NaN}, invalid),
        Fails("and", And, {NaN, 1}, invalid),
        Fails("or", Or, {1, NaN}, invalid),
        Fails("xor", Xor, {NaN, 1}, invalid),
        Fails("not", Not, {NaN}, invalid),
        Fails("round", Round, {NaN}, invalid),
        Fails("trunc", Trunc, {NaN}, invalid),
        Fails("if", If, {NaN, 1, 2}, invalid),
        Fails("if branches are not tested", If, {1, NaN, 2}, silent),
    };
    for (const TCase &c : cases)
        RunCase(c);
}

// The flags map to the first of invalid, division by zero and overflow, and are
// cleared after; a finite extended value beyond the double range overflows when
// stored, a tiny one underflows silently.
TEST(FaultMapping, FlagsAndStoring) {
    const struct {
        int Flags;
        const char *Message;
    } flagCases[] = {
        {FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW, "Invalid floating point operation"},
        {FE_DIVBYZERO | FE_OVERFLOW, "Floating point division by zero"},
        {FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT, "Floating point overflow"},
        {FE_UNDERFLOW | FE_INEXACT, nullptr},
    };
    for (const auto &c : flagCases) {
        ClearFaults();
        std::feraiseexcept(c.Flags);
        std::string raised;
        try {
            CheckFaults();
        } catch (const EMathError &e) {
            raised = e.Message;
        }
        EXPECT_EQ(raised, c.Message == nullptr ? "" : c.Message);
        EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
    }

    ClearFaults();
    EXPECT_THROW(StoreDouble(1e400L), EOverflow);
    EXPECT_THROW(StoreDouble(-0x1.fffffffffffff8p1023L), EOverflow); // rounds up to -inf
    EXPECT_EQ(StoreDouble(0x1.fffffffffffff7p1023L), std::numeric_limits<double>::max());
    EXPECT_EQ(Bits(StoreDouble(-1e-400L)), Bits(-0.0));
    EXPECT_EQ(StoreDouble(0x1p-1074L), std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(std::isinf(StoreDouble(std::numeric_limits<Extended>::infinity())));
    EXPECT_EQ(std::bit_cast<uint64_t>(StoreDouble(NaN)), 0xFFF8000000000000u);
    std::feraiseexcept(FE_DIVBYZERO);
    EXPECT_THROW(StoreDouble(1), EZeroDivide);
}

// A fault set by plain code before a routine runs does not show up in it.
TEST(Routines, EarlierFaultDoesNotLeak) {
    volatile double zero = 0;
    volatile double quotient = zero / zero;
    (void)quotient;
    ASSERT_NE(std::fetestexcept(FE_INVALID), 0);
    TStep step({2, 3});
    EXPECT_NO_THROW(Multiply(&step.Rec));
    EXPECT_EQ(step.Rec.Value, 6.0);
}

// ":=" writes y through slot 0; "++" and "--" update slot 0 and yield the new value.
TEST(Routines, AssignmentAndIncrementsWriteSlotZero) {
    TStep assign({7, 5});
    Assign(&assign.Rec);
    EXPECT_EQ(assign.Rec.Value, 5.0);
    EXPECT_EQ(assign.Slots[0], 5.0);
    EXPECT_EQ(assign.Slots[1], 5.0);

    TStep step({7});
    Increment(&step.Rec);
    EXPECT_EQ(step.Rec.Value, 8.0);
    EXPECT_EQ(step.Slots[0], 8.0);
    Increment(&step.Rec);
    EXPECT_EQ(step.Slots[0], 9.0);
    Decrement(&step.Rec);
    EXPECT_EQ(step.Rec.Value, 8.0);
    EXPECT_EQ(step.Slots[0], 8.0);
}

// The generator: s = s * 134775813 + 1 (mod 2^32), value s / 2^32.
TEST(Routines, RandomSequence) {
    SetRandomState(0);
    TStep step({});
    Random(&step.Rec);
    EXPECT_EQ(Bits(step.Rec.Value), Bits(2.3283064365386963e-10));
    Random(&step.Rec);
    EXPECT_EQ(Bits(step.Rec.Value), Bits(0.031379939522594213));
    EXPECT_EQ(RandomState(), 134775814u);
}

// The generator state after a number of draws from 0.
uint32_t StateAfter(int draws) {
    uint32_t state = 0;
    for (int i = 0; i < draws; ++i)
        state = state * 134775813u + 1u;
    return state;
}

// randg draws pairs from the same sequence; with deviation 0 it gives the mean.
TEST(Routines, RandGConsumesPairs) {
    SetRandomState(0);
    uint32_t state = 0;
    for (int run = 0; run < 200; ++run) {
        TStep step({5, 0});
        RandG(&step.Rec);
        EXPECT_EQ(step.Rec.Value, 5.0);
        int draws = 0;
        while (state != RandomState()) {
            state = state * 134775813u + 1u;
            ++draws;
            ASSERT_LE(draws, 1000);
        }
        EXPECT_GE(draws, 2);
        EXPECT_EQ(draws % 2, 0);
    }

    // From state 0 the first pair is rejected; the second gives mean 10, deviation 2:
    SetRandomState(0);
    TStep first({10, 2});
    RandG(&first.Rec);
    EXPECT_EQ(Bits(first.Rec.Value), Bits(10.796870498428818));
    EXPECT_EQ(RandomState(), StateAfter(4));
}

} // namespace
