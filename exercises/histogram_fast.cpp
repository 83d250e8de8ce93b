// The parallel variate engine of the samples and the large-sample histogram. Variate v starts
// at its own position of the counter-based stream, so the workers take batches of whole
// variates from a shared counter, and within a batch runs of whole terms go side by side in
// SIMD lanes. What is done in the lanes is the hot loop of every term (generate, reduce to j,
// u = j / 32000, s += u in double); everything from the stored sum on is the scalar
// extended-precision arithmetic of the variates themselves, once per term, in each variate's
// own order.
#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "exercises/histogram.h"
#include "variates/variates.h"

namespace kv {

namespace fast {

namespace {

constexpr uint32_t kM0 = 0xD2511F53u;
constexpr uint32_t kM1 = 0xCD9E8D57u;
constexpr uint32_t kW0 = 0x9E3779B9u;
constexpr uint32_t kW1 = 0xBB67AE85u;
// Block numbers of 64-bit positions.
constexpr uint64_t kBlockMask = (uint64_t{1} << 62) - 1;
// Kernel steps (one block per lane) between two looks at the stop flag.
constexpr uint64_t kPollSteps = 1 << 12;

// The key of each of the ten rounds, each word in the low half of a 64-bit lane.
struct RoundKeys {
    uint64_t k0[10];
    uint64_t k1[10];
};

RoundKeys MakeKeys(uint32_t key0, uint32_t key1 = 0) {
    RoundKeys keys;
    uint32_t a = key0, b = key1;
    for (int r = 0; r < 10; ++r, a += kW0, b += kW1) {
        keys.k0[r] = a;
        keys.k1[r] = b;
    }
    return keys;
}

// j / 32000 rounded once, which is store(j * 3.125e-5L) for every j.
double UniformOfWord(uint32_t w) { return static_cast<double>((w >> 1) % 32000u) / 32000.0; }

void SumUniformsPortable(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                         const Stop& stop) {
    for (size_t i = 0; i < count; ++i) {
        uint64_t p = pos + i * static_cast<uint64_t>(n);
        uint64_t left = static_cast<uint64_t>(n);
        double s = 0.0;
        while (left > 0) {
            const uint64_t block = p >> 2;
            const std::array<uint32_t, 4> w = PhiloxBlock(seed, block);
            for (unsigned q = p & 3; q < 4 && left > 0; ++q, --left, ++p) s += UniformOfWord(w[q]);
            if ((block & (kPollSteps - 1)) == 0 && stop()) return;
        }
        out[i] = s;
    }
}

#define KV_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

// Philox4x32-10 of G x 4 blocks at once: lane l of c[g][w] holds word w of a block in its low
// 32 bits (the high halves carry garbage that no step reads).
template <int G>
KV_AVX2 void PhiloxRounds(__m256i (&c)[G][4], const RoundKeys& keys) {
    const __m256i m0 = _mm256_set1_epi64x(kM0);
    const __m256i m1 = _mm256_set1_epi64x(kM1);
#pragma GCC unroll 10
    for (int r = 0; r < 10; ++r) {
        const __m256i k0 = _mm256_set1_epi64x(static_cast<int64_t>(keys.k0[r]));
        const __m256i k1 = _mm256_set1_epi64x(static_cast<int64_t>(keys.k1[r]));
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const __m256i p0 = _mm256_mul_epu32(c[g][0], m0);
            const __m256i p1 = _mm256_mul_epu32(c[g][2], m1);
            // The key joins the other word while the products are under way.
            c[g][0] = _mm256_xor_si256(_mm256_srli_epi64(p1, 32), _mm256_xor_si256(c[g][1], k0));
            c[g][2] = _mm256_xor_si256(_mm256_srli_epi64(p0, 32), _mm256_xor_si256(c[g][3], k1));
            c[g][1] = p1;
            c[g][3] = p0;
        }
    }
}

// The counter of block numbers b (64-bit lanes): {lo32(b), hi32(b), 0, 0}.
KV_AVX2 void SetCounter(__m256i (&c)[4], __m256i b) {
    c[0] = b;
    c[1] = _mm256_srli_epi64(b, 32);
    c[2] = _mm256_setzero_si256();
    c[3] = _mm256_setzero_si256();
}

// The 31-bit integer of a word, as a double (exact).
KV_AVX2 __m256d IntegerOfWord(__m256i w) {
    // The shifted low half under the exponent of 2^52 is the double 2^52 + x.
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    const __m256i x = _mm256_blend_epi32(_mm256_castpd_si256(two52), _mm256_srli_epi32(w, 1), 0x55);
    return _mm256_sub_pd(_mm256_castsi256_pd(x), two52);
}

// j / 32000 rounded once, for j = x mod 32000, x < 2^31. The double nearest 1/32000 lies above
// it, so x * inv never falls below the integer part of x / 32000, and its error (below 2^-36) is
// far less than the 1/32000 by which a fractional part falls short of 1: the floor is exact.
// The quotient is j * inv corrected once by its exact remainder j - 32000 u0 (the division
// costs more than the three fused steps); that this is j / 32000 rounded once holds for each of
// the 32000 residues, which the tests check one by one, with every multiple of 32000.
KV_AVX2 __m256d UniformOfInteger(__m256d x) {
    const __m256d inv = _mm256_set1_pd(1.0 / 32000);
    const __m256d d = _mm256_set1_pd(32000.0);
    const __m256d q =
        _mm256_round_pd(_mm256_mul_pd(x, inv), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d j = _mm256_fnmadd_pd(q, d, x);
    const __m256d u0 = _mm256_mul_pd(j, inv);
    return _mm256_fmadd_pd(_mm256_fnmadd_pd(u0, d, j), inv, u0);
}

// One kernel step: block b + st of every lane, its four words added to the lane's sum in
// stream order. Masked steps add 0.0 (which leaves a sum of non-negative numbers unchanged)
// for the words outside [lane start, lane start + n).
template <int G, bool kMasked>
KV_AVX2 void Step(const __m256i (&b)[G], const __m256i (&off)[G], __m256d (&s)[G], uint64_t st,
                  __m256i nv, const RoundKeys& keys) {
    __m256i c[G][4];
    const __m256i stv = _mm256_set1_epi64x(static_cast<int64_t>(st));
    const __m256i mask = _mm256_set1_epi64x(static_cast<int64_t>(kBlockMask));
    for (int g = 0; g < G; ++g)
        SetCounter(c[g], _mm256_and_si256(_mm256_add_epi64(b[g], stv), mask));
    PhiloxRounds<G>(c, keys);
#pragma GCC unroll 4
    for (int w = 0; w < 4; ++w) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            __m256d u = UniformOfInteger(IntegerOfWord(c[g][w]));
            if constexpr (kMasked) {
                const __m256i rel =
                    _mm256_sub_epi64(_mm256_set1_epi64x(static_cast<int64_t>(4 * st + w)), off[g]);
                const __m256i valid = _mm256_andnot_si256(
                    _mm256_cmpgt_epi64(_mm256_setzero_si256(), rel), _mm256_cmpgt_epi64(nv, rel));
                u = _mm256_and_pd(u, _mm256_castsi256_pd(valid));
            }
            s[g] = _mm256_add_pd(s[g], u);
        }
    }
}

// What a lane of SumUniformsAvx2Runs holds between words: its running sum, and where its terms
// stand (the same in every lane).
template <int G>
struct RunsState {
    __m256d s[G];
    int32_t left;  // draws of the current term still to add
    int32_t n;
    uint64_t term;  // of the lane's run
    uint64_t T;     // terms of a lane's run
    double* out;    // term t of lane l goes to out[l T + t]
};

// Word w of the step's blocks added to every lane's sum; at a term's end the sums are written
// out and start again from 0.
template <int G>
KV_AVX2 void AddWordOfRuns(const __m256i (&c)[G][4], int w, RunsState<G>& r) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
        r.s[g] = _mm256_add_pd(r.s[g], UniformOfInteger(IntegerOfWord(c[g][w])));
    if (--r.left > 0) return;
    r.left = r.n;
    alignas(32) double sums[4 * G];
    for (int g = 0; g < G; ++g) {
        _mm256_store_pd(sums + 4 * g, r.s[g]);
        r.s[g] = _mm256_setzero_pd();
    }
    for (int l = 0; l < 4 * G; ++l) r.out[static_cast<uint64_t>(l) * r.T + r.term] = sums[l];
    ++r.term;
}

