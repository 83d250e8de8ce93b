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

// NormalOfSum four at a time in double arithmetic with the same bits; NormalOfSum itself for the
// four where a sum lies far below k/2 (about one sum of one draw in 2000, almost never else).
// - s - k/2 is exact in the extended format where s >= k/2 / 2^10 (the difference, a multiple of
//   s's ulp, is then below 2^64 of them), so that its stored value is the double difference c.
// - Let p be the double product root c, e = root c - p its error (exact by the fused
//   multiply-add; |root c| >= root ulp(s) > 2^-80, so nothing underflows), and q = ulp(p). The
//   extended product x rounds once more when it is stored, and store(x) differs from p only where
//   x is a midpoint of two doubles (rounding to the extended grid, which holds every such
//   midpoint, moves root c past none). Unless p is a power of 2 (or 0), root c lies in p's
//   binade, the extended grid there is q / 2^11, and x = p + e rounded to that grid: a midpoint
//   exactly where |e| >= (1/2 - 2^-12) q (|e| <= q / 2, and a tie of e at 2^10 - 1/2 grid steps
//   goes to the even 2^10). The midpoint then rounds to even: to p where p's last bit is 0, else
//   to p's neighbour towards root c, which p + 2e rounds to (|2e| is within q / 2^11 of q; p + q
//   may be the next power of 2, p - q is in p's binade).
// - Where p is a power of 2 (last bit 0), x rounds to p whichever side of it root c lies: on the
//   side below, the doubles' midpoint next to p is p - q / 4, which ties to p as well.
__attribute__((target("avx2,fma"))) void NormalsOfSumsAvx2(const double* s, size_t count, int32_t k,
                                                           double root, double* out) {
    const double half = k * 0.5;
    const __m256d h = _mm256_set1_pd(half);
    const __m256d least = _mm256_set1_pd(half / 1024);
    const __m256d r = _mm256_set1_pd(root);
    const __m256i exponent = _mm256_set1_epi64x(0x7FF0000000000000);
    const __m256d two = _mm256_set1_pd(2.0);
    // (1/2 - 2^-12) q of a p in the binade of 2^E is 2^E times this.
    const __m256d midpoint = _mm256_set1_pd((0.5 - 0x1p-12) * 0x1p-52);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d x = _mm256_loadu_pd(s + i);
        if (_mm256_movemask_pd(_mm256_cmp_pd(x, least, _CMP_LT_OQ)) != 0) {
            for (size_t j = i; j < i + 4; ++j) out[j] = NormalOfSum(s[j], k, root);
            continue;
        }
        const __m256d c = _mm256_sub_pd(x, h);
        const __m256d p = _mm256_mul_pd(r, c);
        const __m256d e = _mm256_fmsub_pd(r, c, p);
        const __m256i bits = _mm256_castpd_si256(p);
        const __m256d pow2 = _mm256_castsi256_pd(_mm256_and_si256(bits, exponent));
        const __m256d tie =
            _mm256_cmp_pd(_mm256_and_pd(e, magnitude), _mm256_mul_pd(pow2, midpoint), _CMP_GE_OQ);
        // p + 2e where p is odd, its last bit moved to the sign bit that the blend reads.
        const __m256d odd_tie =
            _mm256_and_pd(_mm256_castsi256_pd(_mm256_slli_epi64(bits, 63)), tie);
        _mm256_storeu_pd(out + i, _mm256_blendv_pd(p, _mm256_fmadd_pd(e, two, p), odd_tie));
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
