// The vector computations for AVX-512F, eight doubles at a time. Compiled with
// -mavx512f; the kernels reach this table only when the processor has it.
#include <immintrin.h>
#include <sleef.h>

#include "parser/ParseExpr_vector_lanes.h"

namespace exprparser {

namespace {

struct TAvx512f {
    using V = __m512d;
    static constexpr std::size_t Width = 8;
    static V Load(const double *p) { return _mm512_loadu_pd(p); }
    static void Store(double *p, V v) { _mm512_storeu_pd(p, v); }
    static V Splat(double x) { return _mm512_set1_pd(x); }
    // All eight lanes; the unmasked form starts from an undefined vector, which gcc
    // warns of as a variable used before it is set.
    static V Sqrt(V v) { return _mm512_maskz_sqrt_pd(0xFF, v); }
    static V Abs(V v) { return _mm512_abs_pd(v); }
    static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm512_div_pd(a, b); }
};

#define EXPRPARSER_SLEEF(name) Sleef_finz_##name##d8_u10avx512f

} // namespace

EXPRPARSER_VECTOR_KERNELS(TAvx512f, Avx512fKernels)

} // namespace exprparser