// The blocks b + st of every lane.
template <int G>
KV_AVX2 void BlocksOfStep(__m256i (&c)[G][4], const __m256i (&b)[G], uint64_t st,
                          const RoundKeys& keys) {
    const __m256i stv = _mm256_set1_epi64x(static_cast<int64_t>(st));
    const __m256i mask = _mm256_set1_epi64x(static_cast<int64_t>(kBlockMask));
    for (int g = 0; g < G; ++g)
        SetCounter(c[g], _mm256_and_si256(_mm256_add_epi64(b[g], stv), mask));
    PhiloxRounds<G>(c, keys);
}

// One round of Philox4x32-10 on 8G blocks, one block to a 32-bit lane: c[g][w] holds word w of
// the blocks of lanes 8g .. 8g + 7. The high halves of the products come from two
// multiplications of the even and the odd lanes, the low halves from one.
template <int G>
KV_AVX2 void Round32(__m256i (&c)[G][4], __m256i k0, __m256i k1) {
    const __m256i m0 = _mm256_set1_epi32(static_cast<int>(kM0));
    const __m256i m1 = _mm256_set1_epi32(static_cast<int>(kM1));
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        const __m256i e0 = _mm256_mul_epu32(c[g][0], m0);
        const __m256i o0 = _mm256_mul_epu32(_mm256_srli_epi64(c[g][0], 32), m0);
        const __m256i e1 = _mm256_mul_epu32(c[g][2], m1);
        const __m256i o1 = _mm256_mul_epu32(_mm256_srli_epi64(c[g][2], 32), m1);
        const __m256i hi0 = _mm256_blend_epi32(_mm256_srli_epi64(e0, 32), o0, 0xAA);
        const __m256i hi1 = _mm256_blend_epi32(_mm256_srli_epi64(e1, 32), o1, 0xAA);
        const __m256i lo0 = _mm256_mullo_epi32(c[g][0], m0);
        const __m256i lo1 = _mm256_mullo_epi32(c[g][2], m1);
        c[g][0] = _mm256_xor_si256(hi1, _mm256_xor_si256(c[g][1], k0));
        c[g][2] = _mm256_xor_si256(hi0, _mm256_xor_si256(c[g][3], k1));
        c[g][1] = lo1;
        c[g][3] = lo0;
    }
}

KV_AVX2 __m256i Key32(uint64_t k) {
    return _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(k)));
}

template <int G>
KV_AVX2 void PhiloxRounds32(__m256i (&c)[G][4], const RoundKeys& keys) {
#pragma GCC unroll 10
    for (int r = 0; r < 10; ++r) Round32<G>(c, Key32(keys.k0[r]), Key32(keys.k1[r]));
}

// Where every lane's counter is {lo, h, 0, 0} with the same h, round 1 leaves h ^ key0 in word
// 0 of every lane, so the product that round 2 makes of it is the same in every lane: its high
// half joins round 2's key of word 2, and its low half (word 3 after round 2) round 3's.
struct SameHigh {
    uint32_t w0 = 0;    // word 0 after round 1
    uint32_t k1_2 = 0;  // round 2's key of word 2 with the high half
    uint32_t k1_3 = 0;  // round 3's with the low half
};

SameHigh MakeSameHigh(uint32_t h, const RoundKeys& keys) {
    SameHigh s;
    s.w0 = h ^ static_cast<uint32_t>(keys.k0[0]);
    const uint64_t p = uint64_t{s.w0} * kM0;
    s.k1_2 = static_cast<uint32_t>(p >> 32) ^ static_cast<uint32_t>(keys.k1[1]);
    s.k1_3 = static_cast<uint32_t>(p) ^ static_cast<uint32_t>(keys.k1[2]);
    return s;
}

// PhiloxRounds32 of counters {c[g][0], h, 0, 0} (the other words of c are not read).
template <int G>
KV_AVX2 void PhiloxRounds32SameHigh(__m256i (&c)[G][4], const SameHigh& same,
                                    const RoundKeys& keys) {
    const __m256i m0 = _mm256_set1_epi32(static_cast<int>(kM0));
    const __m256i m1 = _mm256_set1_epi32(static_cast<int>(kM1));
    const __m256i k1_0 = Key32(keys.k1[0]), k0_1 = Key32(keys.k0[1]);
    const __m256i k1_2 = Key32(same.k1_2);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        // Round 1: words 2 and 3 of lo * M0, words 0 and 1 the same in every lane.
        const __m256i lo = c[g][0];
        const __m256i e0 = _mm256_mul_epu32(lo, m0);
        const __m256i o0 = _mm256_mul_epu32(_mm256_srli_epi64(lo, 32), m0);
        const __m256i x =
            _mm256_xor_si256(_mm256_blend_epi32(_mm256_srli_epi64(e0, 32), o0, 0xAA), k1_0);
        const __m256i y = _mm256_mullo_epi32(lo, m0);
        // Round 2 of {w0, 0, x, y}.
        const __m256i e1 = _mm256_mul_epu32(x, m1);
        const __m256i o1 = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), m1);
        c[g][0] = _mm256_xor_si256(_mm256_blend_epi32(_mm256_srli_epi64(e1, 32), o1, 0xAA), k0_1);
        c[g][1] = _mm256_mullo_epi32(x, m1);
        c[g][2] = _mm256_xor_si256(y, k1_2);
        c[g][3] = _mm256_setzero_si256();
    }
    Round32<G>(c, Key32(keys.k0[2]), Key32(same.k1_3));
