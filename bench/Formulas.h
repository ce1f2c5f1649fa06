// The formulas the benchmarks share, each with its hand-written forms: native
// double, and the floor of our design (the same operations in long double, each
// result rounded to the double a step stores); and the inputs they run over.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Ext = long double;

constexpr std::size_t InputCount = 1024;
// Inputs in [-10, 10], spread so that no two neighbours are alike.
const std::array<double, InputCount> &Inputs() {
    static const std::array<double, InputCount> inputs = [] {
        std::array<double, InputCount> xs{};
        for (std::size_t i = 0; i < InputCount; ++i)
            xs[i] = -10.0 + 20.0 * static_cast<double>((i * 389) % InputCount) / InputCount;
        return xs;
    }();
    return inputs;
}

// Evaluate of the parser's current formula once per iteration, with x taking
// the inputs in turn.
template <class Parser> void EvaluateOverInputs(benchmark::State &state, Parser &parser) {
    double &x = parser.Variable("x")->Value;
    const auto &xs = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        x = xs[i++ % InputCount];
        benchmark::DoNotOptimize(parser.Evaluate());
    }
}

// Rounds an extended result to the double a step stores.
double Step(Ext v) {
    return static_cast<double>(v);
}

// A constant the optimiser cannot see through.
double Hidden(double v) {
    benchmark::DoNotOptimize(v);
    return v;
}

std::string SumOfX(int terms) {
    std::string text = "x";
    for (int i = 1; i < terms; ++i)
        text += "+x";
    return text;
}

// The hand-written forms of each formula: native double, then the floor.
// Constants are hidden too, so that the constant formulas are computed at all.
double NativeConstPower(double) {
    return std::sin(Hidden(std::numbers::pi) / Hidden(2)) + std::pow(Hidden(2), Hidden(10));
}
double FloorConstPower(double) {
    const Ext half = Step(Ext{Hidden(std::numbers::pi)} / Hidden(2));
    return Step(Ext{Step(std::sin(half))} + Step(std::pow(Ext{Hidden(2)}, Ext{Hidden(10)})));
}
double NativeConstSmall(double) {
    return Hidden(1) + Hidden(2) * Hidden(3);
}
double FloorConstSmall(double) {
    return Step(Ext{Hidden(1)} + Step(Ext{Hidden(2)} * Hidden(3)));
}
double NativeConstBrackets(double) {
    return ((Hidden(1) + Hidden(2)) * (Hidden(3) + Hidden(4))) / (Hidden(5) - Hidden(6));
}
double FloorConstBrackets(double) {
    const double a = Step(Ext{Hidden(1)} + Hidden(2));
    const double b = Step(Ext{Hidden(3)} + Hidden(4));
    const double c = Step(Ext{Hidden(5)} - Hidden(6));
    return Step(Ext{Step(Ext{a} * b)} / c);
}
double NativePolynomial(double x) {
    return x * x + 2 * x + 1;
}
double FloorPolynomial(double x) {
    const double square = Step(Ext{x} * x);
    const double twice = Step(Ext{2} * x);
    return Step(Ext{Step(Ext{square} + twice)} + 1);
}
double NativeTrig(double x) {
    return std::sin(x) * std::cos(x) + std::sqrt(std::abs(x));
}
double FloorTrig(double x) {
    const double s = Step(std::sin(Ext{x}));
    const double c = Step(std::cos(Ext{Hidden(x)})); // a step of its own, not fused with sin
    const double root = Step(std::sqrt(Ext{Step(std::fabs(Ext{x}))}));
    return Step(Ext{Step(Ext{s} * c)} + root);
}
double NativeRational(double x) {
    return (x + 1) * (x - 1) / (x * x + 1);
}
double FloorRational(double x) {
    const double above = Step(Ext{x} + 1);
    const double below = Step(Ext{x} - 1);
    const double denominator = Step(Ext{Step(Ext{x} * x)} + 1);
    return Step(Ext{Step(Ext{above} * below)} / denominator);
}
double NativeSum(double x) {
    double sum = x;
    for (int i = 1; i < 100; ++i)
        sum += x;
    return sum;
}
double FloorSum(double x) {
    double sum = x;
    for (int i = 1; i < 100; ++i)
        sum = Step(Ext{sum} + x);
    return sum;
}

// The native and floor forms are template arguments so that each loop inlines its formula.
template <double (*Compute)(double)> void RunNative(benchmark::State &state) {
    const auto &xs = Inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        double x = xs[i++ % InputCount];
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(Compute(x));
    }
    // The compiler may compute spare vector lanes that fault (0/0): the flags
    // they leave are no part of the next benchmark's set-up.
    std::feclearexcept(FE_ALL_EXCEPT);
}

// The floor over all inputs in one go, per InputCount rows, as a bulk run handles them.
template <double (*Compute)(double)> void RunFloorRows(benchmark::State &state) {
    const auto &xs = Inputs();
    std::array<double, InputCount> results{};
    for (auto _ : state) {
        for (std::size_t i = 0; i < InputCount; ++i)
            results[i] = Compute(xs[i]);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(InputCount));
    std::feclearexcept(FE_ALL_EXCEPT);
}

using TNativeRun = void (*)(benchmark::State &);

// One formula: its text, its name in the table and its hand-written runs.
struct TCase {
    std::string Text;
    std::string Label;
    TNativeRun Native;
    TNativeRun Floor;
    TNativeRun FloorRows;
};

const std::vector<TCase> &Cases() {
    static const std::vector<TCase> cases = {
        {"sin(pi/2) + 2^10", "sin(pi/2) + 2^10", RunNative<NativeConstPower>,
         RunNative<FloorConstPower>, RunFloorRows<FloorConstPower>},
        {"1+2*3", "1+2*3", RunNative<NativeConstSmall>, RunNative<FloorConstSmall>,
         RunFloorRows<FloorConstSmall>},
        {"((1+2)*(3+4))/(5-6)", "((1+2)*(3+4))/(5-6)", RunNative<NativeConstBrackets>,
         RunNative<FloorConstBrackets>, RunFloorRows<FloorConstBrackets>},
        {"x*x + 2*x + 1", "x*x + 2*x + 1", RunNative<NativePolynomial>, RunNative<FloorPolynomial>,
         RunFloorRows<FloorPolynomial>},
        {"sin(x)*cos(x) + sqrt(abs(x))", "sin(x)*cos(x) + sqrt(abs(x))", RunNative<NativeTrig>,
         RunNative<FloorTrig>, RunFloorRows<FloorTrig>},
        {"(x+1)*(x-1)/(x*x+1)", "(x+1)*(x-1)/(x*x+1)", RunNative<NativeRational>,
         RunNative<FloorRational>, RunFloorRows<FloorRational>},
        {SumOfX(100), "x+x+...+x (100 terms)", RunNative<NativeSum>, RunNative<FloorSum>,
         RunFloorRows<FloorSum>},
    };
    return cases;
}

} // namespace
