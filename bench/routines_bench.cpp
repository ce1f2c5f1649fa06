// The cost of one step of each numeric routine, side by side with the plain
// long double expression it computes (the floor): BM_Routine/Add against
// BM_Native/Add. The routine is called through its code pointer, as a compiled
// list calls it; the floor reads the same doubles and stores one double.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "../tests/BuiltinRoutine.h"
#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

using Ext = long double;
using TArgs = std::array<double, 3>;

// Runs a routine on a prepared step.
void RunRoutine(benchmark::State &state, TExprFunc routine, TArgs args) {
    // The steps work on a local copy, so a routine that writes through ArgPtrs changes only this
    // run's slots.
    TArgs slots = args;
    TExpressionRec rec;
    // Arguments that Pair's caller leaves out are zero, since the braces fill the rest of the
    // array: {1.5} becomes 1.5, 0, 0. A pointer to each of the three is set, whatever number the
    // routine takes.
    for (std::size_t i = 0; i < slots.size(); ++i)
        rec.ArgPtrs[i] = &slots[i];
    // Hides which function the pointer holds, so that the compiler cannot replace the indirect
    // call with a direct or inlined one.
    benchmark::DoNotOptimize(routine);
    for (auto _ : state) {
        routine(&rec);
        benchmark::DoNotOptimize(rec.Value);
    }
}

// Runs the inlined expression on the same doubles; the values are reloaded each time.
template <class F> void RunNative(benchmark::State &state, F compute, TArgs args) {
    // Declared outside the loop, so what compute writes to a slot is still there in the next
    // iteration.
    TArgs slots = args;
    for (auto _ : state) {
        // Without this the compiler could work out 1.5 + 2.25 once at compile time and the loop
        // would time nothing.
        benchmark::DoNotOptimize(slots);
        double result = static_cast<double>(compute(slots));
        benchmark::DoNotOptimize(result);
    }
}

// Both lambdas capture by value because they run long after Pair has returned, when the benchmarks
// are started.
template <class F> void Pair(const char *name, TExprFunc routine, TArgs args, F compute) {
    benchmark::RegisterBenchmark(
        (std::string("BM_Routine/") + name).c_str(),
        [routine, args](benchmark::State &s) { RunRoutine(s, routine, args); });
    benchmark::RegisterBenchmark(
        (std::string("BM_Native/") + name).c_str(),
        [compute, args](benchmark::State &s) { RunNative(s, compute, args); });
}

// Under the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
// The value must fit in int64_t, or the cast is undefined.
int64_t Nearest(Ext v) {
    return static_cast<int64_t>(std::rint(v));
}

// Multiplies together the squarings of x that the bits of n select: 37 is 100101 in binary, so r
// collects x, x^4 and x^32. An n of 0 gives 1.
Ext SquaringPower(Ext x, int32_t n) {
    // Negating in unsigned arithmetic also works for the lowest int32_t, whose magnitude
    // 2147483648 has no positive int32_t.
    uint32_t bits = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    Ext r = 1;
    for (Ext p = x; bits != 0; bits >>= 1, p *= p)
        if ((bits & 1u) != 0)
            r *= p;
    return n < 0 ? 1 / r : r;
}

// Shared by the native Random and RandG benchmarks, so the sequence runs on from one to the other.
uint32_t NativeState = 0;
Ext NativeRandom() {
    // The unsigned overflow is wanted: it is the reduction modulo 2^32. From 0 the first state is
    // 1, which gives 2^-32; the largest state still gives less than 1.
    NativeState = NativeState * 134775813u + 1u;
    return NativeState * 0x1p-32L;
}

Ext NativeRandG(Ext mean, Ext deviation) {
    Ext u = 0;
    Ext s = 0;
    do {
        // Moves a draw from [0, 1) to [-1, 1), so that (u, v) is a point of a square.
        u = 2 * NativeRandom() - 1;
        const Ext v = 2 * NativeRandom() - 1;
        // Points outside the unit circle are drawn again. An s of 0 would need two draws of 0.5 in
        // a row, but the state 2^31 is followed by 2^31 + 1.
        s = u * u + v * v;
    } while (s >= 1);
    return u * std::sqrt(-2 * std::log(s) / s) * deviation + mean;
}