#pragma GCC unroll 7
    for (int r = 3; r < 10; ++r) Round32<G>(c, Key32(keys.k0[r]), Key32(keys.k1[r]));
}

// What the 8G lanes of SumUniformsAvx2Runs32 hold between words: sums of lanes 8g .. 8g + 3 in
// s[g][0] and of 8g + 4 .. 8g + 7 in s[g][1]; the block numbers of the next step, low and high
// halves; where the terms stand, as in RunsState.
template <int G>
struct Runs32State {
    __m256d s[G][2];
    __m256i lo[G];
    __m256i hi[G];  // unused where every block has the high word of `same`
    SameHigh same;
    int32_t left;
    int32_t n;
    uint64_t term;
    uint64_t T;
    double* out;
};

// The blocks of every lane at this step, then the block numbers moved on by one.
template <int G, bool kSameHigh>
KV_AVX2 void BlocksOfStep32(__m256i (&c)[G][4], Runs32State<G>& r, const RoundKeys& keys) {
    if constexpr (kSameHigh) {
        for (int g = 0; g < G; ++g) {
            c[g][0] = r.lo[g];
            r.lo[g] = _mm256_add_epi32(r.lo[g], _mm256_set1_epi32(1));
        }
        PhiloxRounds32SameHigh<G>(c, r.same, keys);
        return;
    }
    const __m256i high_mask = _mm256_set1_epi32(static_cast<int>(kBlockMask >> 32));
    for (int g = 0; g < G; ++g) {
        c[g][0] = r.lo[g];
        c[g][1] = _mm256_and_si256(r.hi[g], high_mask);
        c[g][2] = _mm256_setzero_si256();
        c[g][3] = _mm256_setzero_si256();
        r.lo[g] = _mm256_add_epi32(r.lo[g], _mm256_set1_epi32(1));
        r.hi[g] = _mm256_sub_epi32(r.hi[g], _mm256_cmpeq_epi32(r.lo[g], _mm256_setzero_si256()));
    }
    PhiloxRounds32<G>(c, keys);
}

template <int G>
KV_AVX2 void AddWordOfRuns32(const __m256i (&c)[G][4], int w, Runs32State<G>& r) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        const __m256i x = _mm256_srli_epi32(c[g][w], 1);
        const __m256d lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(x));
        const __m256d hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1));
        r.s[g][0] = _mm256_add_pd(r.s[g][0], UniformOfInteger(lo));
        r.s[g][1] = _mm256_add_pd(r.s[g][1], UniformOfInteger(hi));
    }
    if (--r.left > 0) return;
    r.left = r.n;
    alignas(32) double sums[8 * G];
    for (int g = 0; g < G; ++g)
        for (int h = 0; h < 2; ++h) {
            _mm256_store_pd(sums + 8 * g + 4 * h, r.s[g][h]);
            r.s[g][h] = _mm256_setzero_pd();
        }
    for (int l = 0; l < 8 * G; ++l) r.out[static_cast<uint64_t>(l) * r.T + r.term] = sums[l];
    ++r.term;
}

#undef KV_AVX2
#define KV_AVX2_FN __attribute__((target("avx2,fma")))

// Groups of 8 lanes of the run kernel.
constexpr int kRunsG = 2;

// The least number of terms of n draws whose draws are a whole number of blocks: a lane run of
// the run kernels holds a multiple of it.
uint64_t RunQuantum(int32_t n) { return n % 2 ? 4 : n % 4 ? 2 : 1; }

// 4G terms side by side, lane l taking term first + l; each lane walks the blocks from the one
// holding its first draw to the one holding its last.
template <int G>
KV_AVX2_FN void SumUniformsAvx2(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                                const Stop& stop) {
    constexpr size_t L = 4 * G;
    const RoundKeys keys = MakeKeys(seed);
    const uint64_t un = static_cast<uint64_t>(n);
    const __m256i nv = _mm256_set1_epi64x(n);
    // Steps 1 .. full - 1 hold only draws of the lane's own term in every lane.
    const uint64_t full = std::max<uint64_t>(1, un / 4);
    for (size_t first = 0; first < count; first += L) {
        alignas(32) uint64_t blk[L];
        alignas(32) uint64_t off[L];
        uint64_t steps = 0;
        for (size_t l = 0; l < L; ++l) {
            const uint64_t p = pos + (first + l) * un;
            blk[l] = p >> 2;
            off[l] = p & 3;
            steps = std::max(steps, ((off[l] + un - 1) >> 2) + 1);
        }
        __m256i b[G], o[G];
        __m256d s[G];
        for (int g = 0; g < G; ++g) {
            b[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(blk + 4 * g));
            o[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(off + 4 * g));
            s[g] = _mm256_setzero_pd();
        }
        Step<G, true>(b, o, s, 0, nv, keys);
        for (uint64_t st = 1; st < full; ++st) {
            Step<G, false>(b, o, s, st, nv, keys);
            if ((st & (kPollSteps - 1)) == 0 && stop()) return;
        }
        for (uint64_t st = full; st < steps; ++st) Step<G, true>(b, o, s, st, nv, keys);
        alignas(32) double sums[L];
        for (int g = 0; g < G; ++g) _mm256_store_pd(sums + 4 * g, s[g]);
        std::copy_n(sums, std::min(L, count - first), out + first);
    }
}

// Words w0 .. w1 - 1 of step st (the first and the last step of the runs).
template <int G>
KV_AVX2_FN void EdgeStepOfRuns(const __m256i (&b)[G], uint64_t st, int w0, int w1,
                               const RoundKeys& keys, RunsState<G>& r) {
    __m256i c[G][4];
    BlocksOfStep<G>(c, b, st, keys);
    for (int w = w0; w < w1; ++w) switch (w) {
            case 0: AddWordOfRuns<G>(c, 0, r); break;
            case 1: AddWordOfRuns<G>(c, 1, r); break;
            case 2: AddWordOfRuns<G>(c, 2, r); break;
            default: AddWordOfRuns<G>(c, 3, r); break;
        }
}

