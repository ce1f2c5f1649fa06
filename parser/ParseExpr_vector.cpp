// The vector kernels of the built-in words: which words have one, the rows each
// leaves to its scalar computation, and the choice of instruction set. Also the
// SSE2 computations, which every x86-64 processor runs; the wider sets' are in
// ParseExpr_vector_avx2.cpp and ParseExpr_vector_avx512.cpp.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include <emmintrin.h>
#include <sleef.h>

#include "parser/ParseExpr_vector.h"
#include "parser/ParseExpr_vector_lanes.h"

namespace exprparser {

namespace {

struct TSse2 {
    using V = __m128d;
    static constexpr std::size_t Width = 2;
    static V Load(const double *p) { return _mm_loadu_pd(p); }
    static void Store(double *p, V v) { _mm_storeu_pd(p, v); }
    static V Splat(double x) { return _mm_set1_pd(x); }
    static V Sqrt(V v) { return _mm_sqrt_pd(v); }
};

#define EXPRPARSER_SLEEF(name) Sleef_cinz_##name##d2_u10sse2

} // namespace

const TVectorComputations Sse2Computations = EXPRPARSER_VECTOR_COMPUTATIONS(TSse2);

namespace {

// --- The rows a word leaves to its scalar computation ------------------------------
// Besides a NaN or an infinity among the operands and a value that is not a
// normal number: the operands for which the scalar computation faults or takes
// another way.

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
    return x == 0 || std::fabs(x) >= 1;
}
// x^y: a zero exponent, a base not above 0 and a whole exponent of int range each
// take a way of their own; the rest is pow.
bool NotRealPower(double x, double y) {
    return y == 0 || x <= 0 || (std::trunc(y) == y && std::fabs(y) <= 2147483647.0);
}

struct TVectorWord {
    std::string_view Name;
    TVectorFunction Function;
    std::size_t Count; // operands
    bool (*Outside)(double x, double y);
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
    {"^", TVectorFunction::Pow, 2, &NotRealPower},
    {"power", TVectorFunction::Pow, 2, &NotRealPower},
    {"pow", TVectorFunction::Pow, 2, &NotRealPower},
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
};
constexpr std::size_t VectorWordCount = std::size(VectorWords);

// Row i of an operand.
double RowOf(const TVectorOperand &operand, std::size_t i) {
    return operand.Values[operand.Single ? 0 : i];
}

// Marks the rows whose operands the word's scalar computation takes.
template <std::size_t Count, bool (*Outside)(double, double)>
void MarkOperands(const TVectorOperand *args, std::size_t n, unsigned char *scalar) {
    const TVectorOperand &x = args[0];
    const TVectorOperand &y = args[Count - 1];
    for (std::size_t i = 0; i < n; ++i) {
        const double a = RowOf(x, i);
        const double b = RowOf(y, i);
        scalar[i] = !std::isfinite(a) || !std::isfinite(b) || Outside(a, b);
    }
}

// Marks the rows whose value is not a normal number: a NaN or an infinity, and
// also a zero or a subnormal, which SLEEF may round differently or give without
// its sign (tan and arcsinh of -2^-1074 give +0).
void MarkValues(const double *out, std::size_t n, unsigned char *scalar) {
    constexpr double smallest = std::numeric_limits<double>::min();
    constexpr double largest = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < n; ++i) {
        const double magnitude = std::fabs(out[i]);
        scalar[i] |= static_cast<unsigned char>(!(magnitude >= smallest && magnitude <= largest));
    }
}

const TVectorComputations &ComputationsOf(TVectorIsa isa) {
    switch (isa) {
    case TVectorIsa::Avx512f:
        return Avx512fComputations;
    case TVectorIsa::Avx2:
        return Avx2Computations;
    case TVectorIsa::Sse2:
        break;
    }
    return Sse2Computations;
}

// The kernel of word Word for instruction set Isa. The operands are marked before
// the computation, which may overwrite them.
template <std::size_t Word, TVectorIsa Isa>
void Kernel(const TVectorOperand *args, double *out, std::size_t n, unsigned char *scalar) {
    constexpr TVectorWord word = VectorWords[Word];
    MarkOperands<word.Count, word.Outside>(args, n, scalar);
    ComputationsOf(Isa)[static_cast<std::size_t>(word.Function)](args, out, n);
    MarkValues(out, n, scalar);
}

using TKernels = std::array<TVectorKernel, VectorWordCount>;

template <TVectorIsa Isa, std::size_t... Word>
constexpr TKernels KernelsOf(std::index_sequence<Word...>) {
    return {&Kernel<Word, Isa>...};
}

// The kernels of every word, a row per instruction set in TVectorIsa order.
constexpr std::array<TKernels, 3> Kernels = {
    KernelsOf<TVectorIsa::Sse2>(std::make_index_sequence<VectorWordCount>()),
    KernelsOf<TVectorIsa::Avx2>(std::make_index_sequence<VectorWordCount>()),
    KernelsOf<TVectorIsa::Avx512f>(std::make_index_sequence<VectorWordCount>()),
};

// --- The instruction set ----------------------------------------------------------

// The widest set whose every instruction the kernels of that set may use is
// there (the compiler's checks include the system's support for the registers).
TVectorIsa DetectIsa() {
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2 && __builtin_cpu_supports("avx512f"))
        return TVectorIsa::Avx512f;
    return avx2 ? TVectorIsa::Avx2 : TVectorIsa::Sse2;
}

// The highest set UseVectorIsa allows; the processor's may be lower.
std::atomic<TVectorIsa> AllowedIsa{TVectorIsa::Avx512f};

} // namespace

TVectorIsa ProcessorVectorIsa() {
    static const TVectorIsa isa = DetectIsa();
    return isa;
}

TVectorIsa VectorIsa() {
    return std::min(AllowedIsa.load(std::memory_order_relaxed), ProcessorVectorIsa());
}

TVectorIsa UseVectorIsa(TVectorIsa isa) {
    AllowedIsa.store(isa, std::memory_order_relaxed);
    return VectorIsa();
}

std::string_view VectorIsaName(TVectorIsa isa) {
    constexpr std::string_view names[] = {"sse2", "avx2", "avx512f"};
    return names[static_cast<std::size_t>(isa)];
}

TVectorKernel VectorKernel(std::string_view builtinName, TVectorIsa isa) {
    if (isa > ProcessorVectorIsa())
        return nullptr;
    for (std::size_t word = 0; word < VectorWordCount; ++word)
        if (VectorWords[word].Name == builtinName)
            return Kernels[static_cast<std::size_t>(isa)][word];
    return nullptr;
}

TVectorKernel VectorKernel(std::string_view builtinName) {
    return VectorKernel(builtinName, VectorIsa());
}

} // namespace exprparser