constexpr Ext Eps = 0x1.4484BFEEBC29F862p-100L; // 1e-30

// X, Y and Z widen the stored doubles first, so the arithmetic is done in long double. They refer
// to the parameter a of NATIVE and work only inside it.
#define X Ext(a[0])
#define Y Ext(a[1])
#define Z Ext(a[2])
// The array is taken by non-const reference because Assign, Increment and Decrement store into it.
// A comma in expr must stand inside parentheses, or the preprocessor splits the argument.
#define NATIVE(expr) []([[maybe_unused]] TArgs &a) -> Ext { return (expr); }

// The initialiser runs the registrations during static initialisation, so RoutineOf has to work
// before main starts.
const bool Registered = [] {
    Pair("Add", RoutineOf("+"), {1.5, 2.25}, NATIVE(X + Y));
    Pair("Subtract", RoutineOf("-"), {1.5, 2.25}, NATIVE(X - Y));
    Pair("Multiply", RoutineOf("*"), {1.5, 2.25}, NATIVE(X * Y));
    Pair("Divide", RoutineOf("/"), {1.5, 2.25}, NATIVE(X / Y));
    Pair("Negate", RoutineOf("-@"), {1.5}, NATIVE(-X));
    Pair("UnaryPlus", RoutineOf("+@"), {1.5}, NATIVE(X));
    Pair("Percent", RoutineOf("%"), {50}, NATIVE(X * 0.01L));
    Pair("Sqr", RoutineOf("sqr"), {1.5}, NATIVE(X * X));
    Pair("Sqrt", RoutineOf("sqrt"), {2}, NATIVE(std::sqrt(X)));
    Pair("Abs", RoutineOf("abs"), {-1.5}, NATIVE(std::fabs(X)));
    Pair("DegToRad", RoutineOf("degtorad"), {180}, NATIVE(X * 0.0174532925199432957692L));
    Pair("RadToDeg", RoutineOf("radtodeg"), {1}, NATIVE(X * 57.2957795130823208768L));
    Pair("Power", RoutineOf("^"), {2.5, 0.3}, NATIVE(std::pow(X, Y)));
    // The same "^" routine as above, now with a whole exponent, so the floor is repeated squaring
    // instead of std::pow.
    Pair("PowerInt", RoutineOf("^"), {1.0001, 37},
         NATIVE(SquaringPower(X, static_cast<int32_t>(Y))));
    Pair("IntPower", RoutineOf("^@"), {1.0001, 37},
         NATIVE(SquaringPower(X, static_cast<int32_t>(Nearest(Y)))));
    // The loop needs statements, so a lambda is called in place. Starting at 2 leaves 1 for 0 and
    // 1.
    Pair("Factorial", RoutineOf("!"), {20}, NATIVE([](int64_t n) {
             Ext p = 1;
             for (int64_t k = 2; k <= n; ++k)
                 p *= k;
             return p;
         }(Nearest(X))));
    Pair("IntDiv", RoutineOf("div"), {17, 5}, NATIVE(Ext(Nearest(X) / Nearest(Y))));
    Pair("IntMod", RoutineOf("mod"), {17, 5}, NATIVE(Ext(Nearest(X) % Nearest(Y))));
    Pair("And", RoutineOf("and"), {5, 3}, NATIVE(Ext(Nearest(X) & Nearest(Y))));
    Pair("Or", RoutineOf("or"), {5, 3}, NATIVE(Ext(Nearest(X) | Nearest(Y))));
    Pair("Xor", RoutineOf("xor"), {5, 3}, NATIVE(Ext(Nearest(X) ^ Nearest(Y))));
    // Only the low byte of the rounded value counts, and its lowest bit is flipped: 2 gives 3.
    Pair("Not", RoutineOf("not"), {2}, NATIVE(Ext(static_cast<uint8_t>(Nearest(X)) ^ 1u)));
    // The condition is also cut to a byte, so 256 would select Z; here 1 selects Y, which is 2.
    Pair("If", RoutineOf("if"), {1, 2, 3}, NATIVE(static_cast<uint8_t>(Nearest(X)) != 0 ? Y : Z));
    Pair("Greater", RoutineOf(">"), {1.5, 2.25}, NATIVE(X > Y ? 1 : 0));
    Pair("Less", RoutineOf("<"), {1.5, 2.25}, NATIVE(X < Y ? 1 : 0));
    Pair("GreaterEqual", RoutineOf(">="), {1.5, 2.25}, NATIVE(X + Eps >= Y ? 1 : 0));
    Pair("LessEqual", RoutineOf("<="), {1.5, 2.25}, NATIVE(Y + Eps >= X ? 1 : 0));
    // This test and the one for "<>" are both strict, so a difference of exactly Eps satisfies
    // neither.
    Pair("Equal", RoutineOf("="), {1.5, 2.25}, NATIVE(Eps > std::fabs(X - Y) ? 1 : 0));
    Pair("NotEqual", RoutineOf("<>"), {1.5, 2.25}, NATIVE(std::fabs(X - Y) > Eps ? 1 : 0));
    Pair("Max", RoutineOf("max"), {1.5, 2.25}, NATIVE(X >= Y ? X : Y));
    Pair("Min", RoutineOf("min"), {1.5, 2.25}, NATIVE(X <= Y ? X : Y));
    Pair("Assign", RoutineOf(":="), {1.5, 2.25}, NATIVE(a[0] = a[1]));
    // The slot keeps the result, so the operand grows from one iteration to the next: 1.5, 2.5,
    // 3.5.
    Pair("Increment", RoutineOf("++"), {1.5}, NATIVE(a[0] = static_cast<double>(X + 1)));
    Pair("Decrement", RoutineOf("--"), {1.5}, NATIVE(a[0] = static_cast<double>(X - 1)));
    Pair("Random", RoutineOf("random"), {}, NATIVE(NativeRandom()));
    Pair("RandG", RoutineOf("randg"), {0, 1}, NATIVE(NativeRandG(X, Y)));
    Pair("Exp", RoutineOf("exp"), {1.5}, NATIVE(std::exp(X)));
    Pair("Ln", RoutineOf("ln"), {1.5}, NATIVE(std::log(X)));
    Pair("Log10", RoutineOf("log10"), {1.5}, NATIVE(std::log10(X)));
    // The first argument is the base: log2(8) / log2(2) is 3.
    Pair("LogN", RoutineOf("logN"), {2, 8}, NATIVE(std::log2(Y) / std::log2(X)));
    Pair("Round", RoutineOf("round"), {2.5}, NATIVE(Ext(Nearest(X))));
    Pair("Trunc", RoutineOf("trunc"), {2.5}, NATIVE(Ext(static_cast<int64_t>(std::trunc(X)))));
    Pair("Sin", RoutineOf("sin"), {1.5}, NATIVE(std::sin(X)));
    Pair("Cos", RoutineOf("cos"), {1.5}, NATIVE(std::cos(X)));
    Pair("Tan", RoutineOf("tan"), {1.5}, NATIVE(std::tan(X)));
    Pair("ArcSin", RoutineOf("arcsin"), {0.5}, NATIVE(std::asin(X)));
    Pair("ArcCos", RoutineOf("arccos"), {0.5}, NATIVE(std::acos(X)));
    // The first argument is the ordinate, although the macro for it is X.
    Pair("ArcTan2", RoutineOf("arctan2"), {1, 2}, NATIVE(std::atan2(X, Y)));
    Pair("ArcTan", RoutineOf("arctan"), {0.5}, NATIVE(std::atan(X)));
    Pair("Sinh", RoutineOf("sinh"), {1.5}, NATIVE(std::sinh(X)));
    Pair("Cosh", RoutineOf("cosh"), {1.5}, NATIVE(std::cosh(X)));
    Pair("Tanh", RoutineOf("tanh"), {1.5}, NATIVE(std::tanh(X)));
    Pair("ArcSinh", RoutineOf("arcsinh"), {1.5}, NATIVE(std::asinh(X)));
    Pair("ArcCosh", RoutineOf("arccosh"), {1.5}, NATIVE(std::acosh(X)));
    Pair("ArcTanh", RoutineOf("arctanh"), {0.5}, NATIVE(std::atanh(X)));
    return true;
}();

} // namespace

#undef NATIVE
#undef Z
#undef Y
#undef X