// The same sums with 4G runs of T consecutive terms side by side, lane l taking terms
// l T .. l T + T - 1, where T n is a multiple of 4: every lane's draws start at the same word of
// a block and its terms end at the same words, so no word is masked and no block is generated
// twice. The terms left over go to SumUniformsAvx2.
template <int G>
KV_AVX2_FN void SumUniformsAvx2Runs(uint32_t seed, uint64_t pos, int32_t n, size_t count,
                                    double* out, const Stop& stop) {
    constexpr uint64_t L = 4 * G;
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t q = RunQuantum(n);
    const uint64_t T = count / L / q * q;
    if (T == 0) {
        SumUniformsAvx2<G>(seed, pos, n, count, out, stop);
        return;
    }
    const RoundKeys keys = MakeKeys(seed);
    const uint64_t run = T * un;
    const uint64_t a = pos & 3;
    const uint64_t steps = (a + run + 3) / 4;
    __m256i b[G];
    for (int g = 0; g < G; ++g) {
        alignas(32) uint64_t blk[4];
        for (int j = 0; j < 4; ++j) blk[j] = (pos + (4 * static_cast<uint64_t>(g) + j) * run) >> 2;
        b[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(blk));
    }
    RunsState<G> r;
    for (int g = 0; g < G; ++g) r.s[g] = _mm256_setzero_pd();
    r.left = n;
    r.n = n;
    r.term = 0;
    r.T = T;
    r.out = out;
    const auto last_words = static_cast<int>(a + run - 4 * (steps - 1));
    EdgeStepOfRuns<G>(b, 0, static_cast<int>(a), steps == 1 ? last_words : 4, keys, r);
    for (uint64_t st = 1; st + 1 < steps; ++st) {
        __m256i c[G][4];
        BlocksOfStep<G>(c, b, st, keys);
        AddWordOfRuns<G>(c, 0, r);
        AddWordOfRuns<G>(c, 1, r);
        AddWordOfRuns<G>(c, 2, r);
        AddWordOfRuns<G>(c, 3, r);
        if ((st & (kPollSteps - 1)) == 0 && stop()) return;
    }
    if (steps > 1) EdgeStepOfRuns<G>(b, steps - 1, 0, last_words, keys, r);
    if (L * T < count) SumUniformsAvx2<G>(seed, pos + L * run, n, count - L * T, out + L * T, stop);
}

template <int G, bool kSameHigh>
KV_AVX2_FN void EdgeStepOfRuns32(int w0, int w1, const RoundKeys& keys, Runs32State<G>& r) {
    __m256i c[G][4];
    BlocksOfStep32<G, kSameHigh>(c, r, keys);
    for (int w = w0; w < w1; ++w) switch (w) {
            case 0: AddWordOfRuns32<G>(c, 0, r); break;
            case 1: AddWordOfRuns32<G>(c, 1, r); break;
            case 2: AddWordOfRuns32<G>(c, 2, r); break;
            default: AddWordOfRuns32<G>(c, 3, r); break;
        }
}

// Lane l of r starts at block first(l), for l < 8G, lane 0 at the least; true (r.same set) where
// every block from there to `last` has the same high word.
template <int G, class FirstBlock>
KV_AVX2_FN bool StartLanes32(Runs32State<G>& r, const FirstBlock& first, uint64_t last,
                             const RoundKeys& keys) {
    for (int g = 0; g < G; ++g) {
        alignas(32) uint32_t lo[8], hi[8];
        for (int j = 0; j < 8; ++j) {
            const uint64_t block = first(8 * static_cast<uint64_t>(g) + j);
            lo[j] = static_cast<uint32_t>(block);
            hi[j] = static_cast<uint32_t>(block >> 32);
        }
        r.lo[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
        r.hi[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
    }
    const uint64_t first_block = first(0) & kBlockMask, last_block = last & kBlockMask;
    const bool same_high = last_block >= first_block && first_block >> 32 == last_block >> 32;
    if (same_high) r.same = MakeSameHigh(static_cast<uint32_t>(first_block >> 32), keys);
    return same_high;
}

// The steps of SumUniformsAvx2Runs32: the first from word a, the last up to the run's end.
// False when `stop` ended them early.
template <int G, bool kSameHigh>
KV_AVX2_FN bool StepsOfRuns32(uint64_t a, uint64_t steps, uint64_t run, const RoundKeys& keys,
                              Runs32State<G>& r, const Stop& stop) {
    const auto last_words = static_cast<int>(a + run - 4 * (steps - 1));
    EdgeStepOfRuns32<G, kSameHigh>(static_cast<int>(a), steps == 1 ? last_words : 4, keys, r);
    for (uint64_t st = 1; st + 1 < steps; ++st) {
        __m256i c[G][4];
        BlocksOfStep32<G, kSameHigh>(c, r, keys);
        AddWordOfRuns32<G>(c, 0, r);
        AddWordOfRuns32<G>(c, 1, r);
        AddWordOfRuns32<G>(c, 2, r);
        AddWordOfRuns32<G>(c, 3, r);
        if ((st & (kPollSteps - 1)) == 0 && stop()) return false;
    }
    if (steps > 1) EdgeStepOfRuns32<G, kSameHigh>(0, last_words, keys, r);
    return true;
}

// SumUniformsAvx2Runs with 8G runs, one block to a 32-bit lane, which generates the blocks with
// fewer instructions. The terms left over go to SumUniformsAvx2Runs.
template <int G>
KV_AVX2_FN void SumUniformsAvx2Runs32(uint32_t seed, uint64_t pos, int32_t n, size_t count,
                                      double* out, const Stop& stop) {
    constexpr uint64_t L = 8 * G;
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t q = RunQuantum(n);
    const uint64_t T = count / L / q * q;
    if (T == 0) {
        SumUniformsAvx2Runs<2>(seed, pos, n, count, out, stop);
        return;
    }
    const RoundKeys keys = MakeKeys(seed);
    const uint64_t run = T * un;
    const uint64_t a = pos & 3;
    const uint64_t steps = (a + run + 3) / 4;
    Runs32State<G> r;
    const bool same_high = StartLanes32<G>(
        r, [&](uint64_t l) { return (pos + l * run) >> 2; }, (pos + L * run - 1) >> 2, keys);
    for (int g = 0; g < G; ++g) r.s[g][0] = r.s[g][1] = _mm256_setzero_pd();
    r.left = n;
    r.n = n;
    r.term = 0;
    r.T = T;
    r.out = out;
    if (!(same_high ? StepsOfRuns32<G, true>(a, steps, run, keys, r, stop)
                    : StepsOfRuns32<G, false>(a, steps, run, keys, r, stop)))
        return;
    if (L * T < count)
        SumUniformsAvx2Runs<2>(seed, pos + L * run, n, count - L * T, out + L * T, stop);
}

KV_AVX2_FN void UniformsOfWordsAvx2(const uint32_t* w, size_t count, double* out) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i x =
            _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
        _mm256_storeu_pd(out + i, UniformOfInteger(IntegerOfWord(x)));
    }
    for (; i < count; ++i) out[i] = UniformOfWord(w[i]);
}

KV_AVX2_FN __m256i FourBlocks(uint64_t first) {
    return _mm256_and_si256(_mm256_add_epi64(_mm256_set1_epi64x(static_cast<int64_t>(first)),
                                             _mm256_set_epi64x(3, 2, 1, 0)),
                            _mm256_set1_epi64x(static_cast<int64_t>(kBlockMask)));
}

KV_AVX2_FN void PhiloxWordsAvx2(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out) {
    const RoundKeys keys = MakeKeys(seed);
    for (size_t i = 0; i < blocks; i += 4) {
        __m256i c[1][4];
        SetCounter(c[0], FourBlocks(block0 + i));
        PhiloxRounds<1>(c, keys);
        alignas(32) uint64_t words[4][4];
        for (int w = 0; w < 4; ++w)
            _mm256_store_si256(reinterpret_cast<__m256i*>(words[w]), c[0][w]);
        for (size_t l = 0; l < 4 && i + l < blocks; ++l)
            for (int w = 0; w < 4; ++w) out[4 * (i + l) + w] = static_cast<uint32_t>(words[w][l]);
    }
}

