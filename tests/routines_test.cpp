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

#include "BuiltinRoutine.h"
#include "parser/ParseExpr.h"
#include "platform/ExtMath.h"

using namespace exprparser;

namespace {

// Value compares the stored result bit for bit and AnyNaN accepts a NaN of any sign or payload.
// The other four expect an exception. ZeroDivide and DivByZero are distinct: 1/0 on doubles raises
// the first, while 5 div 0.4 raises the second, because 0.4 rounds to the integer 0 before the
// division.
enum class TOutcome { Value, AnyNaN, InvalidOp, ZeroDivide, Overflow, DivByZero };

// One row of a table. Args fill the slots in order, so {2, 8} puts 2 in slot 0 and 8 in slot 1.
struct TCase {
    const char *Label;
    TExprFunc Routine;
    std::vector<double> Args;
    TOutcome Outcome;
    // Read only when Outcome is Value. Rows built by Fails leave it at 0, and RunCase does not
    // look at it for them.
    double Expected = 0;
};

// Builds a row that must finish without an exception. The expected value is compared by its bits,
// so the literal has to be the exact double, including the sign of a zero: "+@ -0" expects -0.0,
// while "abs(-0)" expects 0.
TCase Gives(const char *label, TExprFunc routine, std::vector<double> args, double expected) {
    return {label, routine, std::move(args), TOutcome::Value, expected};
}

// Builds a row without an expected value. Despite the name it does not always mean an exception:
// with TOutcome::AnyNaN, as many rows of UnassignedVariableNaN use it, the routine must return
// normally and store a NaN.
TCase Fails(const char *label, TExprFunc routine, std::vector<double> args, TOutcome fault) {
    return {label, routine, std::move(args), fault};
}

// A quiet NaN, so plain arithmetic on it raises no invalid flag by itself. The bits are spelled
// out because FlagsAndStoring checks that StoreDouble returns exactly this pattern.
const double NaN = std::bit_cast<double>(0xFFF8000000000000ULL);
// The double nearest to pi, not pi itself. That is why sin(pi) in the table expects
// 1.2246467991473532e-16, the distance between the two, and not 0.
const double Pi = std::bit_cast<double>(0x400921FB54442D18ULL);
// This is -2^63, which a double holds exactly and which is the lowest 64-bit integer. It marks the
// edge of the range: round(-2^63) succeeds, while round(2^63) is one past the highest integer and
// raises EInvalidOp.
const double Int64Min = -9223372036854775808.0;
// The double just below the comparison tolerance (about 1e-30) and the one nearest 1e-30 above it.
const double BelowEpsilon = std::nextafter(1e-30, 0.0);

// A step whose slots point at local doubles.
struct TStep {
    // args may hold at most MaxArgs values, since the loop writes to Slots without a check. Slots
    // past the end of args stay 0 and their ArgPtrs keep whatever TExpressionRec sets by default.
    explicit TStep(const std::vector<double> &args) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            Slots[i] = args[i];
            // The record points into this object's own Slots. A copied TStep would still point at
            // the slots of the original, so a step has to be used where it was built and must
            // outlive the call of the routine.
            Rec.ArgPtrs[i] = &Slots[i];
        }
    }
    // Kept accessible so that tests can see what a routine writes back through ArgPtrs, as ":=",
    // "++" and "--" do.
    double Slots[MaxArgs] = {};
    TExpressionRec Rec;
};

// The exception a case must raise. A null Class means that none is expected. Message is never
// null, because RunCase compares it with the text of a caught exception even then.
struct TFaultInfo {
    const std::type_info *Class;
    const char *Message;
};

// Turns an expected fault into the exact class and text to look for. A new fault in TOutcome needs
// its own case here, or it falls to the default and RunCase treats it as a case that must not
// throw.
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
        // Value and AnyNaN end here. If such a case throws after all, the null class makes the
        // check in the catch block of RunCase fail.
        return {nullptr, ""};
    }
}

