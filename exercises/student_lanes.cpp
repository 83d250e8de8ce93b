// The steps of Student variates in extended arithmetic, each result rounded to double. In the
// portable path each is a chain of dependent x87 additions, the chains of the sums taken in turn.
// The AVX2 path runs the chains in double lanes and proves, step by step, that the double result is
// the extended one; the few steps where it cannot are taken in extended arithmetic.
#include "exercises/student_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "numeric/fpu.h"
#include "variates/philox_simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv {

namespace {

double AddSquare(double q, double y) { return store(ext{q} + ext{y} * y); }

double Ratio(double z, double q, int32_t degrees) {
    const double root = std::sqrt(store(ext{q} / degrees));
    return store(ext{z} / root);
}

void AddSquaresPortable(const double* y, size_t stride, size_t count, size_t w, double* q) {
    for (size_t g = 0; g < w; g += kSquareSums, y += kSquareSums * stride, q += kSquareSums) {
        const size_t n = std::min(kSquareSums, w - g);
        double s[kSquareSums];
        std::copy(q, q + n, s);
        for (size_t i = 0; i < count; ++i)
            for (size_t j = 0; j < n; ++j) s[j] = AddSquare(s[j], y[j * stride + i]);
        std::copy(s, s + n, q);
    }
}

#if defined(__x86_64__)

// One step of four sums s by four terms y: its lanes, and in `left` those it leaves undecided.
// With P = y^2 exactly, hi = fl(P), lo = P - hi (by the fused multiply-add), S = fl(s + hi) and
// e = s + hi - S (Fast2Sum: both are >= 0), the extended step rounds A = s + round64(P) to 64
// bits, a, and a to 53, R; X = s + P = S + e + lo exactly and d = fl(e + lo). Let S >= 2^-400,
// u its ulp and g = u 2^-11 the 64-bit ulp of its binade (below S, where S is a power of 2, the
// ulps are halved); |d| <= u.
// - |A - X| <= g/2 (P is at most S + u/2, below the next binade), |X - (S + d)| <= 2^-53 |d|,
//   and |a - A| <= g/2 inside S's binade, g/4 below a power of 2 S, g above the binade (where
//   d > u/4 only): a lies within delta of S + d, delta <= 1.5 g + 2^-53 |d| and, where |d| < u/4,
//   delta <= g + 2^-53 |d|.
// - Where |d| < u/8, or |d| < u/4 and d > 0 or S is no power of 2, a and S + d (1 +- 2^-8) lie
//   nearer to S than the rounding boundary next to it (u/4 below a power of 2, else u/2): R = S
//   and both round to S.
// - Elsewhere |d| 2^-8 exceeds delta (it is >= 2 g where |d| >= u/4, and >= g > 0.75 g +
//   2^-53 |d| below a power of 2): a lies between S + d (1 - 2^-8) and S + d (1 + 2^-8), and
//   where those two round to the same double, so does a, rounding being monotonic: R is that
//   double.
// Only the steps where they differ (a near a midpoint, about one in 250) and sums below 2^-400
// are left to the extended step; kLarge: every s is >= 2^-400, and so is S >= s.
template <bool kLarge>
__attribute__((target("avx2,fma"), always_inline)) inline __m256d Step(__m256d s, __m256d y,
                                                                       int& left) {
    const __m256d hi = _mm256_mul_pd(y, y);
    const __m256d lo = _mm256_fmsub_pd(y, y, hi);
    const __m256d S = _mm256_add_pd(s, hi);
    const __m256d e = _mm256_sub_pd(_mm256_min_pd(s, hi), _mm256_sub_pd(S, _mm256_max_pd(s, hi)));
    const __m256d d = _mm256_add_pd(e, lo);
    const __m256d up = _mm256_fmadd_pd(d, _mm256_set1_pd(1 + 0x1p-8), S);
    const __m256d down = _mm256_fmadd_pd(d, _mm256_set1_pd(1 - 0x1p-8), S);
    __m256d ok = _mm256_cmp_pd(up, down, _CMP_EQ_OQ);
    if (!kLarge) ok = _mm256_and_pd(ok, _mm256_cmp_pd(S, _mm256_set1_pd(0x1p-400), _CMP_GE_OQ));
    left = _mm256_movemask_pd(ok) ^ 0xF;
    return up;
}

// The lanes of `left` of s + y^2 in extended arithmetic, the others r's.
__attribute__((target("avx2,fma"), noinline, cold)) __m256d Slow(__m256d s, __m256d y, __m256d r,
                                                                 int left) {
    alignas(32) double old[4], ys[4], out[4];
    _mm256_store_pd(old, s);
    _mm256_store_pd(ys, y);
    _mm256_store_pd(out, r);
    for (int l = 0; l < 4; ++l)
        if (left >> l & 1) out[l] = AddSquare(old[l], ys[l]);
    return _mm256_load_pd(out);
}

// s + y^2 stored, lane by lane; the lanes outside `active` (4 bits) are of no account.
template <bool kLarge = false>
__attribute__((target("avx2,fma"), always_inline)) inline __m256d StepOf(__m256d s, __m256d y,
                                                                         int active) {
    int left = 0;
    const __m256d r = Step<kLarge>(s, y, left);
    left &= active;
    return __builtin_expect(left == 0, 1) ? r : Slow(s, y, r, left);
}

// The sums q[j], j < n, n > 4 (V - 1), four in a vector: sum j of the terms y[j * stride + i].
// The lanes past n repeat the last sum (computed and dropped).
template <int V>
__attribute__((target("avx2,fma"))) void AddSquaresLanes(const double* y, size_t stride,
                                                         size_t count, size_t n, double* q) {
    const double* rows[4 * V];
    for (size_t j = 0; j < 4 * V; ++j) rows[j] = y + std::min(j, n - 1) * stride;
    alignas(32) double start[4 * V];
    for (size_t j = 0; j < 4 * V; ++j) start[j] = q[std::min(j, n - 1)];
    __m256d s[V];
    int act[V];
    for (int v = 0; v < V; ++v) {
        s[v] = _mm256_load_pd(start + 4 * v);
        const size_t first = 4 * static_cast<size_t>(v);
        act[v] = n >= first + 4 ? 0xF : (1 << (n - first)) - 1;
    }
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Four terms of four sums a vector, transposed: t[v][k] holds term i + k of each; the
        // steps of the vectors' chains then follow each other.
        __m256d t[V][4];
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            const double* const* r = rows + 4 * v;
            const __m256d a = _mm256_loadu_pd(r[0] + i), b = _mm256_loadu_pd(r[1] + i);
            const __m256d c = _mm256_loadu_pd(r[2] + i), d = _mm256_loadu_pd(r[3] + i);
            const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
            const __m256d cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
            t[v][0] = _mm256_permute2f128_pd(ab0, cd0, 0x20);
            t[v][1] = _mm256_permute2f128_pd(ab1, cd1, 0x20);
            t[v][2] = _mm256_permute2f128_pd(ab0, cd0, 0x31);
            t[v][3] = _mm256_permute2f128_pd(ab1, cd1, 0x31);
        }
        // Past their first steps the sums are large enough to leave out the test of small ones.
        int large = 0xF;
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v)
            large &= _mm256_movemask_pd(_mm256_cmp_pd(s[v], _mm256_set1_pd(0x1p-400), _CMP_GE_OQ));
        if (large == 0xF) {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
#pragma GCC unroll 4
                for (int v = 0; v < V; ++v) s[v] = StepOf<true>(s[v], t[v][k], act[v]);
            continue;
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) s[v] = StepOf(s[v], t[v][k], act[v]);
    }
    for (; i < count; ++i)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            const double* const* r = rows + 4 * v;
            s[v] = StepOf(s[v], _mm256_setr_pd(r[0][i], r[1][i], r[2][i], r[3][i]), act[v]);
        }
    alignas(32) double out[4 * V];
    for (int v = 0; v < V; ++v) _mm256_store_pd(out + 4 * v, s[v]);
    std::copy(out, out + n, q);
}