KV_AVX2_FN std::array<uint32_t, 4> PhiloxOfAvx2(const std::array<uint32_t, 4>& counter,
                                                const std::array<uint32_t, 2>& key) {
    const RoundKeys keys = MakeKeys(key[0], key[1]);
    __m256i c[1][4];
    for (int w = 0; w < 4; ++w) c[0][w] = _mm256_set1_epi64x(counter[w]);
    PhiloxRounds<1>(c, keys);
    std::array<uint32_t, 4> out;
    for (int w = 0; w < 4; ++w) out[w] = static_cast<uint32_t>(_mm256_extract_epi64(c[0][w], 0));
    return out;
}

// The tail of NormalBySum(k) from its stored running sum; root = sqrt(store(12 / k)).
double NormalOfSum(double s, int32_t k, double root) {
    const double c = store(ext{s} - static_cast<ext>(k) * 0.5L);
    return store(ext{root} * c);
}

// NormalOfSum four at a time in double arithmetic, where it gives the same bits; elsewhere (about
// one sum in 500) NormalOfSum itself.
// - s - k/2 is exact in the extended format where s >= k/2 / 2^10 (the difference, a multiple of
//   s's ulp, is then below 2^64 of them), so that its stored value is the double difference.
// - The extended product x = root c rounded to double differs from the double product p only
//   where x rounded to 64 bits is a midpoint of two doubles. Unless p is a power of 2 (or 0),
//   x lies in p's binade, and its distance |e| = |x - p| (exact by the fused multiply-add) from p
//   is then at least (1/2 - 2^-12) ulp(p); anything from (1/2 - 2^-10) ulp(p) up is left to
//   NormalOfSum.
KV_AVX2_FN void NormalsOfSumsAvx2(const double* s, size_t count, int32_t k, double root,
                                  double* out) {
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

// The xor of the 31-bit integers of `steps` blocks of every lane of r, by the run kernel's
// generator.
template <int G, bool kSameHigh>
KV_AVX2_FN __m256i XorOfLaneBlocks(Runs32State<G>& r, uint64_t steps, const RoundKeys& keys) {
    __m256i acc = _mm256_setzero_si256();
    for (uint64_t st = 0; st < steps; ++st) {
        __m256i c[G][4];
        BlocksOfStep32<G, kSameHigh>(c, r, keys);
        for (int g = 0; g < G; ++g)
            for (int w = 0; w < 4; ++w) acc = _mm256_xor_si256(acc, _mm256_srli_epi32(c[g][w], 1));
    }
    return acc;
}

// Lane l of the run kernel's generator takes blocks block0 + l S .. block0 + l S + S - 1; the
// blocks left over go to the source.
KV_AVX2_FN uint32_t XorOfIntegersAvx2(uint32_t seed, uint64_t block0, size_t blocks) {
    constexpr uint64_t L = 8 * kRunsG;
    const RoundKeys keys = MakeKeys(seed);
    const uint64_t S = blocks / L;
    uint32_t x = 0;
    if (S > 0) {
        Runs32State<kRunsG> r;
        const bool same_high = StartLanes32<kRunsG>(
            r, [&](uint64_t l) { return block0 + l * S; }, block0 + L * S - 1, keys);
        const __m256i acc = same_high ? XorOfLaneBlocks<kRunsG, true>(r, S, keys)
                                      : XorOfLaneBlocks<kRunsG, false>(r, S, keys);
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
        for (const uint32_t lane : lanes) x ^= lane;
    }
    for (uint64_t i = L * S; i < blocks; ++i)
        for (const uint32_t w : PhiloxBlock(seed, (block0 + i) & kBlockMask)) x ^= w >> 1;
    return x;
}

#undef KV_AVX2_FN

// A call of SumUniforms of a multiple of this many terms runs all of them on the lanes of
// SumUniformsAvx2Runs32.
uint64_t TermsOfWholeRuns(int32_t n) { return 8 * kRunsG * RunQuantum(n); }

}  // namespace

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

int AvailableCores() {
    int n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    if (n <= 0) n = hw;
    if (hw > 0) n = std::min(n, hw);
    return std::max(1, n);
}

bool Stop::operator()() const {
    if (flag && flag->load(std::memory_order_relaxed)) return true;
    if (!cancel || !cancel->CancelRequested()) return false;
    if (flag) flag->store(true, std::memory_order_relaxed);
    return true;
}

std::array<uint32_t, 4> PhiloxOf(const std::array<uint32_t, 4>& counter,
                                 const std::array<uint32_t, 2>& key, bool simd) {
    if (simd && HasAvx2()) return PhiloxOfAvx2(counter, key);
    return Philox4x32_10(counter, key);
}

void SumUniforms(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out, bool simd,
                 Stop stop) {
    if (simd && HasAvx2())
        SumUniformsAvx2Runs32<kRunsG>(seed, pos, n, count, out, stop);
    else
        SumUniformsPortable(seed, pos, n, count, out, stop);
}

void NormalsOfSums(const double* s, size_t count, int32_t k, double root, double* out, bool simd) {
    if (simd && HasAvx2()) {
        NormalsOfSumsAvx2(s, count, k, root, out);
        return;
    }
    for (size_t i = 0; i < count; ++i) out[i] = NormalOfSum(s[i], k, root);
}

void UniformsOfWords(const uint32_t* w, size_t count, double* out, bool simd) {
    if (simd && HasAvx2()) {
        UniformsOfWordsAvx2(w, count, out);
        return;
    }
    for (size_t i = 0; i < count; ++i) out[i] = UniformOfWord(w[i]);
}

void PhiloxWords(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out, bool simd) {
    if (simd && HasAvx2()) {
        PhiloxWordsAvx2(seed, block0, blocks, out);
        return;
    }
    for (size_t i = 0; i < blocks; ++i) {
        const std::array<uint32_t, 4> w = PhiloxBlock(seed, (block0 + i) & kBlockMask);
        std::copy(w.begin(), w.end(), out + 4 * i);
    }
}

uint32_t XorOfIntegers(uint32_t seed, uint64_t block0, size_t blocks, bool simd) {
    if (simd && HasAvx2()) return XorOfIntegersAvx2(seed, block0, blocks);
    uint32_t x = 0;
    for (size_t i = 0; i < blocks; ++i)
        for (const uint32_t w : PhiloxBlock(seed, (block0 + i) & kBlockMask)) x ^= w >> 1;
    return x;
}

}  // namespace fast

