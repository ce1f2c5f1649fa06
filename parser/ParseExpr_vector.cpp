// The vector kernels of the built-in words: the choice of instruction set, and
// the SSE2 kernels, which every x86-64 processor runs; the wider sets' are in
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
    static V Abs(V v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
    static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm_div_pd(a, b); }
};

#define EXPRPARSER_SLEEF(name) Sleef_cinz_##name##d2_u10sse2

} // namespace

EXPRPARSER_VECTOR_KERNELS(TSse2, Sse2Kernels)

namespace {

// The kernels of every word, a row per instruction set in TVectorIsa order.
const TVectorKernels &KernelsFor(TVectorIsa isa) {
    switch (isa) {
    case TVectorIsa::Avx512f:
        return Avx512fKernels;
    case TVectorIsa::Avx2:
        return Avx2Kernels;
    case TVectorIsa::Sse2:
        break;
    }
    return Sse2Kernels;
}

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
            return KernelsFor(isa)[word];
    return nullptr;
}

TVectorKernel VectorKernel(std::string_view builtinName) {
    return VectorKernel(builtinName, VectorIsa());
}

} // namespace exprparser
