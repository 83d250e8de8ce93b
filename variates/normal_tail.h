#pragma once
// The normal tail of a running sum s of k uniform draws, store(root * store(s - k / 2)) in
// extended arithmetic with root = sqrt(store(12 / k)): one at a time, and four at a time in double
// arithmetic with the same bits for the AVX2 kernels, which apply it to stored sums
// (normal_tail.cpp) and to the sums of terms of one or two draws as they are made
// (sum_kernels.cpp). Included only inside variates/.
#include <cstdint>

#include "numeric/fpu.h"
#include "variates/kernels.h"
#if KV_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace kv {

namespace fast {

namespace kernels {

inline double NormalOfSum(double s, int32_t k, double root) {
    const double c = store(ext{s} - static_cast<ext>(k) * 0.5_ext);
    return store(ext{root} * c);
}

#if KV_AVX2_KERNELS
// NormalOfSum four at a time (the call operator) in double arithmetic with the same bits;
// NormalOfSum itself for the four where a sum lies far below k/2 (about one sum of one draw in
// 2000, almost never else).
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
struct NormalTails {
    __m256d h, least, r, exponent, two, midpoint, magnitude;
    int32_t k;
    double root;

    __attribute__((target("avx2,fma"))) static NormalTails Of(int32_t k, double root) {
        const double half = k * 0.5;
        return {_mm256_set1_pd(half), _mm256_set1_pd(half / 1024), _mm256_set1_pd(root),
                _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000)), _mm256_set1_pd(2.0),
                // (1/2 - 2^-12) q of a p in the binade of 2^E is 2^E times this.
                _mm256_set1_pd((0.5 - 0x1p-12) * 0x1p-52),
                _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF)), k, root};
    }

    double operator()(double s) const { return NormalOfSum(s, k, root); }

    // The tails of the four sums x into out[0 .. 3].
    __attribute__((target("avx2,fma"), always_inline)) void operator()(__m256d x,
                                                                       double* out) const {
        if (_mm256_movemask_pd(_mm256_cmp_pd(x, least, _CMP_LT_OQ)) != 0) {
            alignas(32) double s[4];
            _mm256_store_pd(s, x);
            for (int j = 0; j < 4; ++j) out[j] = NormalOfSum(s[j], k, root);
            return;
        }
        const __m256d c = _mm256_sub_pd(x, h);
        const __m256d p = _mm256_mul_pd(r, c);
        const __m256d e = _mm256_fmsub_pd(r, c, p);
        const __m256d pow2 = _mm256_and_pd(p, exponent);
        const __m256d tie =
            _mm256_cmp_pd(_mm256_and_pd(e, magnitude), _mm256_mul_pd(pow2, midpoint), _CMP_GE_OQ);
        // p + 2e where p is odd, its last bit moved to the sign bit that the blend reads.
        const __m256d odd = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(p), 63));
        _mm256_storeu_pd(out,
                         _mm256_blendv_pd(p, _mm256_fmadd_pd(e, two, p), _mm256_and_pd(odd, tie)));
    }
};
#endif  // KV_AVX2_KERNELS

}  // namespace kernels

}  // namespace fast

}  // namespace kv