namespace {

// Draws a sum kernel call is given at a time (about a tenth of a millisecond of one core).
constexpr uint64_t kChunkDraws = 1 << 17;
constexpr size_t kMaxChunkTerms = 2048;
// Least work worth a thread of its own, in draws.
constexpr uint64_t kDrawsPerThread = 1 << 18;
// Workers take batches of whole variates from a shared counter, so that a worker slowed down by
// the machine's other load takes fewer of them. A batch aims at this many draws, holds at most
// kMaxBatch variates, and there are at least kBatchesPerThread of them for each worker.
constexpr uint64_t kBatchDraws = 1 << 16;
constexpr uint64_t kMaxBatch = 4096;
constexpr uint64_t kBatchesPerThread = 8;
// Most draws and terms of a call made longer than kChunkDraws for its terms to fill the kernel's
// lanes.
constexpr uint64_t kMaxCallDraws = 1 << 21;
constexpr uint64_t kMaxCallTerms = 8192;
// Exponential variates between two looks at the stop signal.
constexpr int64_t kExponentialPoll = 1024;

double RootOfTwelveOver(int32_t k) { return std::sqrt(store(12.0L / k)); }

struct Plan {
    VariateSpec spec;
    uint32_t seed = 0;
    uint64_t start = 0;  // stream position of the first draw
    uint64_t terms = 0;  // sums of `len` draws per variate (0: every variate is 0.0)
    int32_t len = 0;
    double root = 0.0;  // sqrt(12 / len)
    uint64_t count = 0;
    uint64_t batch = 1;  // variates of a batch
    bool simd = true;
    bool reverse = false;
};

// Variates of kinds 1 and 2 whose terms make whole lane runs of the kernel, so that a call of a
// multiple of them leaves no term to the slower kernels; 1 where such a call would be too long
// or a variate takes calls of its own.
uint64_t VariatesOfWholeRuns(const Plan& p) {
    const uint64_t unit = fast::TermsOfWholeRuns(p.len);
    const uint64_t m = unit / std::gcd(unit, p.terms);
    const uint64_t per_call = kChunkDraws / static_cast<uint64_t>(p.len);
    const bool fits =
        m * p.terms <= kMaxCallTerms && m * p.terms * static_cast<uint64_t>(p.len) <= kMaxCallDraws;
    return fits && p.terms <= std::max<uint64_t>(per_call, 1) ? m : 1;
}

struct Shared {
    const Plan* plan = nullptr;
    double* values = nullptr;
    IProgress* progress = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> next_batch{0};
    std::atomic<uint64_t> done{0};  // draws of the finished chunks
    std::atomic<int64_t> first_fail{std::numeric_limits<int64_t>::max()};
    std::mutex fail_mutex;
    int fault = 0;  // of first_fail, under fail_mutex
    std::mutex error_mutex;
    std::exception_ptr error;  // the first exception of a worker
};

void NoteFailure(Shared& sh, int64_t v, int fault) {
    std::lock_guard<std::mutex> lock(sh.fail_mutex);
    if (v < sh.first_fail.load()) {
        sh.first_fail.store(v);
        sh.fault = fault;
    }
}

// The Student variates of w variates from their first terms z and sums of squares q, into out:
// how many come before the first that faults (its FE_* bit in fe), w where none does. The flags
// are tested once for all w unless one faults.
size_t StudentsOf(const double* z, const double* q, size_t w, int32_t k, double* out, int& fe) {
    const auto student = [&](size_t j) {
        const double root = std::sqrt(store(ext{q[j]} / k));
        return store(ext{z[j]} / root);
    };
    for (size_t j = 0; j < w; ++j) out[j] = student(j);
    if ((fe = PendingFault()) == 0) return w;
    ClearFaults();
    for (size_t j = 0; j < w; ++j) {
        out[j] = student(j);
        if ((fe = PendingFault()) != 0) {
            ClearFaults();
            return j;
        }
    }
    return w;
}

// The Student variates v, v + 1, ... of the sums of their terms, c / terms whole variates in
// sequence order; v is left after the last one. Each variate's sum of squares is a chain of
// dependent additions: those of kInterleave variates are taken in turn, so that they overlap.
// False at the first variate that faults, noted in sh.
bool StudentsOfWholeVariates(Shared& sh, double* sums, size_t c, int64_t& v) {
    constexpr size_t kInterleave = 8;
    const Plan& p = *sh.plan;
    const auto terms = static_cast<size_t>(p.terms);
    fast::NormalsOfSums(sums, c, p.len, p.root, sums, p.simd);
    const size_t variates = c / terms;
    for (size_t g = 0; g < variates; g += kInterleave) {
        const size_t w = std::min(kInterleave, variates - g);
        const double* y = sums + g * terms;
        double q[kInterleave] = {};
        for (size_t t = 1; t < terms; ++t)
            for (size_t j = 0; j < w; ++j) {
                const double yt = y[j * terms + t];
                q[j] = store(ext{q[j]} + ext{yt} * yt);
            }
        double z[kInterleave];
        for (size_t j = 0; j < w; ++j) z[j] = y[j * terms];
        int fe = 0;
        const size_t done = StudentsOf(z, q, w, p.spec.k, sh.values + v, fe);
        v += static_cast<int64_t>(done);
        if (done < w) {
            NoteFailure(sh, v, fe);
            return false;
        }
    }
    return true;
}

// Student variates too long for one kernel call, kInterleave of them side by side where the
// calls stay long enough: each round of calls gives the next slice of terms of each, and their
// sums of squares are taken in turn. False when the worker is to end (stop).
bool LongStudents(Shared& sh, int64_t v0, int64_t v1, std::vector<double>& sums,
                  const fast::Stop& stop, const std::function<void()>* tick) {
    constexpr int64_t kInterleave = 4;
    const Plan& p = *sh.plan;
    const uint64_t len = static_cast<uint64_t>(p.len);
    const int64_t width = sums.size() >= 64 * kInterleave ? kInterleave : 1;
    const size_t slice = sums.size() / static_cast<size_t>(width);
    for (int64_t vg = v0; vg < v1; vg += width) {
        const int64_t w = std::min(width, v1 - vg);
        double z[kInterleave] = {}, q[kInterleave] = {};
        for (uint64_t t0 = 0; t0 < p.terms; t0 += slice) {
            if (tick) (*tick)();
            if (stop()) return false;
            if (sh.first_fail.load(std::memory_order_relaxed) < vg) return true;
            const size_t c = static_cast<size_t>(std::min<uint64_t>(slice, p.terms - t0));
            for (int64_t j = 0; j < w; ++j) {
                double* y = sums.data() + static_cast<size_t>(j) * slice;
                const uint64_t first_term = static_cast<uint64_t>(vg + j) * p.terms + t0;
                fast::SumUniforms(p.seed, p.start + first_term * len, p.len, c, y, p.simd, stop);
                if (stop()) return false;
                fast::NormalsOfSums(y, c, p.len, p.root, y, p.simd);
                if (t0 == 0) z[j] = y[0];
            }
            sh.done.fetch_add(static_cast<uint64_t>(w) * c * len, std::memory_order_relaxed);
            for (size_t i = t0 == 0 ? 1 : 0; i < c; ++i)
                for (int64_t j = 0; j < w; ++j) {
                    const double y = sums[static_cast<size_t>(j) * slice + i];
                    q[j] = store(ext{q[j]} + ext{y} * y);
                }
        }
        int fe = 0;
        const size_t done = StudentsOf(z, q, static_cast<size_t>(w), p.spec.k, sh.values + vg, fe);
        if (done < static_cast<size_t>(w)) {
            // The batches before it may still be to come.
            NoteFailure(sh, vg + static_cast<int64_t>(done), fe);
            return true;
        }
    }
    return true;
}

// Variates [v0, v1), all of them or up to the first that faults. False when the worker is to end
// (stop).
bool RunBatch(Shared& sh, int64_t v0, int64_t v1, std::vector<double>& sums, const fast::Stop& stop,
              const std::function<void()>* tick) {
    const Plan& p = *sh.plan;
    double* values = sh.values;
    if (p.spec.kind == 3) {
        IntSource src(p.seed);
        src.Jump(p.start + static_cast<uint64_t>(v0));
        for (int64_t v = v0; v < v1; ++v) {
            if (((v - v0) & (kExponentialPoll - 1)) == kExponentialPoll - 1) {
                if (tick) (*tick)();
                if (stop()) return false;
            }
            values[v] = ExponentialVariate(src, p.spec.rate);
        }
        sh.done.fetch_add(static_cast<uint64_t>(v1 - v0), std::memory_order_relaxed);
        return true;
    }
    const uint64_t len = static_cast<uint64_t>(p.len);
    const size_t chunk = sums.size();
    if (p.spec.kind == 2 && p.terms > chunk) return LongStudents(sh, v0, v1, sums, stop, tick);
    uint64_t t = static_cast<uint64_t>(v0) * p.terms;
    const uint64_t t_end = static_cast<uint64_t>(v1) * p.terms;
    int64_t v = v0;
    while (t < t_end) {
        if (tick) (*tick)();
        if (stop()) return false;
        // A variate before this batch faulted: its values are never read.
        if (sh.first_fail.load(std::memory_order_relaxed) < v0) return true;
        const size_t c = static_cast<size_t>(std::min<uint64_t>(chunk, t_end - t));
        fast::SumUniforms(p.seed, p.start + t * len, p.len, c, sums.data(), p.simd, stop);
        if (stop()) return false;
        sh.done.fetch_add(c * len, std::memory_order_relaxed);
        t += c;
        if (p.spec.kind == 1) {
            fast::NormalsOfSums(sums.data(), c, p.len, p.root, values + v, p.simd);
            v += static_cast<int64_t>(c);
            continue;
        }
        if (!StudentsOfWholeVariates(sh, sums.data(), c, v)) return true;  // a fault, noted
    }
    return true;
}

// One worker: batches from the shared counter until none is left, one before them failed, or
// the stop signal. tick, when given, is called between chunks (on the command's thread).
void Work(Shared& sh, const std::function<void()>* tick) {
    const Plan& p = *sh.plan;
    ClearFaults();
    const fast::Stop stop{&sh.stop, sh.progress};
    std::vector<double> sums;
    if (p.spec.kind != 3) {
        // A whole number of the kernel's 8 lanes, so that only a batch's last call leaves some
        // idle.
        const uint64_t per_call =
            std::clamp<uint64_t>(kChunkDraws / static_cast<uint64_t>(p.len), 16, kMaxChunkTerms);
        sums.resize(static_cast<size_t>(per_call / 8 * 8));
        // Whole Student variates in a call where they fit, and whole runs of the kernel's lanes.
        if (const uint64_t m = VariatesOfWholeRuns(p); m > 1)
            sums.resize(static_cast<size_t>(std::max(m, per_call / p.terms / m * m) * p.terms));
        else if (p.spec.kind == 2 && p.terms <= sums.size())
            sums.resize(static_cast<size_t>(sums.size() / p.terms * p.terms));
    }
    const uint64_t batches = (p.count + p.batch - 1) / p.batch;
    for (;;) {
        const uint64_t taken = sh.next_batch.fetch_add(1, std::memory_order_relaxed);
        if (taken >= batches) return;
        const uint64_t b = p.reverse ? batches - 1 - taken : taken;
        const auto v0 = static_cast<int64_t>(b * p.batch);
        const auto v1 = static_cast<int64_t>(std::min(p.count, (b + 1) * p.batch));
        if (sh.first_fail.load(std::memory_order_relaxed) < v0 || stop()) return;
        if (!RunBatch(sh, v0, v1, sums, stop, tick)) return;
    }
}

// Threads that live as long as the process, woken for each job. The pool is never destroyed:
// its threads wait on its condition variable when the program ends, so exit neither joins them
// (a run in progress cannot hold static destruction up) nor destroys what they wait on. One job
// runs at a time.
class Pool {
public:
    static Pool& Get() {
        static Pool* const pool = new Pool;
        return *pool;
    }

