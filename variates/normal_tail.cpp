// The normal tails of the sums of uniform draws: store(root * store(s - k / 2)) in extended
// arithmetic for each stored running sum s, and the same four at a time in double arithmetic
// where that gives the same bits. Floating-point work on stored sums, apart from the generator.
#include "numeric/fpu.h"
#include "variates/kernels.h"
#if KV_AVX2_KERNELS
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace kv {

namespace fast {

namespace kernels {

namespace {

// The tail of NormalBySum(k) from its stored running sum; root = sqrt(store(12 / k)).
double NormalOfSum(double s, int32_t k, double root) {
    const double c = store(ext{s} - static_cast<ext>(k) * 0.5_ext);
    return store(ext{root} * c);
}

}  // namespace

void NormalsOfSumsPortable(const double* s, size_t count, int32_t k, double root, double* out) {
    for (size_t i = 0; i < count; ++i) out[i] = NormalOfSum(s[i], k, root);
}

#if KV_AVX2_KERNELS

// NormalOfSum four at a time in double arithmetic, where it gives the same bits; elsewhere (about
// one sum in 500) NormalOfSum itself.
// - s - k/2 is exact in the extended format where s >= k/2 / 2^10 (the difference, a multiple of
//   s's ulp, is then below 2^64 of them), so that its stored value is the double difference.
// - The extended product x = root c rounded to double differs from the double product p only
//   where x rounded to 64 bits is a midpoint of two doubles. Unless p is a power of 2 (or 0),
//   x lies in p's binade, and its distance |e| = |x - p| (exact by the fused multiply-add) from p
//   is then at least (1/2 - 2^-12) ulp(p); anything from (1/2 - 2^-10) ulp(p) up is left to
//   NormalOfSum.
__attribute__((target("avx2,fma"))) void NormalsOfSumsAvx2(const double* s, size_t count, int32_t k,
                                                           double root, double* out) {
    const double half = k * 0.5;
    const __m256d h = _mm256_set1_pd(half);
    const __m256d least = _mm256_set1_pd(half / 1024);
    const __m256d r = _mm256_set1_pd(root);
    const __m256i exponent = _mm256_set1_epi64x(0x7FF0000000000000);
    const __m256i fraction = _mm256_set1_epi64x(0x000FFFFFFFFFFFFF);
    const __m256d near = _mm256_set1_pd(511.0 / 1024 * 0x1p-52);
    const __m256d smallest = _mm256_set1_pd(0x1p-960);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d x = _mm256_loadu_pd(s + i);
        const __m256d c = _mm256_sub_pd(x, h);
        const __m256d p = _mm256_mul_pd(r, c);
        const __m256d e = _mm256_and_pd(_mm256_fmsub_pd(r, c, p), magnitude);
        const __m256i bits = _mm256_castpd_si256(p);
        const __m256d pow2 = _mm256_castsi256_pd(_mm256_and_si256(bits, exponent));
        const __m256d power_of_2 = _mm256_castsi256_pd(
            _mm256_cmpeq_epi64(_mm256_and_si256(bits, fraction), _mm256_setzero_si256()));
        __m256d ok = _mm256_and_pd(_mm256_cmp_pd(x, least, _CMP_GE_OQ),
                                   _mm256_cmp_pd(pow2, smallest, _CMP_GE_OQ));
        ok = _mm256_and_pd(ok, _mm256_cmp_pd(e, _mm256_mul_pd(pow2, near), _CMP_LT_OQ));
        ok = _mm256_andnot_pd(power_of_2, ok);
        if (_mm256_movemask_pd(ok) == 0xF) {
            _mm256_storeu_pd(out + i, p);
            continue;
        }
        for (size_t j = i; j < i + 4; ++j) out[j] = NormalOfSum(s[j], k, root);
    }
    for (; i < count; ++i) out[i] = NormalOfSum(s[i], k, root);
}
#endif  // KV_AVX2_KERNELS

#if defined(__wasm_simd128__)

namespace {

// The high half of x's Veltkamp split: x - SplitHigh(x) and SplitHigh(x) fit in 26 bits each.
double SplitHigh(double x) {
    const double t = x * 134217729.0;  // 2^27 + 1
    return t - (t - x);
}

v128_t SplitHigh(v128_t x) {
    const v128_t t = wasm_f64x2_mul(x, wasm_f64x2_splat(134217729.0));
    return wasm_f64x2_sub(t, wasm_f64x2_sub(t, x));
}

}  // namespace

// NormalsOfSumsAvx2's test two at a time, with no fused multiply-add: the error e = root c - p
// of the double product is Dekker's exact one from the halves of root and c (no product of
// halves underflows where p >= 2^-960, and none of them overflows for the sums of draws).
void NormalsOfSumsSimd128(const double* s, size_t count, int32_t k, double root, double* out) {
    const double half = k * 0.5;
    const double root_hi = SplitHigh(root);
    const v128_t h = wasm_f64x2_splat(half);
    const v128_t least = wasm_f64x2_splat(half / 1024);
    const v128_t r = wasm_f64x2_splat(root);
    const v128_t r_hi = wasm_f64x2_splat(root_hi);
    const v128_t r_lo = wasm_f64x2_splat(root - root_hi);
    const v128_t exponent = wasm_i64x2_splat(0x7FF0000000000000);
    const v128_t fraction = wasm_i64x2_splat(0x000FFFFFFFFFFFFF);
    const v128_t near = wasm_f64x2_splat(511.0 / 1024 * 0x1p-52);
    const v128_t smallest = wasm_f64x2_splat(0x1p-960);
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const v128_t x = wasm_v128_load(s + i);
        const v128_t c = wasm_f64x2_sub(x, h);
        const v128_t p = wasm_f64x2_mul(r, c);
        const v128_t c_hi = SplitHigh(c);
        const v128_t c_lo = wasm_f64x2_sub(c, c_hi);
        v128_t e = wasm_f64x2_sub(wasm_f64x2_mul(r_hi, c_hi), p);
        e = wasm_f64x2_add(e, wasm_f64x2_mul(r_hi, c_lo));
        e = wasm_f64x2_add(e, wasm_f64x2_mul(r_lo, c_hi));
        e = wasm_f64x2_abs(wasm_f64x2_add(e, wasm_f64x2_mul(r_lo, c_lo)));
        const v128_t pow2 = wasm_v128_and(p, exponent);
        const v128_t power_of_2 = wasm_i64x2_eq(wasm_v128_and(p, fraction), wasm_i64x2_splat(0));
        v128_t ok = wasm_v128_and(wasm_f64x2_ge(x, least), wasm_f64x2_ge(pow2, smallest));
        ok = wasm_v128_and(ok, wasm_f64x2_lt(e, wasm_f64x2_mul(pow2, near)));
        ok = wasm_v128_andnot(ok, power_of_2);
        if (wasm_i64x2_all_true(ok)) {
            wasm_v128_store(out + i, p);
            continue;
        }
        for (size_t j = i; j < i + 2; ++j) out[j] = NormalOfSum(s[j], k, root);
    }
    for (; i < count; ++i) out[i] = NormalOfSum(s[i], k, root);
}
#endif  // __wasm_simd128__

}  // namespace kernels

}  // namespace fast

}  // namespace kv
