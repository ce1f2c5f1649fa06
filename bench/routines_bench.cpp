// The cost of one step of each numeric routine, side by side with the plain
// long double expression it computes (the floor): BM_Routine/Add against
// BM_Native/Add. The routine is called through its code pointer, as a compiled
// list calls it; the floor reads the same doubles and stores one double.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

using Ext = long double;
using TArgs = std::array<double, 3>;

// Runs a routine on a prepared step.
void RunRoutine(benchmark::State &state, TExprFunc routine, TArgs args) {
    TArgs slots = args;
    TExpressionRec rec;
    for (std::size_t i = 0; i < slots.size(); ++i)
        rec.ArgPtrs[i] = &slots[i];
    benchmark::DoNotOptimize(routine);
    for (auto _ : state) {
        routine(&rec);
        benchmark::DoNotOptimize(rec.Value);
    }
}

// Runs the inlined expression on the same doubles; the values are reloaded each time.
template <class F> void RunNative(benchmark::State &state, F compute, TArgs args) {
    TArgs slots = args;
    for (auto _ : state) {
        benchmark::DoNotOptimize(slots);
        double result = static_cast<double>(compute(slots));
        benchmark::DoNotOptimize(result);
    }
}

template <class F> void Pair(const char *name, TExprFunc routine, TArgs args, F compute) {
    benchmark::RegisterBenchmark(
        (std::string("BM_Routine/") + name).c_str(),
        [routine, args](benchmark::State &s) { RunRoutine(s, routine, args); });
    benchmark::RegisterBenchmark(
        (std::string("BM_Native/") + name).c_str(),
        [compute, args](benchmark::State &s) { RunNative(s, compute, args); });
}

int64_t Nearest(Ext v) {
    return static_cast<int64_t>(std::rint(v));
}

Ext SquaringPower(Ext x, int32_t n) {
    uint32_t bits = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    Ext r = 1;
    for (Ext p = x; bits != 0; bits >>= 1, p *= p)
        if ((bits & 1u) != 0)
            r *= p;
    return n < 0 ? 1 / r : r;
}

uint32_t NativeState = 0;
Ext NativeRandom() {
    NativeState = NativeState * 134775813u + 1u;
    return NativeState * 0x1p-32L;
}

Ext NativeRandG(Ext mean, Ext deviation) {
    Ext u = 0;
    Ext s = 0;
    do {
        u = 2 * NativeRandom() - 1;
        const Ext v = 2 * NativeRandom() - 1;
        s = u * u + v * v;
    } while (s >= 1);
    return u * std::sqrt(-2 * std::log(s) / s) * deviation + mean;
}

constexpr Ext Eps = 0x1.4484BFEEBC29F862p-100L; // 1e-30

#define X Ext(a[0])
#define Y Ext(a[1])
#define Z Ext(a[2])
#define NATIVE(expr) []([[maybe_unused]] TArgs &a) -> Ext { return (expr); }