    // Runs work(i) for 0 < i < count on the pool's threads and work(0) on this one; then, while
    // the others run, calls tick() every 50 ms. Neither may throw. Where a thread cannot be
    // started, fewer run (at the least this one). Returns how many ran.
    template <class WorkFn, class Tick>
    size_t Run(size_t count, const WorkFn& work, const Tick& tick) {
        std::lock_guard<std::mutex> run(run_);
        std::unique_lock<std::mutex> lock(m_);
        // Grown before the job is posted: a thread that cannot start leaves nothing running.
        while (threads_ + 1 < count) {
            try {
                std::thread(&Pool::Loop, this, threads_ + 1, generation_).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++threads_;
        }
        count = std::min(count, threads_ + 1);
        job_ = [&work](size_t i) { work(i); };
        active_ = count;
        left_ = count - 1;
        ++generation_;
        wake_.notify_all();
        lock.unlock();
        work(0);
        lock.lock();
        while (!done_.wait_for(lock, std::chrono::milliseconds(50), [&] { return left_ == 0; })) {
            lock.unlock();
            tick();
            lock.lock();
        }
        job_ = nullptr;
        return count;
    }

private:
    Pool() = default;

    // seen: the generation before the first job the thread is to look at.
    void Loop(size_t index, uint64_t seen) {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (index >= active_) continue;
            const std::function<void(size_t)>& job = job_;
            lock.unlock();
            job(index);
            lock.lock();
            if (--left_ == 0) done_.notify_one();
        }
    }

    std::mutex run_;
    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void(size_t)> job_;
    size_t threads_ = 0;  // index 1 .. threads_
    size_t active_ = 0;
    size_t left_ = 0;
    uint64_t generation_ = 0;
};

// Runs `threads` workers, the first on this thread, which also reports progress and passes
// cancel on.
void RunWorkers(Shared& sh, size_t threads, ProgressSpan span) {
    std::exception_ptr tick_error;
    auto last = std::chrono::steady_clock::now();
    const std::function<void()> tick = [&] {
        if (!sh.progress || tick_error) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(50)) return;
        last = now;
        try {
            if (sh.progress->CancelRequested()) sh.stop.store(true);
            sh.progress->Report(
                std::min(span.base + sh.done.load(std::memory_order_relaxed), span.total),
                span.total);
        } catch (...) {
            tick_error = std::current_exception();
            sh.stop.store(true);
        }
    };
    Pool::Get().Run(
        threads,
        [&](size_t i) {
            try {
                Work(sh, i == 0 ? &tick : nullptr);
            } catch (...) {
                std::lock_guard<std::mutex> lock(sh.error_mutex);
                if (!sh.error) sh.error = std::current_exception();
                sh.stop.store(true);
            }
            // This thread's flags belong to the command: a variate's fault is in sh.
            if (i == 0) ClearFaults();
        },
        tick);
    if (tick_error) std::rethrow_exception(tick_error);
}