void AddSquaresAvx2(const double* y, size_t stride, size_t count, size_t w, double* q) {
    for (size_t g = 0; g < w; g += kSquareSums, y += kSquareSums * stride, q += kSquareSums) {
        const size_t n = std::min(kSquareSums, w - g);
        switch ((n + 3) / 4) {
            case 1: AddSquaresLanes<1>(y, stride, count, n, q); break;
            case 2: AddSquaresLanes<2>(y, stride, count, n, q); break;
            case 3: AddSquaresLanes<3>(y, stride, count, n, q); break;
            default: AddSquaresLanes<4>(y, stride, count, n, q); break;
        }
    }
}

// The quotient r = fl(x / b) of a division whose exact value x / b is also to be rounded to 64
// bits and then to 53, and the lanes where that gives r. With rho = x - r b (exact by the fused
// multiply-add, r being the rounded quotient of normal numbers) and U the ulp of r: where
// |rho| / |b| < U (1/2 - 2^-12), x / b lies more than half a 64-bit ulp (U 2^-12) from either
// midpoint next to r, so that rounding it to 64 bits keeps it between them. (Below a power of 2
// r, the midpoint is on the 64-bit grid and ties to r itself.) `limit` is at most
// |b| (1/2 - 2^-12) 2^-52, so that limit times 2^E of r bounds |rho| for that.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d Quotient(__m256d x, __m256d b,
                                                                           __m256d limit,
                                                                           __m256d& ok) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d exponent = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000));
    const __m256d r = _mm256_div_pd(x, b);
    const __m256d rho = _mm256_and_pd(_mm256_fnmadd_pd(r, b, x), magnitude);
    const __m256d binade = _mm256_and_pd(r, exponent);
    ok = _mm256_and_pd(ok,
                       _mm256_and_pd(_mm256_cmp_pd(rho, _mm256_mul_pd(binade, limit), _CMP_LT_OQ),
                                     _mm256_cmp_pd(binade, _mm256_set1_pd(0x1p-400), _CMP_GE_OQ)));
    return r;
}