// Gives a text that two doubles share only if all their bits agree. Comparing these texts tells
// -0.0 from 0.0, which == does not, and lets equal NaN patterns match, which == never does. A
// failed check also shows both the decimal and the hexadecimal form.
std::string Bits(double v) {
    char text[64];
    // 17 significant digits are enough to identify any double. The longest result, such as a
    // negative number with a three-digit exponent, takes 45 characters and the terminator, so 64
    // is enough. The cast to unsigned long long matches %llX on platforms where uint64_t is
    // another type.
    std::snprintf(text, sizeof text, "%.17g (0x%016llX)", v,
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
    return text;
}

// Runs one case; afterwards no fault flag may be left over, and a clean routine must succeed.
void RunCase(const TCase &c) {
    // Adds the label to each failure reported below, since the line number alone would be the same
    // for every row.
    SCOPED_TRACE(c.Label);
    TStep step(c.Args);
    const TFaultInfo fault = FaultInfo(c.Outcome);
    try {
        // Everything that depends on a normal return sits inside the try block. Value is read only
        // after RunStep has come back, so after an exception nothing is assumed about it.
        RunStep(c.Routine, &step.Rec);
        if (fault.Class != nullptr)
            ADD_FAILURE() << "no exception, Value " << Bits(step.Rec.Value);
        else if (c.Outcome == TOutcome::AnyNaN)
            EXPECT_TRUE(std::isnan(step.Rec.Value)) << Bits(step.Rec.Value);
        else
            EXPECT_EQ(Bits(step.Rec.Value), Bits(c.Expected));
    } catch (const Exception &e) {
        // typeid on the reference yields the dynamic class, so the match is exact and a base or
        // derived class of the expected one fails. The null test comes first, because the class
        // pointer may only be dereferenced when a fault is expected.
        EXPECT_TRUE(fault.Class != nullptr && typeid(e) == *fault.Class)
            << "unexpected " << typeid(e).name() << ": " << e.Message;
        EXPECT_EQ(e.Message, fault.Message);
    }
    // This has to run before the clean step below, which could itself change the flags. Underflow
    // and inexact are left out of the mask because they may remain after correct results: 1/3 is
    // inexact and 1e-300 * 1e-300 underflows to 0.
    EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
    // A plain 1 + 2 straight after the case shows that a fault just raised is not reported again
    // by the next routine.
    TStep clean({1, 2});
    EXPECT_NO_THROW(RoutineOf("+")(&clean.Rec));
    EXPECT_EQ(clean.Rec.Value, 3.0);
}

// Values and faults of every routine, edge cases first.
const std::vector<TCase> Cases = {
    // Integer division and remainder
    Gives("7 div 2", RoutineOf("div"), {7, 2}, 3),
    Gives("-7 div 2", RoutineOf("div"), {-7, 2}, -3),
    Gives("-7 mod 2", RoutineOf("mod"), {-7, 2}, -1),
    Gives("7 mod -2", RoutineOf("mod"), {7, -2}, 1),
    Gives("2.5 div 1", RoutineOf("div"), {2.5, 1}, 2),
    Gives("3.5 div 1", RoutineOf("div"), {3.5, 1}, 4),
    Fails("5 div 0.4", RoutineOf("div"), {5, 0.4}, TOutcome::DivByZero),
    Fails("5 mod 0.4", RoutineOf("mod"), {5, 0.4}, TOutcome::DivByZero),
    Gives("min64 div -1", RoutineOf("div"), {Int64Min, -1}, Int64Min),
    Gives("min64 mod -1", RoutineOf("mod"), {Int64Min, -1}, 0),
    Fails("1e19 div 1", RoutineOf("div"), {1e19, 1}, TOutcome::InvalidOp),
    // Factorial
    Gives("5!", RoutineOf("!"), {5}, 120),
    Gives("0!", RoutineOf("!"), {0}, 1),
    Gives("1!", RoutineOf("!"), {1}, 1),
    Gives("(-3)!", RoutineOf("!"), {-3}, 1),
    Gives("2.5!", RoutineOf("!"), {2.5}, 2),
    Gives("3.5!", RoutineOf("!"), {3.5}, 24),
    Gives("20!", RoutineOf("!"), {20}, 2432902008176640000.0),
    Gives("170!", RoutineOf("!"), {170}, 7.257415615307999e306),
    Fails("171!", RoutineOf("!"), {171}, TOutcome::Overflow),
    Fails("100000!", RoutineOf("!"), {100000}, TOutcome::Overflow),
    Fails("9e18!", RoutineOf("!"), {9e18}, TOutcome::Overflow),
    Fails("1e19!", RoutineOf("!"), {1e19}, TOutcome::InvalidOp),
    // Power
    Gives("2^10", RoutineOf("^"), {2, 10}, 1024),
    Gives("power(2, 0.5)", RoutineOf("^"), {2, 0.5}, 1.4142135623730951),
    Gives("0^0", RoutineOf("^"), {0, 0}, 1),
    Gives("power(0, 2)", RoutineOf("^"), {0, 2}, 0),
    Fails("power(0, -1)", RoutineOf("^"), {0, -1}, TOutcome::ZeroDivide),
    Fails("power(0, -0.5)", RoutineOf("^"), {0, -0.5}, TOutcome::ZeroDivide),
    Gives("power(-2, 3)", RoutineOf("^"), {-2, 3}, -8),
    Gives("power(2, -2)", RoutineOf("^"), {2, -2}, 0.25),
    Fails("power(-8, 1/3)", RoutineOf("^"), {-8, 1.0 / 3}, TOutcome::InvalidOp),
    Fails("power(-2, 3000000000)", RoutineOf("^"), {-2, 3000000000.0}, TOutcome::InvalidOp),
    Gives("power(1, 3000000000)", RoutineOf("^"), {1, 3000000000.0}, 1),
    Fails("power(10, 400)", RoutineOf("^"), {10, 400}, TOutcome::Overflow),
    Gives("power(10, -400)", RoutineOf("^"), {10, -400}, 0),
    Gives("intpower(2, -2)", RoutineOf("^@"), {2, -2}, 0.25),
    Gives("intpower(2, 2.5)", RoutineOf("^@"), {2, 2.5}, 4),
    Gives("intpower(2, 4294967297)", RoutineOf("^@"), {2, 4294967297.0}, 2),
    Gives("intpower(-3, 3)", RoutineOf("^@"), {-3, 3}, -27),
    Gives("intpower(0, 0)", RoutineOf("^@"), {0, 0}, 1),
    Fails("intpower(0, -1)", RoutineOf("^@"), {0, -1}, TOutcome::ZeroDivide),
    Fails("intpower(2, 2000)", RoutineOf("^@"), {2, 2000}, TOutcome::Overflow),
    Fails("intpower(2, 20000)", RoutineOf("^@"), {2, 20000}, TOutcome::Overflow),
    Fails("intpower(2, -20000)", RoutineOf("^@"), {2, -20000}, TOutcome::Overflow),
    Gives("intpower(2, -1074)", RoutineOf("^@"), {2, -1074},
          std::numeric_limits<double>::denorm_min()),
    // Comparisons
    Gives("0.1 + 0.2", RoutineOf("+"), {0.1, 0.2}, 0.30000000000000004),
    Gives("(0.1 + 0.2) = 0.3", RoutineOf("="), {0.30000000000000004, 0.3}, 0),
    Gives("1e-31 = 0", RoutineOf("="), {1e-31, 0}, 1),
    Gives("below epsilon = 0", RoutineOf("="), {BelowEpsilon, 0}, 1),
    Gives("1e-30 = 0", RoutineOf("="), {1e-30, 0}, 0),
    Gives("1e-30 <> 0", RoutineOf("<>"), {1e-30, 0}, 1),
    Gives("below epsilon <> 0", RoutineOf("<>"), {BelowEpsilon, 0}, 0),
    Gives("2 = 2", RoutineOf("="), {2, 2}, 1),
    Gives("2 <> 2", RoutineOf("<>"), {2, 2}, 0),
    Gives("2 <> 3", RoutineOf("<>"), {2, 3}, 1),
    Gives("2 >= 2", RoutineOf(">="), {2, 2}, 1),
    Gives("2 >= 3", RoutineOf(">="), {2, 3}, 0),
    Gives("0 >= 1e-31", RoutineOf(">="), {0, 1e-31}, 1),
    Gives("2 <= 2", RoutineOf("<="), {2, 2}, 1),
    Gives("3 <= 2", RoutineOf("<="), {3, 2}, 0),
    Gives("1e-31 <= 0", RoutineOf("<="), {1e-31, 0}, 1),
    Gives("3 > 2", RoutineOf(">"), {3, 2}, 1),
    Gives("2 > 2", RoutineOf(">"), {2, 2}, 0),
    Gives("2 < 3", RoutineOf("<"), {2, 3}, 1),
    Gives("-0 < 0", RoutineOf("<"), {-0.0, 0}, 0),
    // Bitwise and selection
    Gives("5 and 3", RoutineOf("and"), {5, 3}, 1),
    Gives("5 or 3", RoutineOf("or"), {5, 3}, 7),
    Gives("5 xor 3", RoutineOf("xor"), {5, 3}, 6),
    Gives("-1 and 255", RoutineOf("and"), {-1, 255}, 255),
    Gives("not 0", RoutineOf("not"), {0}, 1),
    Gives("not 1", RoutineOf("not"), {1}, 0),
    Gives("not 2", RoutineOf("not"), {2}, 3),
    Gives("not 256", RoutineOf("not"), {256}, 1),
    Gives("not -1", RoutineOf("not"), {-1}, 254),
    Gives("if(1, 1, 2)", RoutineOf("if"), {1, 1, 2}, 1),
    Gives("if(256, 1, 2)", RoutineOf("if"), {256, 1, 2}, 2),
    Gives("if(257, 1, 2)", RoutineOf("if"), {257, 1, 2}, 1),
    Gives("if(-1, 1, 2)", RoutineOf("if"), {-1, 1, 2}, 1),
    Gives("if(0.5, 1, 2)", RoutineOf("if"), {0.5, 1, 2}, 2),
    Gives("round(2.5)", RoutineOf("round"), {2.5}, 2),
    Gives("round(3.5)", RoutineOf("round"), {3.5}, 4),
    Gives("round(-2.5)", RoutineOf("round"), {-2.5}, -2),
    Gives("round(-2^63)", RoutineOf("round"), {Int64Min}, Int64Min),
    Fails("round(2^63)", RoutineOf("round"), {9223372036854775808.0}, TOutcome::InvalidOp),
    Fails("round(-1e19)", RoutineOf("round"), {-1e19}, TOutcome::InvalidOp),
    Gives("round(2^53 + 2)", RoutineOf("round"), {9007199254740994.0}, 9007199254740994.0),
    Gives("trunc(-2.7)", RoutineOf("trunc"), {-2.7}, -2),
    Gives("trunc(2.7)", RoutineOf("trunc"), {2.7}, 2),
    Fails("trunc(1e19)", RoutineOf("trunc"), {1e19}, TOutcome::InvalidOp),
    // Arithmetic and elementary functions
    Fails("1/0", RoutineOf("/"), {1, 0}, TOutcome::ZeroDivide),
    Fails("0/0", RoutineOf("/"), {0, 0}, TOutcome::InvalidOp),
    Gives("1/3", RoutineOf("/"), {1, 3}, 1.0 / 3),
    Fails("sqrt(-1)", RoutineOf("sqrt"), {-1}, TOutcome::InvalidOp),
    Gives("sqrt(2)", RoutineOf("sqrt"), {2}, 1.4142135623730951),
    Fails("ln(-1)", RoutineOf("ln"), {-1}, TOutcome::InvalidOp),
    Fails("ln(0)", RoutineOf("ln"), {0}, TOutcome::ZeroDivide),
    Gives("ln(1)", RoutineOf("ln"), {1}, 0),
    Fails("log10(0)", RoutineOf("log10"), {0}, TOutcome::ZeroDivide),
    Gives("log10(1000)", RoutineOf("log10"), {1000}, 3),
    Gives("logn(2, 8)", RoutineOf("logN"), {2, 8}, 3),
    Fails("logn(1, 5)", RoutineOf("logN"), {1, 5}, TOutcome::ZeroDivide),
    Fails("logn(1, 1)", RoutineOf("logN"), {1, 1}, TOutcome::InvalidOp),
    // The logarithm of y comes first, and the first operation that faults decides.
    Fails("logn(0, 0): log 0 before -inf / -inf", RoutineOf("logN"), {0, 0}, TOutcome::ZeroDivide),
    Fails("logn(-1, 0): log 0 before log -1", RoutineOf("logN"), {-1, 0}, TOutcome::ZeroDivide),
    Fails("logn(0, -1): log -1 before log 0", RoutineOf("logN"), {0, -1}, TOutcome::InvalidOp),
    Fails("1e300 * 1e300", RoutineOf("*"), {1e300, 1e300}, TOutcome::Overflow),
    Gives("1e-300 * 1e-300", RoutineOf("*"), {1e-300, 1e-300}, 0),
    Fails("max + max", RoutineOf("+"),
          {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
          TOutcome::Overflow),
    Gives("5 - 7", RoutineOf("-"), {5, 7}, -2),
    Gives("-@ 3", RoutineOf("-@"), {3}, -3),
    Gives("+@ -0", RoutineOf("+@"), {-0.0}, -0.0),
    Gives("sqr(-3)", RoutineOf("sqr"), {-3}, 9),
    Gives("abs(-0)", RoutineOf("abs"), {-0.0}, 0),
    Gives("50%", RoutineOf("%"), {50}, 0.5),
    Gives("1%", RoutineOf("%"), {1}, 0.01),
    Gives("exp(0)", RoutineOf("exp"), {0}, 1),
    Gives("exp(1)", RoutineOf("exp"), {1}, 2.718281828459045),
    Fails("exp(710)", RoutineOf("exp"), {710}, TOutcome::Overflow),
    Fails("exp(1e6)", RoutineOf("exp"), {1e6}, TOutcome::Overflow),
    Gives("exp(-1000)", RoutineOf("exp"), {-1000}, 0),
    Gives("exp(-740)", RoutineOf("exp"), {-740}, 4.1995579896506e-322),
    Fails("arcsin(2)", RoutineOf("arcsin"), {2}, TOutcome::InvalidOp),
    Fails("arccos(-2)", RoutineOf("arccos"), {-2}, TOutcome::InvalidOp),
    Gives("arcsin(1)", RoutineOf("arcsin"), {1}, Pi / 2),
    Gives("arccos(-1)", RoutineOf("arccos"), {-1}, Pi),
    Gives("arccos(1)", RoutineOf("arccos"), {1}, 0),
    Gives("arcsin(0.5)", RoutineOf("arcsin"), {0.5}, 0.5235987755982989),
    Gives("arctan(1)", RoutineOf("arctan"), {1}, Pi / 4),
    Gives("arctan2(1, 0)", RoutineOf("arctan2"), {1, 0}, Pi / 2),
    Gives("arctan2(0, -1)", RoutineOf("arctan2"), {0, -1}, Pi),
    Gives("arctan2(0, 0)", RoutineOf("arctan2"), {0, 0}, 0),
    Gives("arctan2(-1, -1)", RoutineOf("arctan2"), {-1, -1}, -3 * Pi / 4),
    // Trigonometry
    Gives("sin(1e19)", RoutineOf("sin"), {1e19}, 0),
    Gives("cos(1e19)", RoutineOf("cos"), {1e19}, 0),
    Gives("sin(-2^63)", RoutineOf("sin"), {Int64Min}, 0),
    Fails("tan(1e19)", RoutineOf("tan"), {1e19}, TOutcome::InvalidOp),
    Fails("tan(-2^63)", RoutineOf("tan"), {Int64Min}, TOutcome::InvalidOp),
    Gives("sin(pi)", RoutineOf("sin"), {Pi}, 1.2246467991473532e-16),
    Gives("cos(0)", RoutineOf("cos"), {0}, 1),
    Gives("tan(pi/4)", RoutineOf("tan"), {Pi / 4}, 0.99999999999999989),
    Gives("degtorad(180)", RoutineOf("degtorad"), {180}, 3.141592653589793),
    Gives("radtodeg(pi)", RoutineOf("radtodeg"), {Pi}, 180),
    // Hyperbolic functions
    Gives("sinh(0)", RoutineOf("sinh"), {0}, 0),
    Gives("cosh(0)", RoutineOf("cosh"), {0}, 1),
    Gives("sinh(1)", RoutineOf("sinh"), {1}, 1.1752011936438014),
    Gives("cosh(1)", RoutineOf("cosh"), {1}, 1.5430806348152437),
    Fails("sinh(-20000)", RoutineOf("sinh"), {-20000}, TOutcome::ZeroDivide),
    Fails("cosh(800)", RoutineOf("cosh"), {800}, TOutcome::Overflow),
    Fails("cosh(12000)", RoutineOf("cosh"), {12000}, TOutcome::Overflow),
    Gives("tanh(6000)", RoutineOf("tanh"), {6000}, 1),
    Gives("tanh(-6000)", RoutineOf("tanh"), {-6000}, -1),
    Gives("tanh(5678)", RoutineOf("tanh"), {5678}, 1),
    Gives("tanh(0.5)", RoutineOf("tanh"), {0.5}, 0.46211715726000974),
    Gives("arcsinh(0)", RoutineOf("arcsinh"), {0}, 0),
    Gives("arcsinh(1)", RoutineOf("arcsinh"), {1}, 0.88137358701954305),
    Gives("arcsinh(-1)", RoutineOf("arcsinh"), {-1}, -0.88137358701954305),
    Gives("arcsinh(1e-20)", RoutineOf("arcsinh"), {1e-20}, 1e-20),
    Gives("arcsinh(1e11)", RoutineOf("arcsinh"), {1e11}, 26.021583203494448),
    Gives("arccosh(0.5)", RoutineOf("arccosh"), {0.5}, 0),
    Gives("arccosh(1)", RoutineOf("arccosh"), {1}, 0),
    Gives("arccosh(2)", RoutineOf("arccosh"), {2}, 1.3169578969248168),
    Gives("arccosh(1e11)", RoutineOf("arccosh"), {1e11}, 26.021583203494448),
    Gives("arctanh(0)", RoutineOf("arctanh"), {0}, 0),
    Gives("arctanh(0.5)", RoutineOf("arctanh"), {0.5}, 0.54930614433405489),
    Gives("arctanh(-0.5)", RoutineOf("arctanh"), {-0.5}, -0.54930614433405489),
    Gives("arctanh(1e-20)", RoutineOf("arctanh"), {1e-20}, 1e-20),
    Fails("arctanh(1)", RoutineOf("arctanh"), {1}, TOutcome::Overflow),
    Fails("arctanh(-2)", RoutineOf("arctanh"), {-2}, TOutcome::Overflow),
    // Maximum and minimum
    Gives("max(2, 3)", RoutineOf("max"), {2, 3}, 3),
    Gives("min(2, 3)", RoutineOf("min"), {2, 3}, 2),
    Gives("max(-0, 0)", RoutineOf("max"), {-0.0, 0}, -0.0),
    Gives("min(0, -0)", RoutineOf("min"), {0, -0.0}, 0),
    // Power with a NaN: y = 0 is decided before the base is looked at
    Gives("power(nan, 0)", RoutineOf("^"), {NaN, 0}, 1),
    Fails("power(nan, 2)", RoutineOf("^"), {NaN, 2}, TOutcome::InvalidOp),
    Fails("power(2, nan)", RoutineOf("^"), {2, NaN}, TOutcome::InvalidOp),
};

// Cases is a namespace-scope object, so its RoutineOf calls run during static initialization,
// before any test starts. RoutineOf must therefore work at that point.
TEST(Routines, ValuesAndFaults) {
    // The checks in RunCase do not stop the test, so one wrong row still lets the rest run. Two
    // rows show the rounding behind div: 2.5 div 1 gives 2 and 3.5 div 1 gives 4, as halves go to
    // the even integer.
    for (const TCase &c : Cases)
        RunCase(c);
}

// The NaN of an unassigned variable passes silently through arithmetic and the
// elementary functions; words that test or round it raise EInvalidOp.
TEST(Routines, UnassignedVariableNaN) {
    // With this outcome Fails expects a normal return and a NaN in Value; an exception is a
    // failure.
    const auto silent = TOutcome::AnyNaN;
    // Which argument holds the NaN can decide. For "^@" a NaN base passes through, but a NaN
    // exponent raises EInvalidOp. For "if" a NaN condition raises it, while if(1, NaN, 2) simply
    // returns the chosen NaN.
    const auto invalid = TOutcome::InvalidOp;
    // Built when the test runs, unlike Cases. The labels serve only for the trace output; the
    // routine is picked by the name given to RoutineOf.
    const std::vector<TCase> cases = {
        Fails("nan + 1", RoutineOf("+"), {NaN, 1}, silent),
        Fails("1 - nan", RoutineOf("-"), {1, NaN}, silent),
        Fails("nan * 0", RoutineOf("*"), {NaN, 0}, silent),
        Fails("0 / nan", RoutineOf("/"), {0, NaN}, silent),
        Fails("nan%", RoutineOf("%"), {NaN}, silent),
        Fails("-@ nan", RoutineOf("-@"), {NaN}, silent),
        Fails("+@ nan", RoutineOf("+@"), {NaN}, silent),
        Fails("x := nan", RoutineOf(":="), {0, NaN}, silent),
        Fails("++ nan", RoutineOf("++"), {NaN}, silent),
        Fails("-- nan", RoutineOf("--"), {NaN}, silent),
        Fails("sqr", RoutineOf("sqr"), {NaN}, silent),
        Fails("abs", RoutineOf("abs"), {NaN}, silent),
        Fails("sqrt", RoutineOf("sqrt"), {NaN}, silent),
        Fails("exp", RoutineOf("exp"), {NaN}, silent),
        Fails("ln", RoutineOf("ln"), {NaN}, silent),
        Fails("log10", RoutineOf("log10"), {NaN}, silent),
        Fails("logn base", RoutineOf("logN"), {NaN, 8}, silent),
        Fails("logn value", RoutineOf("logN"), {2, NaN}, silent),
        Fails("sin", RoutineOf("sin"), {NaN}, silent),
        Fails("cos", RoutineOf("cos"), {NaN}, silent),
        Fails("tan", RoutineOf("tan"), {NaN}, silent),
        Fails("arcsin", RoutineOf("arcsin"), {NaN}, silent),
        Fails("arccos", RoutineOf("arccos"), {NaN}, silent),
        Fails("arctan", RoutineOf("arctan"), {NaN}, silent),
        Fails("arctan2 x", RoutineOf("arctan2"), {NaN, 1}, silent),
        Fails("arctan2 y", RoutineOf("arctan2"), {1, NaN}, silent),
        Fails("sinh", RoutineOf("sinh"), {NaN}, silent),
        Fails("cosh", RoutineOf("cosh"), {NaN}, silent),
        Fails("degtorad", RoutineOf("degtorad"), {NaN}, silent),
        Fails("radtodeg", RoutineOf("radtodeg"), {NaN}, silent),
        Fails("randg mean", RoutineOf("randg"), {NaN, 1}, silent),
        Fails("randg deviation", RoutineOf("randg"), {0, NaN}, silent),
        Fails("intpower base", RoutineOf("^@"), {NaN, 3}, silent),
        Fails("intpower exponent", RoutineOf("^@"), {2, NaN}, invalid),
        Fails(">", RoutineOf(">"), {NaN, 1}, invalid),
        Fails(">=", RoutineOf(">="), {1, NaN}, invalid),
        Fails("<=", RoutineOf("<="), {NaN, 1}, invalid),
        Fails("<", RoutineOf("<"), {1, NaN}, invalid),
        Fails("<>", RoutineOf("<>"), {NaN, NaN}, invalid),
        Fails("=", RoutineOf("="), {NaN, 1}, invalid),
        Fails("max", RoutineOf("max"), {1, NaN}, invalid),
        Fails("min", RoutineOf("min"), {NaN, 1}, invalid),
        Fails("^", RoutineOf("^"), {NaN, 2}, invalid),
        Fails("tanh", RoutineOf("tanh"), {NaN}, invalid),
        Fails("arcsinh", RoutineOf("arcsinh"), {NaN}, invalid),
        Fails("arccosh", RoutineOf("arccosh"), {NaN}, invalid),
        Fails("arctanh", RoutineOf("arctanh"), {NaN}, invalid),
        Fails("!", RoutineOf("!"), {NaN}, invalid),
        Fails("div", RoutineOf("div"), {NaN, 1}, invalid),
        Fails("mod", RoutineOf("mod"), {1, NaN}, invalid),
        Fails("and", RoutineOf("and"), {NaN, 1}, invalid),
        Fails("or", RoutineOf("or"), {1, NaN}, invalid),
        Fails("xor", RoutineOf("xor"), {NaN, 1}, invalid),
        Fails("not", RoutineOf("not"), {NaN}, invalid),
        Fails("round", RoutineOf("round"), {NaN}, invalid),
        Fails("trunc", RoutineOf("trunc"), {NaN}, invalid),
        Fails("if", RoutineOf("if"), {NaN, 1, 2}, invalid),
        Fails("if branches are not tested", RoutineOf("if"), {1, NaN, 2}, silent),
    };
    for (const TCase &c : cases)
        RunCase(c);
}

// The flags map to the first of invalid, division by zero and overflow, and are
// cleared after; a finite extended value beyond the double range overflows when
// stored, a tiny one underflows silently.
TEST(FaultMapping, FlagsAndStoring) {
    // Each row raises several flags at once to fix their priority. The first sets all three and
    // must report the invalid operation; the second drops that flag and must report the division.
    // A null Message means that CheckFaults must not throw, as for underflow and inexact alone.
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
        // Flags are sticky, so without this a flag left from earlier code could outrank the ones
        // the row raises.
        ClearFaults();
        std::feraiseexcept(c.Flags);
        std::string raised;
        try {
            // The catch takes the common base class, so only the text is checked here. If nothing
            // is thrown, raised stays empty, which is what a null Message is compared with.
            CheckFaults();
        } catch (const EMathError &e) {
            raised = e.Message;
        }
        EXPECT_EQ(raised, c.Message == nullptr ? "" : c.Message);
        // The flags must be gone even when CheckFaults left by an exception; otherwise the next
        // check would report the same fault again.
        EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
    }

    // StoreDouble also reports flags that are already pending, as the last check of this test
    // shows, so the conversions below need a clean start.
    ClearFaults();
    // Needs an Extended with a wider exponent range than double: 1e400 is finite there but has no
    // finite double.
    EXPECT_THROW(StoreDouble(1e400L), EOverflow);
    EXPECT_THROW(StoreDouble(-0x1.fffffffffffff8p1023L), EOverflow); // rounds up to -inf
    // The thirteen f digits fill the 52 fraction bits of a double, and the next digit decides the
    // rounding. The 8 in the line above is exactly half a unit and the tie goes to even, past the
    // largest double. The 7 here is less than half, so the value rounds down to the largest
    // double. It also shows that the two overflows above left no flag behind.
    EXPECT_EQ(StoreDouble(0x1.fffffffffffff7p1023L), std::numeric_limits<double>::max());
    // Compared through Bits because -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(Bits(StoreDouble(-1e-400L)), Bits(-0.0));
    EXPECT_EQ(StoreDouble(0x1p-1074L), std::numeric_limits<double>::denorm_min());
    // An infinity that is already in the argument is passed on without an exception; only a finite
    // value that grows too large while being stored counts as overflow.
    EXPECT_TRUE(std::isinf(StoreDouble(std::numeric_limits<Extended>::infinity())));
    EXPECT_EQ(std::bit_cast<uint64_t>(StoreDouble(NaN)), 0xFFF8000000000000u);
    // The value 1 is stored without any fault of its own, so the exception comes from the pending
    // flag. Faults of the calculation before the store are thus reported at the store.
    std::feraiseexcept(FE_DIVBYZERO);
    EXPECT_THROW(StoreDouble(1), EZeroDivide);
}

// A fault set by plain code before a routine runs does not show up in it.
TEST(Routines, EarlierFaultDoesNotLeak) {
    // volatile keeps the compiler from working out 0/0 in advance, so the division really runs and
    // sets the invalid flag.
    volatile double zero = 0;
    volatile double quotient = zero / zero;
    (void)quotient;
    // Without a pending flag the rest of the test would prove nothing, so it stops here.
    ASSERT_NE(std::fetestexcept(FE_INVALID), 0);
    TStep step({2, 3});
    EXPECT_NO_THROW(RoutineOf("*")(&step.Rec));
    EXPECT_EQ(step.Rec.Value, 6.0);
}

// ":=" writes y through slot 0; "++" and "--" update slot 0 and yield the new value.
TEST(Routines, AssignmentAndIncrementsWriteSlotZero) {
    // Different start values make the direction visible: slot 0 goes from 7 to 5, while slot 1,
    // the source, keeps its 5.
    TStep assign({7, 5});
    RoutineOf(":=")(&assign.Rec);
    EXPECT_EQ(assign.Rec.Value, 5.0);
    EXPECT_EQ(assign.Slots[0], 5.0);
    EXPECT_EQ(assign.Slots[1], 5.0);

    // One step serves all three calls, so each reads what the call before wrote back: 7 becomes 8,
    // then 9, then 8 again.
    TStep step({7});
    RoutineOf("++")(&step.Rec);
    EXPECT_EQ(step.Rec.Value, 8.0);
    EXPECT_EQ(step.Slots[0], 8.0);
    RoutineOf("++")(&step.Rec);
    EXPECT_EQ(step.Slots[0], 9.0);
    RoutineOf("--")(&step.Rec);
    EXPECT_EQ(step.Rec.Value, 8.0);
    EXPECT_EQ(step.Slots[0], 8.0);
}

// The generator: s = s * 134775813 + 1 (mod 2^32), value s / 2^32.
TEST(Routines, RandomSequence) {
    // The generator state is shared by the whole program, so each test of the sequence sets it
    // first. From 0 the first draw gives s = 1 and the value 1 / 2^32, about 2.33e-10. The second
    // gives s = 134775814 and the value 0.03138.
    SetRandomState(0);
    TStep step({});
    RoutineOf("random")(&step.Rec);
    EXPECT_EQ(Bits(step.Rec.Value), Bits(2.3283064365386963e-10));
    RoutineOf("random")(&step.Rec);
    EXPECT_EQ(Bits(step.Rec.Value), Bits(0.031379939522594213));
    EXPECT_EQ(RandomState(), 134775814u);
}

// The generator state after a number of draws from 0.
uint32_t StateAfter(int draws) {
    // The unsigned 32-bit type does the reduction modulo 2^32 by wrapping. One draw gives 1 and
    // two give 134775814, the state RandomSequence ends with.
    uint32_t state = 0;
    for (int i = 0; i < draws; ++i)
        state = state * 134775813u + 1u;
    return state;
}

// randg draws pairs from the same sequence; with deviation 0 it gives the mean.
TEST(Routines, RandGConsumesPairs) {
    SetRandomState(0);
    // A local copy of the generator. It is not reset between runs, so it starts each run at the
    // state where the previous randg call stopped.
    uint32_t state = 0;
    for (int run = 0; run < 200; ++run) {
        TStep step({5, 0});
        RoutineOf("randg")(&step.Rec);
        // With deviation 0 the random part is multiplied away and the mean must come out exactly,
        // whatever was drawn.
        EXPECT_EQ(step.Rec.Value, 5.0);
        int draws = 0;
        // Counts the draws of the last call by stepping the copy until it meets the real state. If
        // randg drew nothing, the loop does not run and the check for at least 2 fails.
        while (state != RandomState()) {
            state = state * 134775813u + 1u;
            ++draws;
            // Ends the test if randg left the expected sequence; otherwise the search could go on
            // for billions of steps before the states met by chance.
            ASSERT_LE(draws, 1000);
        }
        EXPECT_GE(draws, 2);
        // The number of draws varies because pairs can be rejected, but an odd count would mean
        // that half a pair was used or kept back.
        EXPECT_EQ(draws % 2, 0);
    }

    // From state 0 the first pair is rejected; the second gives mean 10, deviation 2:
    SetRandomState(0);
    // The result is 10 + 2 * 0.398435..., so mean and deviation are applied as an offset and a
    // factor.
    TStep first({10, 2});
    RoutineOf("randg")(&first.Rec);
    EXPECT_EQ(Bits(first.Rec.Value), Bits(10.796870498428818));
    // One rejected and one accepted pair make four draws, which shows that no further value was
    // consumed.
    EXPECT_EQ(RandomState(), StateAfter(4));
}

} // namespace