// a * b saturated at the largest uint64.
uint64_t SaturatedProduct(uint64_t a, uint64_t b) {
    const unsigned __int128 d = static_cast<unsigned __int128>(a) * b;
    return d > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                    : static_cast<uint64_t>(d);
}

}  // namespace

uint64_t DrawsPerVariate(const VariateSpec& spec) {
    switch (spec.kind) {
        case 1: return spec.k >= 1 ? static_cast<uint64_t>(spec.k) : 0;
        case 2:
            return spec.k >= 1 && spec.n >= 1
                       ? (static_cast<uint64_t>(spec.k) + 1) * static_cast<uint64_t>(spec.n)
                       : 0;
        default: return std::isgreater(spec.rate, 0.0) ? 1 : 0;
    }
}

FastVariates ComputeVariates(IntSource& src, const VariateSpec& spec, size_t count,
                             IProgress* progress, ProgressSpan span, FastOptions options) {
    FastVariates r;
    r.values.assign(count, 0.0);
    const uint64_t per_variate = DrawsPerVariate(spec);
    if (per_variate == 0 || count == 0) return r;
    Plan p;
    p.spec = spec;
    p.seed = src.SeedValue();
    p.start = src.Position();
    p.simd = options.simd;
    p.reverse = options.reverse;
    p.count = count;
    if (spec.kind == 2) {
        p.terms = static_cast<uint64_t>(spec.k) + 1;
        p.len = spec.n;
    } else {
        p.terms = 1;
        p.len = spec.kind == 1 ? spec.k : 1;
    }
    p.root = RootOfTwelveOver(p.len);
    // An exponential variate costs about as much as 32 uniform draws.
    const uint64_t work = SaturatedProduct(count, spec.kind == 3 ? 32 : per_variate);
    const uint64_t cores = static_cast<uint64_t>(fast::AvailableCores());
    const uint64_t threads = options.threads > 0
                                 ? static_cast<uint64_t>(options.threads)
                                 : std::clamp<uint64_t>(work / kDrawsPerThread, 1, cores);
    p.batch = std::clamp<uint64_t>(kBatchDraws / std::min(per_variate, kBatchDraws), 1, kMaxBatch);
    p.batch = std::max<uint64_t>(1, std::min(p.batch, count / (kBatchesPerThread * threads)));
    // Long Student variates of short terms, whose sums of squares cost more than their draws, go
    // four to a batch to be interleaved.
    if (spec.kind == 2 && spec.n <= 16 && p.terms > kMaxChunkTerms)
        p.batch = std::max<uint64_t>(p.batch, std::min<uint64_t>(4, count / threads));
    // Batches of whole lane runs, as the calls are.
    if (spec.kind != 3) {
        const uint64_t m = VariatesOfWholeRuns(p);
        p.batch = (p.batch + m - 1) / m * m;
    }

    Shared sh;
    sh.plan = &p;
    sh.values = r.values.data();
    sh.progress = progress;
    const uint64_t batches = (count + p.batch - 1) / p.batch;
    RunWorkers(sh, static_cast<size_t>(std::min(threads, batches)), span);
    if (sh.error) std::rethrow_exception(sh.error);
    if (sh.stop.load()) throw Error(kCancelled);
    const int64_t fail = sh.first_fail.load();
    const uint64_t computed = fail < static_cast<int64_t>(count) ? static_cast<uint64_t>(fail) + 1
                                                                 : static_cast<uint64_t>(count);
    if (fail < static_cast<int64_t>(count)) {
        r.fail = fail;
        r.fault = sh.fault;
    }
    src.Jump(p.start + computed * per_variate);
    if (progress)
        progress->Report(std::min(span.base + SaturatedProduct(computed, per_variate), span.total),
                         span.total);
    return r;
}

void ParallelFor(size_t count, size_t batch, const std::function<void(size_t, size_t)>& fn) {
    if (count == 0) return;
    batch = std::max<size_t>(batch, 1);
    const size_t batches = (count + batch - 1) / batch;
    const size_t threads = std::min(batches, static_cast<size_t>(fast::AvailableCores()));
    if (threads == 1) {
        fn(0, count);
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex error_mutex;
    std::exception_ptr error;
    Pool::Get().Run(
        threads,
        [&](size_t) {
            try {
                for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < batches;)
                    fn(b * batch, std::min(count, (b + 1) * batch));
            } catch (...) {
                next.store(batches);
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!error) error = std::current_exception();
            }
        },
        [] {});
    if (error) std::rethrow_exception(error);
}

LargeSample FastLargeSample(IntSource& src, int kind, int32_t k, int32_t n, IProgress* progress,
                            FastOptions options) {
    VariateSpec spec{kind, k, n, 0.0};
    if (kind == 3) {
        spec.rate = store(1.0L / k);
        CheckFaults();
    }
    const uint64_t total = SaturatedProduct(kLargeSampleSize, DrawsPerVariate(spec));
    const FastVariates r =
        ComputeVariates(src, spec, kLargeSampleSize, progress, {0, total}, options);
    double S = 0.0;
    const int64_t done = r.fail >= 0 ? r.fail : kLargeSampleSize;
    for (int64_t i = 0; i < done; ++i) S = store(ext{S} + r.values[i]);
    CheckFaults();
    if (r.fail >= 0) RaiseFault(r.fault);
    return FinishLargeSample(r.values.data(), S, kind, true);
}

std::array<int32_t, kHistogramBins> CountBinsFast(const double* v, size_t count, double scale) {
    // edge[b] is the lower bound of bin b and the upper bound of bin b - 1; they never decrease
    // with b, so every value of [edge[0], edge[500]) lies in exactly one bin.
    double edge[kHistogramBins + 1];
    for (int b = 0; b <= kHistogramBins; ++b) edge[b] = store(static_cast<ext>(b - 250) / scale);
    std::array<int32_t, kHistogramBins> counts{};
    for (size_t i = 0; i < count; ++i) {
        const double x = v[i];
        if (!(x >= edge[0] && x < edge[kHistogramBins])) continue;
        // A first guess; the bounds decide.
        int b = std::clamp(static_cast<int>(x * scale + 250.0), 0, kHistogramBins - 1);
        while (x < edge[b]) --b;
        while (x >= edge[b + 1]) ++b;
        ++counts[b];
    }
    return counts;
}

}  // namespace kv