// StudentRatios four at a time: q / degrees and z / root as Quotient, the square root of the
// double in between as the scalar code takes it; the lanes Quotient leaves (a zero sum or z among
// them) go to Ratio. A zero sum raises in the lanes the flag that Ratio raises again.
__attribute__((target("avx2,fma"))) void StudentRatiosAvx2(const double* z, const double* q,
                                                           size_t w, int32_t degrees, double* out) {
    const __m256d m = _mm256_set1_pd(degrees);
    // Exact: degrees (2^11 - 1) < 2^42.
    const __m256d m_limit = _mm256_set1_pd(degrees * (0.5 - 0x1p-12) * 0x1p-52);
    const __m256d root_limit = _mm256_set1_pd((0.5 - 0x1p-11) * 0x1p-52);
    size_t i = 0;
    for (; i + 4 <= w; i += 4) {
        __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        const __m256d qs = _mm256_loadu_pd(q + i);
        const __m256d root = _mm256_sqrt_pd(Quotient(qs, m, m_limit, ok));
        const __m256d zs = _mm256_loadu_pd(z + i);
        // fl(root (1/2 - 2^-11) 2^-52) <= root (1/2 - 2^-12) 2^-52.
        const __m256d t = Quotient(zs, root, _mm256_mul_pd(root, root_limit), ok);
        _mm256_storeu_pd(out + i, t);
        const int left = _mm256_movemask_pd(ok) ^ 0xF;
        if (__builtin_expect(left != 0, 0))
            for (int l = 0; l < 4; ++l)
                if (left >> l & 1) out[i + l] = Ratio(z[i + l], q[i + l], degrees);
    }
    for (; i < w; ++i) out[i] = Ratio(z[i], q[i], degrees);
}

#endif

}  // namespace

void AddSquares(const double* y, size_t stride, size_t count, size_t w, double* q, bool simd) {
    // Sums of one step overlap out of order from one to the next, and the lanes would not repay
    // their set-up.
    if (count < 2) {
        for (size_t j = 0; j < w; ++j)
            for (size_t i = 0; i < count; ++i) q[j] = AddSquare(q[j], y[j * stride + i]);
        return;
    }
#if defined(__x86_64__)
    if (simd && fast::HasAvx2()) return AddSquaresAvx2(y, stride, count, w, q);
#else
    (void)simd;
#endif
    AddSquaresPortable(y, stride, count, w, q);
}

void StudentRatios(const double* z, const double* q, size_t w, int32_t degrees, double* out,
                   bool simd) {
#if defined(__x86_64__)
    if (simd && fast::HasAvx2()) return StudentRatiosAvx2(z, q, w, degrees, out);
#else
    (void)simd;
#endif
    for (size_t j = 0; j < w; ++j) out[j] = Ratio(z[j], q[j], degrees);
}

}  // namespace kv
