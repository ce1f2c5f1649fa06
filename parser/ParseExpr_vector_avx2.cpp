// The vector computations for AVX2 with FMA, four doubles at a time. Compiled
// with -mavx2 -mfma; the kernels reach this table only when the processor has both.
#include <immintrin.h>
#include <sleef.h>

#include "parser/ParseExpr_vector_lanes.h"

namespace exprparser {

namespace {

struct TAvx2 {
    using V = __m256d;
    static constexpr std::size_t Width = 4;
    static V Load(const double *p) { return _mm256_loadu_pd(p); }
    static void Store(double *p, V v) { _mm256_storeu_pd(p, v); }
    static V Splat(double x) { return _mm256_set1_pd(x); }
    static V Sqrt(V v) { return _mm256_sqrt_pd(v); }
    static V Abs(V v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm256_div_pd(a, b); }
};

#define EXPRPARSER_SLEEF(name) Sleef_finz_##name##d4_u10avx2

} // namespace

EXPRPARSER_VECTOR_KERNELS(TAvx2, Avx2Kernels)

} // namespace exprparser