const bool Registered = [] {
    namespace R = Routines;
    Pair("Add", R::Add, {1.5, 2.25}, NATIVE(X + Y));
    Pair("Subtract", R::Subtract, {1.5, 2.25}, NATIVE(X - Y));
    Pair("Multiply", R::Multiply, {1.5, 2.25}, NATIVE(X * Y));
    Pair("Divide", R::Divide, {1.5, 2.25}, NATIVE(X / Y));
    Pair("Negate", R::Negate, {1.5}, NATIVE(-X));
    Pair("UnaryPlus", R::UnaryPlus, {1.5}, NATIVE(X));
    Pair("Percent", R::Percent, {50}, NATIVE(X * 0.01L));
    Pair("Sqr", R::Sqr, {1.5}, NATIVE(X * X));
    Pair("Sqrt", R::Sqrt, {2}, NATIVE(std::sqrt(X)));
    Pair("Abs", R::Abs, {-1.5}, NATIVE(std::fabs(X)));
    Pair("DegToRad", R::DegToRad, {180}, NATIVE(X * 0.0174532925199432957692L));
    Pair("RadToDeg", R::RadToDeg, {1}, NATIVE(X * 57.2957795130823208768L));
    Pair("Power", R::Power, {2.5, 0.3}, NATIVE(std::pow(X, Y)));
    Pair("PowerInt", R::Power, {1.0001, 37}, NATIVE(SquaringPower(X, static_cast<int32_t>(Y))));
    Pair("IntPower", R::IntPower, {1.0001, 37},
         NATIVE(SquaringPower(X, static_cast<int32_t>(Nearest(Y)))));
    Pair("Factorial", R::Factorial, {20}, NATIVE([](int64_t n) {
             Ext p = 1;
             for (int64_t k = 2; k <= n; ++k)
                 p *= k;
             return p;
         }(Nearest(X))));
    Pair("IntDiv", R::IntDiv, {17, 5}, NATIVE(Ext(Nearest(X) / Nearest(Y))));
    Pair("IntMod", R::IntMod, {17, 5}, NATIVE(Ext(Nearest(X) % Nearest(Y))));
    Pair("And", R::And, {5, 3}, NATIVE(Ext(Nearest(X) & Nearest(Y))));
    Pair("Or", R::Or, {5, 3}, NATIVE(Ext(Nearest(X) | Nearest(Y))));
    Pair("Xor", R::Xor, {5, 3}, NATIVE(Ext(Nearest(X) ^ Nearest(Y))));
    Pair("Not", R::Not, {2}, NATIVE(Ext(static_cast<uint8_t>(Nearest(X)) ^ 1u)));
    Pair("If", R::If, {1, 2, 3}, NATIVE(static_cast<uint8_t>(Nearest(X)) != 0 ? Y : Z));
    Pair("Greater", R::Greater, {1.5, 2.25}, NATIVE(X > Y ? 1 : 0));
    Pair("Less", R::Less, {1.5, 2.25}, NATIVE(X < Y ? 1 : 0));
    Pair("GreaterEqual", R::GreaterEqual, {1.5, 2.25}, NATIVE(X + Eps >= Y ? 1 : 0));
    Pair("LessEqual", R::LessEqual, {1.5, 2.25}, NATIVE(Y + Eps >= X ? 1 : 0));
    Pair("Equal", R::Equal, {1.5, 2.25}, NATIVE(Eps > std::fabs(X - Y) ? 1 : 0));
    Pair("NotEqual", R::NotEqual, {1.5, 2.25}, NATIVE(std::fabs(X - Y) > Eps ? 1 : 0));
    Pair("Max", R::Max, {1.5, 2.25}, NATIVE(X >= Y ? X : Y));
    Pair("Min", R::Min, {1.5, 2.25}, NATIVE(X <= Y ? X : Y));
    Pair("Assign", R::Assign, {1.5, 2.25}, NATIVE(a[0] = a[1]));
    Pair("Increment", R::Increment, {1.5}, NATIVE(a[0] = static_cast<double>(X + 1)));
    Pair("Decrement", R::Decrement, {1.5}, NATIVE(a[0] = static_cast<double>(X - 1)));
    Pair("Random", R::Random, {}, NATIVE(NativeRandom()));
    Pair("RandG", R::RandG, {0, 1}, NATIVE(NativeRandG(X, Y)));
    Pair("Exp", R::Exp, {1.5}, NATIVE(std::exp(X)));
    Pair("Ln", R::Ln, {1.5}, NATIVE(std::log(X)));
    Pair("Log10", R::Log10, {1.5}, NATIVE(std::log10(X)));
    Pair("LogN", R::LogN, {2, 8}, NATIVE(std::log2(Y) / std::log2(X)));
    Pair("Round", R::Round, {2.5}, NATIVE(Ext(Nearest(X))));
    Pair("Trunc", R::Trunc, {2.5}, NATIVE(Ext(static_cast<int64_t>(std::trunc(X)))));
    Pair("Sin", R::Sin, {1.5}, NATIVE(std::sin(X)));
    Pair("Cos", R::Cos, {1.5}, NATIVE(std::cos(X)));
    Pair("Tan", R::Tan, {1.5}, NATIVE(std::tan(X)));
    Pair("ArcSin", R::ArcSin, {0.5}, NATIVE(std::asin(X)));
    Pair("ArcCos", R::ArcCos, {0.5}, NATIVE(std::acos(X)));
    Pair("ArcTan2", R::ArcTan2, {1, 2}, NATIVE(std::atan2(X, Y)));
    Pair("ArcTan", R::ArcTan, {0.5}, NATIVE(std::atan(X)));
    Pair("Sinh", R::Sinh, {1.5}, NATIVE(std::sinh(X)));
    Pair("Cosh", R::Cosh, {1.5}, NATIVE(std::cosh(X)));
    Pair("Tanh", R::Tanh, {1.5}, NATIVE(std::tanh(X)));
    Pair("ArcSinh", R::ArcSinh, {1.5}, NATIVE(std::asinh(X)));
    Pair("ArcCosh", R::ArcCosh, {1.5}, NATIVE(std::acosh(X)));
    Pair("ArcTanh", R::ArcTanh, {0.5}, NATIVE(std::atanh(X)));
    return true;
}();

} // namespace

#undef NATIVE
#undef Z
#undef Y
#undef X
