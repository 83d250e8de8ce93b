// The sums of uniform draws: the portable loops, the WebAssembly lanes, and the AVX2 run, slice
// and chain kernels with the conversion of words to uniforms they share. Every kernel adds a
// term's draws one after another in double arithmetic, which rounds as the extended sum of the
// sequential definition does, so each gives that definition's bits.
#include <algorithm>
#include <array>
#include <type_traits>

#include "variates/kernels.h"
#include "variates/source.h"
#if KV_AVX2_KERNELS
#include "variates/lanes_avx2.h"
#include "variates/normal_tail.h"
#endif
#if defined(__wasm_simd128__)
#include <Random123/philox.h>
#include <wasm_simd128.h>
#endif

namespace kv {

namespace fast {

namespace kernels {

namespace {

#if defined(__wasm_simd128__)
// Groups of 4 lanes of the WebAssembly kernel.
constexpr int kSimd128Groups = 2;

// The high and low words of the four products a * b.
inline void MulHiLo(v128_t a, v128_t b, v128_t& hi, v128_t& lo) {
    const v128_t p01 = wasm_u64x2_extmul_low_u32x4(a, b);
    const v128_t p23 = wasm_u64x2_extmul_high_u32x4(a, b);
    lo = wasm_i32x4_shuffle(p01, p23, 0, 2, 4, 6);
    hi = wasm_i32x4_shuffle(p01, p23, 1, 3, 5, 7);
}

// j / 32000 for the integers x < 2^31 of two lanes, j = x % 32000, as the scalar code computes
// it. 1/32000 rounds up, and the product of x and it rounds to below the next whole number, so
// that its floor is the quotient for every such x (checked over all 2^31 of them).
inline v128_t UniformsOfIntegers(v128_t x) {
    const v128_t d = wasm_f64x2_splat(32000.0);
    const v128_t q = wasm_f64x2_floor(wasm_f64x2_mul(x, wasm_f64x2_splat(1.0 / 32000.0)));
    return wasm_f64x2_div(wasm_f64x2_sub(x, wasm_f64x2_mul(q, d)), d);
}

// Philox4x32-10 of G x 4 blocks, one to a 32-bit lane: the counters {lo, hi, 0, 0} of each lane
// in, the four words of its block out in c[g][0..3].
template <int G>
inline void PhiloxOfLanes(v128_t (&c)[G][4], const v128_t (&lo)[G], const v128_t (&hi)[G],
                          uint32_t seed) {
    v128_t m0 = wasm_i32x4_splat(static_cast<int32_t>(PHILOX_M4x32_0));
    v128_t m1 = wasm_i32x4_splat(static_cast<int32_t>(PHILOX_M4x32_1));
    for (int g = 0; g < G; ++g) {
        c[g][0] = lo[g];
        c[g][1] = hi[g];
        c[g][2] = c[g][3] = wasm_i32x4_splat(0);
    }
    uint32_t k0 = seed, k1 = 0;
    for (int r = 0; r < 10; ++r, k0 += PHILOX_W32_0, k1 += PHILOX_W32_1) {
        // The multipliers pass through an empty asm in every round. Seen as constants, they
        // are widened to 64-bit lanes once, outside the loop, and the products become
        // multiplications of 64-bit lanes, which V8 makes of eight instructions each, in place
        // of the widening multiplication of 32-bit lanes (three).
        __asm__("" : "+X"(m0), "+X"(m1));
        const v128_t key0 = wasm_i32x4_splat(static_cast<int32_t>(k0));
        const v128_t key1 = wasm_i32x4_splat(static_cast<int32_t>(k1));
        for (int g = 0; g < G; ++g) {
            v128_t hi0, lo0, hi1, lo1;
            MulHiLo(c[g][0], m0, hi0, lo0);
            MulHiLo(c[g][2], m1, hi1, lo1);
            c[g][0] = wasm_v128_xor(hi1, wasm_v128_xor(c[g][1], key0));
            c[g][2] = wasm_v128_xor(hi0, wasm_v128_xor(c[g][3], key1));
            c[g][1] = lo1;
            c[g][3] = lo0;
        }
    }
}

// The next block of every lane: the low word moved on by 1, with a carry into the high word
// where it wrapped to 0 (the comparison gives -1); blocks wrap at 2^62.
template <int G>
inline void NextBlocks(v128_t (&lo)[G], v128_t (&hi)[G]) {
    const v128_t high_of_block = wasm_i32x4_splat(0x3FFFFFFF);
    for (int g = 0; g < G; ++g) {
        lo[g] = wasm_i32x4_add(lo[g], wasm_i32x4_splat(1));
        hi[g] = wasm_v128_and(wasm_i32x4_sub(hi[g], wasm_i32x4_eq(lo[g], wasm_i32x4_splat(0))),
                              high_of_block);
    }
}

// The uniforms of the 31-bit integers of word w of four lanes, lanes 0 and 1 in u01 and 2 and 3
// in u23 (an integer below 2^31 converts as a signed one).
inline void UniformsOfWord(v128_t w, v128_t& u01, v128_t& u23) {
    const v128_t x = wasm_u32x4_shr(w, 1);
    u01 = UniformsOfIntegers(wasm_f64x2_convert_low_i32x4(x));
    u23 = UniformsOfIntegers(wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(x, x, 2, 3, 2, 3)));
}

// SumUniformsPortable 4G terms at a time in WebAssembly's 128-bit lanes: lane l of group g takes
// term i + 4g + l, walking the blocks from the one holding its first draw to the one holding its
// last, each group by one Philox4x32-10 of its lanes' own counters (the groups' independent
// chains overlap). Words outside a lane's term add 0.0, which leaves a sum of non-negative
// numbers unchanged.
template <int G>
void SumUniformsInGroups(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                         const Stop& stop) {
    const v128_t terms = wasm_i32x4_splat(n);
    size_t i = 0;
    for (; i + 4 * G <= count; i += 4 * G) {
        alignas(16) uint32_t lo[4 * G], hi[4 * G], minus_off[4 * G];
        uint32_t max_off = 0;
        for (size_t l = 0; l < 4 * G; ++l) {
            const uint64_t p = pos + (i + l) * static_cast<uint64_t>(n);
            lo[l] = static_cast<uint32_t>(p >> 2);
            hi[l] = static_cast<uint32_t>(p >> 34);
            minus_off[l] = 0u - static_cast<uint32_t>(p & 3);
            max_off = std::max(max_off, static_cast<uint32_t>(p & 3));
        }
        v128_t counter_lo[G], counter_hi[G], rel[G], s01[G], s23[G];
        for (int g = 0; g < G; ++g) {
            counter_lo[g] = wasm_v128_load(lo + 4 * g);
            counter_hi[g] = wasm_v128_load(hi + 4 * g);
            // Where word 0 of each lane's block stands from the lane's first draw.
            rel[g] = wasm_v128_load(minus_off + 4 * g);
            s01[g] = s23[g] = wasm_f64x2_splat(0.0);
        }
        const uint64_t steps = (max_off + static_cast<uint64_t>(n) + 3) / 4;
        for (uint64_t st = 0; st < steps; ++st) {
            v128_t c[G][4];
            PhiloxOfLanes<G>(c, counter_lo, counter_hi, seed);
            for (int g = 0; g < G; ++g) {
                for (int w = 0; w < 4; ++w) {
                    const v128_t inside =
                        wasm_u32x4_lt(wasm_i32x4_add(rel[g], wasm_i32x4_splat(w)), terms);
                    v128_t u01, u23;
                    UniformsOfWord(c[g][w], u01, u23);
                    s01[g] = wasm_f64x2_add(
                        s01[g], wasm_v128_and(u01, wasm_i64x2_extend_low_i32x4(inside)));
                    s23[g] = wasm_f64x2_add(
                        s23[g], wasm_v128_and(u23, wasm_i64x2_extend_high_i32x4(inside)));
                }
                rel[g] = wasm_i32x4_add(rel[g], wasm_i32x4_splat(4));
            }
            NextBlocks<G>(counter_lo, counter_hi);
            if ((st & (kPollSteps - 1)) == kPollSteps - 1 && stop()) return;
        }
        for (int g = 0; g < G; ++g) {
            wasm_v128_store(out + i + 4 * g, s01[g]);
            wasm_v128_store(out + i + 4 * g + 2, s23[g]);
        }
    }
    SumUniformsPortable(seed, pos + i * static_cast<uint64_t>(n), n, count - i, out + i, stop);
}

// What the 4G lanes of SumRunsSimd128 hold between words: their running sums, lanes 4g, 4g + 1
// in s01[g] and 4g + 2, 4g + 3 in s23[g], and where their terms stand (the same in every lane).
template <int G>
struct Simd128Runs {
    v128_t s01[G], s23[G];
    int32_t left;  // draws of the current term still to add
    int32_t n;
    uint64_t term;  // of the lane's run
    uint64_t T;     // terms of a lane's run
    double* out;    // term t of lane l goes to out[l T + t]
};

// Word w of the step's blocks added to every lane's sum; at a term's end the sums are written
// out and start again from 0.
template <int G>
inline void AddWordOfRuns(const v128_t (&c)[G][4], int w, Simd128Runs<G>& r) {
    for (int g = 0; g < G; ++g) {
        v128_t u01, u23;
        UniformsOfWord(c[g][w], u01, u23);
        r.s01[g] = wasm_f64x2_add(r.s01[g], u01);
        r.s23[g] = wasm_f64x2_add(r.s23[g], u23);
    }
    if (--r.left > 0) return;
    r.left = r.n;
    alignas(16) double sums[4 * G];
    for (int g = 0; g < G; ++g) {
        wasm_v128_store(sums + 4 * g, r.s01[g]);
        wasm_v128_store(sums + 4 * g + 2, r.s23[g]);
        r.s01[g] = r.s23[g] = wasm_f64x2_splat(0.0);
    }
    for (int l = 0; l < 4 * G; ++l) r.out[static_cast<uint64_t>(l) * r.T + r.term] = sums[l];
    ++r.term;
}

// The same sums with 4G runs of T consecutive terms side by side, lane l taking terms
// l T .. l T + T - 1, where T n is a multiple of 4: every lane's draws start at the same word of
// a block and its terms end at the same words, so no word is masked and no block is generated
// twice. The terms left over go to SumUniformsInGroups.
template <int G>
void SumRunsSimd128(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                    const Stop& stop) {
    constexpr uint64_t L = 4 * G;
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t q = RunQuantum(n);
    const uint64_t T = count / L / q * q;
    if (T == 0) {
        SumUniformsInGroups<G>(seed, pos, n, count, out, stop);
        return;
    }
    const uint64_t run = T * un;
    const uint64_t a = pos & 3;
    const uint64_t steps = (a + run + 3) / 4;
    v128_t lo[G], hi[G];
    for (int g = 0; g < G; ++g) {
        alignas(16) uint32_t blo[4], bhi[4];
        for (int j = 0; j < 4; ++j) {
            const uint64_t block =
                ((pos + (4 * static_cast<uint64_t>(g) + j) * run) >> 2) & kBlockMask;
            blo[j] = static_cast<uint32_t>(block);
            bhi[j] = static_cast<uint32_t>(block >> 32);
        }
        lo[g] = wasm_v128_load(blo);
        hi[g] = wasm_v128_load(bhi);
    }
    Simd128Runs<G> r;
    for (int g = 0; g < G; ++g) r.s01[g] = r.s23[g] = wasm_f64x2_splat(0.0);
    r.left = n;
    r.n = n;
    r.term = 0;
    r.T = T;
    r.out = out;
    const auto last_words = static_cast<int>(a + run - 4 * (steps - 1));
    for (uint64_t st = 0; st < steps; ++st) {
        v128_t c[G][4];
        PhiloxOfLanes<G>(c, lo, hi, seed);
        NextBlocks<G>(lo, hi);
        if (st > 0 && st + 1 < steps) {
            AddWordOfRuns<G>(c, 0, r);
            AddWordOfRuns<G>(c, 1, r);
            AddWordOfRuns<G>(c, 2, r);
            AddWordOfRuns<G>(c, 3, r);
            if ((st & (kPollSteps - 1)) == 0 && stop()) return;
            continue;
        }
        const int w0 = st == 0 ? static_cast<int>(a) : 0;
        const int w1 = st + 1 == steps ? last_words : 4;
        for (int w = w0; w < w1; ++w) AddWordOfRuns<G>(c, w, r);
    }
    if (L * T < count)
        SumUniformsInGroups<G>(seed, pos + L * run, n, count - L * T, out + L * T, stop);
}
#endif  // __wasm_simd128__

#if KV_AVX2_KERNELS
// What the 8G lanes of the run, slice and chain kernels hold between words: sums of lanes
// 8g .. 8g + 3 in s[g][0] and of 8g + 4 .. 8g + 7 in s[g][1]; the blocks of the next step; and
// where the terms stand (the same in every lane).
template <int G>
struct RunsState {
    __m256d s[G][2];
    LaneBlocks<G> b;
    int32_t left;  // draws of the current term still to add
    int32_t n;
    uint64_t term;  // of the lane's run
    uint64_t T;     // terms of a lane's run
    double* out;    // term t of lane l goes to out[l T + t]
};

// 1/32000 less the double nearest it, rounded: 1/32000 to some 106 bits in two doubles.
constexpr double kInv32000Lo = -0x1.89374bc6a7efap-71;

// j / 32000 rounded once, for j = x mod 32000, x < 2^31. The double nearest 1/32000 lies above
// it, so x * inv never falls below the integer part of x / 32000, and its error (below 2^-36) is
// far less than the 1/32000 by which a fractional part falls short of 1: the floor is exact.
// The quotient is j times 1/32000 split in two doubles, the high part's product exact inside the
// fused step and the low part's added before its one rounding (the division costs more); that
// this is j / 32000 rounded once holds for each of the 32000 residues, which the tests check one
// by one, with every multiple of 32000.
KV_AVX2 __m256d UniformOfInteger(__m256d x) {
    const __m256d inv = _mm256_set1_pd(1.0 / 32000);
    const __m256d inv_lo = _mm256_set1_pd(kInv32000Lo);
    const __m256d d = _mm256_set1_pd(32000.0);
    const __m256d q =
        _mm256_round_pd(_mm256_mul_pd(x, inv), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d j = _mm256_fnmadd_pd(q, d, x);
    return _mm256_fmadd_pd(j, inv, _mm256_mul_pd(j, inv_lo));
}

// Where the run kernel keeps lane l of a group of 8: at position kPairLane[l] of its vectors of
// words (its own inverse), so that IntegersOfPairs gives lanes 0 .. 3 and 4 .. 7 in order.
constexpr uint64_t kPairLane[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// The 31-bit integers in positions 0, 1, 4, 5 of x (lo) and 2, 3, 6, 7 (hi) as doubles: each
// set into the low bits of 2^52, which is then taken off exactly; a shuffle and a subtraction
// where a conversion takes two operations and half an extraction.
KV_AVX2 void IntegersOfPairs(__m256i x, __m256d& lo, __m256d& hi) {
    const __m256i exponent = _mm256_set1_epi32(0x43300000);
    const __m256d two52 = _mm256_set1_pd(0x1p52);
    lo = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_unpacklo_epi32(x, exponent)), two52);
    hi = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_unpackhi_epi32(x, exponent)), two52);
}

// The integers of word w's lanes: in lane order for lanes in order, or in pairs (kPairLane).
template <bool kPairs>
KV_AVX2 void IntegersOfWord(__m256i word, __m256d& lo, __m256d& hi) {
    const __m256i x = _mm256_srli_epi32(word, 1);
    if constexpr (kPairs) {
        IntegersOfPairs(x, lo, hi);
    } else {
        lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(x));
        hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1));
    }
}

// The four words of a step's blocks added to every lane's sum in stream order, word w of
// group g after round G w + g + 1 of the next step's generator (a step of 8G lanes has 4G word
// groups, the generator 10 rounds). The lanes are in pairs (kPairLane).
template <int G>
struct AddWordsBetweenRounds {
    static_assert(4 * G <= 10);
    const __m256i (&c)[G][4];
    __m256d (&s)[G][2];
    KV_AVX2 void operator()(int r) const {
        if (r >= 4 * G) return;
        const int w = r / G, g = r % G;
        __m256d lo, hi;
        IntegersOfWord<true>(c[g][w], lo, hi);
        s[g][0] = _mm256_add_pd(s[g][0], UniformOfInteger(lo));
        s[g][1] = _mm256_add_pd(s[g][1], UniformOfInteger(hi));
    }
};

// Word w of the step's blocks added to every lane's sum, the lanes in pairs (kPairLane) or in
// order; at a term's end the sums are written out and start again from 0.
template <int G, bool kPairs = false>
KV_AVX2 void AddWordOfRuns(const __m256i (&c)[G][4], int w, RunsState<G>& r) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        __m256d lo, hi;
        IntegersOfWord<kPairs>(c[g][w], lo, hi);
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

// The four words of a step, where terms may end among them.
template <int G>
KV_AVX2 void AddWordsOfRuns(const __m256i (&c)[G][4], RunsState<G>& r) {
    AddWordOfRuns<G, true>(c, 0, r);
    AddWordOfRuns<G, true>(c, 1, r);
    AddWordOfRuns<G, true>(c, 2, r);
    AddWordOfRuns<G, true>(c, 3, r);
}

// Words w0 .. w1 - 1 of a step (the first and the last step of the runs).
template <int G, bool kSameHigh>
KV_AVX2_FN void EdgeStepOfRuns(int w0, int w1, const RoundKeys& keys, RunsState<G>& r) {
    __m256i c[G][4];
    BlocksOfStep<G, kSameHigh>(c, r.b, keys);
    for (int w = w0; w < w1; ++w) switch (w) {
            case 0: AddWordOfRuns<G, true>(c, 0, r); break;
            case 1: AddWordOfRuns<G, true>(c, 1, r); break;
            case 2: AddWordOfRuns<G, true>(c, 2, r); break;
            default: AddWordOfRuns<G, true>(c, 3, r); break;
        }
}

// The steps of SumRunsAvx2: the first from word a, the last up to the run's end.
// False when `stop` ended them early.
template <int G, bool kSameHigh>
KV_AVX2_FN bool StepsOfRuns(uint64_t a, uint64_t steps, uint64_t run, const RoundKeys& keys,
                            RunsState<G>& r, const Stop& stop) {
    const auto last_words = static_cast<int>(a + run - 4 * (steps - 1));
    EdgeStepOfRuns<G, kSameHigh>(static_cast<int>(a), steps == 1 ? last_words : 4, keys, r);
    // The words of step st - 1 are added while the rounds of step st run, where no term ends
    // among them.
    __m256i last[G][4] = {};  // set before use; zeroed for the compiler's flow analysis
    if (steps > 2) BlocksOfStep<G, kSameHigh>(last, r.b, keys);
    for (uint64_t st = 2; st + 1 < steps; ++st) {
        __m256i c[G][4];
        if (r.left > 4) {
            BlocksOfStep<G, kSameHigh>(c, r.b, keys, 1, AddWordsBetweenRounds<G>{last, r.s});
            r.left -= 4;
        } else {
            AddWordsOfRuns<G>(last, r);
            BlocksOfStep<G, kSameHigh>(c, r.b, keys);
        }
        for (int g = 0; g < G; ++g)
            for (int w = 0; w < 4; ++w) last[g][w] = c[g][w];
        if ((st & (kPollSteps - 1)) == 0 && stop()) return false;
    }
    if (steps > 2) AddWordsOfRuns<G>(last, r);
    if (steps > 1) EdgeStepOfRuns<G, kSameHigh>(0, last_words, keys, r);
    return true;
}

template <int G>
KV_AVX2_FN void SumRunsAvx2(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                            const Stop& stop);
void SumTermsAsSlices(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                      const Stop& stop);

// The terms that fill no run of the 8G lanes.
template <int G>
KV_AVX2 void SumFewerTerms(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                           const Stop& stop) {
    if constexpr (G > 1)
        SumRunsAvx2<G / 2>(seed, pos, n, count, out, stop);
    else
        SumTermsAsSlices(seed, pos, n, count, out, stop);
}

// The sums of SumUniforms with 8G runs of T consecutive terms side by side, lane l taking terms
// l T .. l T + T - 1, where T n is a multiple of 4: every lane's draws start at the same word of
// a block and its terms end at the same words, so no word is masked and no block is generated
// twice. The terms left over go to the runs of half as many lanes, and from 8 lanes on to the
// slices.
template <int G>
KV_AVX2_FN void SumRunsAvx2(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                            const Stop& stop) {
    constexpr uint64_t L = 8 * G;
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t q = RunQuantum(n);
    const uint64_t T = count / L / q * q;
    if (T == 0) {
        SumFewerTerms<G>(seed, pos, n, count, out, stop);
        return;
    }
    const RoundKeys keys = MakeKeys(seed);
    const uint64_t run = T * un;
    const uint64_t a = pos & 3;
    const uint64_t steps = (a + run + 3) / 4;
    RunsState<G> r;
    const bool same_high = StartLanes<G>(
        r.b, [&](uint64_t p) { return (pos + ((p & ~uint64_t{7}) | kPairLane[p & 7]) * run) >> 2; },
        (pos + L * run - 1) >> 2, keys);
    for (int g = 0; g < G; ++g) r.s[g][0] = r.s[g][1] = _mm256_setzero_pd();
    r.left = n;
    r.n = n;
    r.term = 0;
    r.T = T;
    r.out = out;
    if (!(same_high ? StepsOfRuns<G, true>(a, steps, run, keys, r, stop)
                    : StepsOfRuns<G, false>(a, steps, run, keys, r, stop)))
        return;
    if (L * T < count) SumFewerTerms<G>(seed, pos + L * run, n, count - L * T, out + L * T, stop);
}

// A step of StepsOfSlices whose words outside [from, to) of a lane add 0.0.
template <bool kSameHigh>
KV_AVX2 void MaskedStepOfSlices(uint64_t st, const __m256d (&from)[2][2], const __m256d (&to)[2][2],
                                const RoundKeys& keys, RunsState<2>& r) {
    __m256i c[2][4];
    BlocksOfStep<2, kSameHigh>(c, r.b, keys);
    for (int w = 0; w < 4; ++w) {
        const __m256d t = _mm256_set1_pd(static_cast<double>(4 * st + w));
        for (int g = 0; g < 2; ++g) {
            const __m256i x = _mm256_srli_epi32(c[g][w], 1);
            const __m256d u[2] = {
                UniformOfInteger(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x))),
                UniformOfInteger(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)))};
            for (int h = 0; h < 2; ++h) {
                const __m256d in = _mm256_and_pd(_mm256_cmp_pd(t, from[g][h], _CMP_GE_OQ),
                                                 _mm256_cmp_pd(t, to[g][h], _CMP_LT_OQ));
                r.s[g][h] = _mm256_add_pd(r.s[g][h], _mm256_and_pd(u[h], in));
            }
        }
    }
}

// The sums of SumSlices, lane l of 8G one slice. Lane l starts at block first[l] and moves on
// by one block a step; at steps 0 and from `full` on, the words outside the lane's slice add 0.0,
// which leaves a sum of non-negative numbers unchanged.
template <bool kSameHigh>
KV_AVX2_FN void StepsOfSlices(const uint64_t (&a)[16], uint64_t draws, uint64_t steps,
                              uint64_t full, const RoundKeys& keys, RunsState<2>& r) {
    __m256d from[2][2], to[2][2];
    for (int g = 0; g < 2; ++g)
        for (int h = 0; h < 2; ++h) {
            const uint64_t* l = a + 8 * g + 4 * h;
            from[g][h] = _mm256_setr_pd(static_cast<double>(l[0]), static_cast<double>(l[1]),
                                        static_cast<double>(l[2]), static_cast<double>(l[3]));
            to[g][h] = _mm256_add_pd(from[g][h], _mm256_set1_pd(static_cast<double>(draws)));
        }
    MaskedStepOfSlices<kSameHigh>(0, from, to, keys, r);
    for (uint64_t st = 1; st < full; ++st) {
        __m256i c[2][4];
        BlocksOfStep<2, kSameHigh>(c, r.b, keys);
        r.left = 1 << 30;  // no term ends within a slice
        AddWordOfRuns<2>(c, 0, r);
        AddWordOfRuns<2>(c, 1, r);
        AddWordOfRuns<2>(c, 2, r);
        AddWordOfRuns<2>(c, 3, r);
    }
    for (uint64_t st = std::max<uint64_t>(full, 1); st < steps; ++st)
        MaskedStepOfSlices<kSameHigh>(st, from, to, keys, r);
}

// 16 slices of `draws` draws from any positions, one to a lane, each added to its sum.
__attribute__((noinline)) KV_AVX2_FN void SumSixteenSlices(uint32_t seed, const uint64_t (&pos)[16],
                                                           uint64_t draws, double (&sums)[16]) {
    const RoundKeys keys = MakeKeys(seed);
    uint64_t first[16], last[16], a[16], a_least = 3, a_most = 0;
    for (int l = 0; l < 16; ++l) {
        first[l] = pos[l] >> 2;
        last[l] = (pos[l] + draws - 1) >> 2;
        a[l] = pos[l] & 3;
        a_least = std::min(a_least, a[l]);
        a_most = std::max(a_most, a[l]);
    }
    RunsState<2> r;
    const bool same_high = StartLanesAt(r.b, first, last, keys);
    for (int g = 0; g < 2; ++g)
        for (int h = 0; h < 2; ++h) r.s[g][h] = _mm256_loadu_pd(sums + 8 * g + 4 * h);
    r.n = 1 << 30;
    r.term = 0;
    r.T = 0;
    r.out = nullptr;
    // Every word of steps 1 .. full - 1 lies inside every lane's slice.
    const uint64_t steps = (a_most + draws + 3) / 4, full = (a_least + draws) / 4;
    if (same_high)
        StepsOfSlices<true>(a, draws, steps, full, keys, r);
    else
        StepsOfSlices<false>(a, draws, steps, full, keys, r);
    for (int g = 0; g < 2; ++g)
        for (int h = 0; h < 2; ++h) _mm256_storeu_pd(sums + 8 * g + 4 * h, r.s[g][h]);
}

// Where u of draw k of chain j (of C) lies among the 64 uniforms of a step of SumChainsAvx2:
// lane L = j 16 / C + k / 4 holds word k % 4 of the chain's blocks, and the step stores word w
// of lanes 4 i .. 4 i + 3 at 4 (4 i + w).
template <int C>
constexpr int ChainIndex(int j, int k) {
    const int lane = j * (16 / C) + k / 4;
    return ((lane / 4) * 4 + k % 4) * 4 + lane % 4;
}

// The uniforms of a step's 16 blocks, stored as ChainIndex places them.
KV_AVX2 void UniformsOfStep(const __m256i (&c)[2][4], double* u) {
#pragma GCC unroll 4
    for (int w = 0; w < 4; ++w)
#pragma GCC unroll 2
        for (int g = 0; g < 2; ++g) {
            const __m256i x = _mm256_srli_epi32(c[g][w], 1);
            _mm256_store_pd(u + ((2 * g) * 4 + w) * 4,
                            UniformOfInteger(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x))));
            _mm256_store_pd(u + ((2 * g + 1) * 4 + w) * 4,
                            UniformOfInteger(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1))));
        }
}

// The draws of a step of StepsOfChains that lie in the chains' slices: draw k of chain j at
// step st is draw K st + k - a[j] of its slice.
template <int C>
void AddPartialStep(const double* v, uint64_t st, const uint64_t (&a)[C], uint64_t draws,
                    double (&s)[C]) {
    constexpr int K = 64 / C;
    for (int j = 0; j < C; ++j)
        for (int k = 0; k < K; ++k) {
            const uint64_t d = K * st + static_cast<uint64_t>(k);
            if (d >= a[j] && d - a[j] < draws) s[j] += v[ChainIndex<C>(j, k)];
        }
}

// C slices (C = 1 or 2) of `draws` draws from any positions, each added to its sum one draw
// after another: chain j takes 16 / C consecutive blocks a step in lanes j 16 / C on. A step's
// uniforms are converted while the sums of the step before are added, so that the generator
// runs during the chains' latency.
template <int C, bool kSameHigh>
KV_AVX2_FN void StepsOfChains(const uint64_t (&a)[C], uint64_t draws, uint64_t steps,
                              const RoundKeys& keys, RunsState<2>& r, double (&sums)[C]) {
    constexpr int B = 16 / C;  // blocks of a chain a step
    constexpr int K = 4 * B;   // its draws
    alignas(32) double u[2][64];
    double s[C];
    for (int j = 0; j < C; ++j) s[j] = sums[j];
    uint64_t a_least = 3;
    for (int j = 0; j < C; ++j) a_least = std::min(a_least, a[j]);
    // Every draw of steps 1 .. full - 1 lies inside every chain's slice.
    const uint64_t full = (a_least + draws) / K;
    __m256i c[2][4];
    BlocksOfStep<2, kSameHigh>(c, r.b, keys, B);
    UniformsOfStep(c, u[0]);
    for (uint64_t st = 1; st < steps; ++st) {
        BlocksOfStep<2, kSameHigh>(c, r.b, keys, B);
        const double* v = u[(st - 1) & 1];
        if (st - 1 == 0 || st - 1 >= full) {
            AddPartialStep<C>(v, st - 1, a, draws, s);
        } else {
#pragma GCC unroll 64
            for (int k = 0; k < K; ++k)
#pragma GCC unroll 4
                for (int j = 0; j < C; ++j) s[j] += v[ChainIndex<C>(j, k)];
        }
        UniformsOfStep(c, u[st & 1]);
    }
    AddPartialStep<C>(u[(steps - 1) & 1], steps - 1, a, draws, s);
    for (int j = 0; j < C; ++j) sums[j] = s[j];
}

// The draws of a step of StepsOfFourChains added to the chains' sums, four to a vector add:
// block b of chain j lies in lane 4 b + j, so the half h of group g holds block 2 g + h of the
// four chains, and word w of it their draw 4 (2 g + h) + w of the step. Masked: draw k of a
// chain at step st is draw 16 st + k - a of its slice, those outside it adding 0.0.
template <bool kMasked>
KV_AVX2 void AddStepOfFourChains(const __m256i (*c)[4], uint64_t st, __m256d from, __m256d to,
                                 __m256d& s) {
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b)
#pragma GCC unroll 4
        for (int w = 0; w < 4; ++w) {
            const __m256i x = _mm256_srli_epi32(c[b / 2][w], 1);
            const __m128i half = b % 2 ? _mm256_extracti128_si256(x, 1) : _mm256_castsi256_si128(x);
            __m256d u = UniformOfInteger(_mm256_cvtepi32_pd(half));
            if constexpr (kMasked) {
                const __m256d t = _mm256_set1_pd(static_cast<double>(16 * st + 4 * b + w));
                u = _mm256_and_pd(u, _mm256_and_pd(_mm256_cmp_pd(t, from, _CMP_GE_OQ),
                                                   _mm256_cmp_pd(t, to, _CMP_LT_OQ)));
            }
            s = _mm256_add_pd(s, u);
        }
}

// Four slices of `draws` draws, each added to its sum one draw after another as SumChainsAvx2
// does, the four sums in one vector: chain j takes 4 consecutive blocks a step in lanes j, j + 4,
// j + 8 and j + 12, so that every draw of a step is added to all four sums with one vector add.
template <bool kSameHigh>
KV_AVX2_FN void StepsOfFourChains(const uint64_t (&a)[4], uint64_t draws, uint64_t steps,
                                  const RoundKeys& keys, LaneBlocks<2>& b, double (&sums)[4]) {
    const __m256d from = _mm256_setr_pd(static_cast<double>(a[0]), static_cast<double>(a[1]),
                                        static_cast<double>(a[2]), static_cast<double>(a[3]));
    const __m256d to = _mm256_add_pd(from, _mm256_set1_pd(static_cast<double>(draws)));
    // Every draw of steps 1 .. full - 1 lies inside every chain's slice.
    const uint64_t full = (*std::min_element(a, a + 4) + draws) / 16;
    __m256d s = _mm256_loadu_pd(sums);
    __m256i c[2][4];
    BlocksOfStep<2, kSameHigh>(c, b, keys, 4);
    AddStepOfFourChains<true>(c, 0, from, to, s);
    for (uint64_t st = 1; st < std::min(full, steps); ++st) {
        BlocksOfStep<2, kSameHigh>(c, b, keys, 4);
        AddStepOfFourChains<false>(c, st, from, to, s);
    }
    for (uint64_t st = std::max<uint64_t>(full, 1); st < steps; ++st) {
        BlocksOfStep<2, kSameHigh>(c, b, keys, 4);
        AddStepOfFourChains<true>(c, st, from, to, s);
    }
    _mm256_storeu_pd(sums, s);
}

// The draws of a step of two chains in a group of 8 lanes added to their sums, two to a
// 128-bit add: block b of chain j lies in lane 2 b + j, so the half h of the group holds blocks
// 2 h and 2 h + 1 of both, word w of block 2 h in the low two doubles of its uniforms and of
// block 2 h + 1 in the high ones. Masked as AddStepOfFourChains.
template <bool kMasked>
KV_AVX2 void AddStepOfTwoChains(const __m256i (&c)[4], uint64_t st, __m128d from, __m128d to,
                                __m128d& s) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        __m256d u[4];
#pragma GCC unroll 4
        for (int w = 0; w < 4; ++w) {
            const __m256i x = _mm256_srli_epi32(c[w], 1);
            const __m128i half = h ? _mm256_extracti128_si256(x, 1) : _mm256_castsi256_si128(x);
            u[w] = UniformOfInteger(_mm256_cvtepi32_pd(half));
        }
#pragma GCC unroll 2
        for (int b = 2 * h; b < 2 * h + 2; ++b)
#pragma GCC unroll 4
            for (int w = 0; w < 4; ++w) {
                __m128d v = b % 2 ? _mm256_extractf128_pd(u[w], 1) : _mm256_castpd256_pd128(u[w]);
                if constexpr (kMasked) {
                    const __m128d t = _mm_set1_pd(static_cast<double>(16 * st + 4 * b + w));
                    v = _mm_and_pd(v, _mm_and_pd(_mm_cmpge_pd(t, from), _mm_cmplt_pd(t, to)));
                }
                s = _mm_add_pd(s, v);
            }
    }
}

// Six slices as StepsOfFourChains takes four, on 24 lanes: chains 0 .. 3 in lanes 0 .. 15 as
// there, chains 4 and 5 in lanes 16 .. 23 as AddStepOfTwoChains places them, so that the two
// chains' dependent adds overlap the generator of all 24 blocks of a step.
template <bool kSameHigh>
KV_AVX2_FN void StepsOfSixChains(const uint64_t (&a)[6], uint64_t draws, uint64_t steps,
                                 const RoundKeys& keys, LaneBlocks<3>& b, double (&sums)[6]) {
    const auto d = [&](int j) { return static_cast<double>(a[j]); };
    const __m256d from4 = _mm256_setr_pd(d(0), d(1), d(2), d(3));
    const __m256d to4 = _mm256_add_pd(from4, _mm256_set1_pd(static_cast<double>(draws)));
    const __m128d from2 = _mm_setr_pd(d(4), d(5));
    const __m128d to2 = _mm_add_pd(from2, _mm_set1_pd(static_cast<double>(draws)));
    // Every draw of steps 1 .. full - 1 lies inside every chain's slice.
    const uint64_t full = (*std::min_element(a, a + 6) + draws) / 16;
    __m256d s4 = _mm256_loadu_pd(sums);
    __m128d s2 = _mm_loadu_pd(sums + 4);
    __m256i c[3][4];
    BlocksOfStep<3, kSameHigh>(c, b, keys, 4);
    AddStepOfFourChains<true>(c, 0, from4, to4, s4);
    AddStepOfTwoChains<true>(c[2], 0, from2, to2, s2);
    for (uint64_t st = 1; st < std::min(full, steps); ++st) {
        BlocksOfStep<3, kSameHigh>(c, b, keys, 4);
        AddStepOfFourChains<false>(c, st, from4, to4, s4);
        AddStepOfTwoChains<false>(c[2], st, from2, to2, s2);
    }
    for (uint64_t st = std::max<uint64_t>(full, 1); st < steps; ++st) {
        BlocksOfStep<3, kSameHigh>(c, b, keys, 4);
        AddStepOfFourChains<true>(c, st, from4, to4, s4);
        AddStepOfTwoChains<true>(c[2], st, from2, to2, s2);
    }
    _mm256_storeu_pd(sums, s4);
    _mm_storeu_pd(sums + 4, s2);
}

__attribute__((noinline)) KV_AVX2_FN void SumSixChainsAvx2(uint32_t seed, const uint64_t* pos,
                                                           uint64_t draws, double* sums) {
    const RoundKeys keys = MakeKeys(seed);
    uint64_t first[24], last[24], a[6], a_most = 0;
    for (int j = 0; j < 6; ++j) {
        a[j] = pos[j] & 3;
        a_most = std::max(a_most, a[j]);
    }
    const uint64_t steps = (a_most + draws + 15) / 16;
    for (int l = 0; l < 24; ++l) {
        const int chain = l < 16 ? l % 4 : 4 + l % 2, block = l < 16 ? l / 4 : (l - 16) / 2;
        first[l] = (pos[chain] >> 2) + static_cast<uint64_t>(block);
        last[l] = first[l] + (steps - 1) * 4;
    }
    LaneBlocks<3> b;
    double s[6];
    std::copy_n(sums, 6, s);
    if (StartLanesAt(b, first, last, keys))
        StepsOfSixChains<true>(a, draws, steps, keys, b, s);
    else
        StepsOfSixChains<false>(a, draws, steps, keys, b, s);
    std::copy_n(s, 6, sums);
}

// Out of line, as the slices' kernel: inlined into SumSlicesAvx2, the chains' loops would get
// another register allocation, with more spills in some of them.
template <int C>
__attribute__((noinline)) KV_AVX2_FN void SumChainsAvx2(uint32_t seed, const uint64_t* pos,
                                                        uint64_t draws, double* sums) {
    constexpr int B = 16 / C;
    const RoundKeys keys = MakeKeys(seed);
    uint64_t first[16], last[16], a[C], a_most = 0;
    for (int j = 0; j < C; ++j) {
        a[j] = pos[j] & 3;
        a_most = std::max(a_most, a[j]);
    }
    const uint64_t steps = (a_most + draws + 4 * B - 1) / (4 * B);
    for (int l = 0; l < 16; ++l) {
        // Four chains take their blocks in turn across the lanes, fewer each a run of them.
        const int chain = C == 4 ? l % 4 : l / B, block = C == 4 ? l / 4 : l % B;
        first[l] = (pos[chain] >> 2) + static_cast<uint64_t>(block);
        last[l] = first[l] + (steps - 1) * B;
    }
    RunsState<2> r;
    double s[C];
    std::copy_n(sums, C, s);
    const bool same_high = StartLanesAt(r.b, first, last, keys);
    if constexpr (C == 4) {
        if (same_high)
            StepsOfFourChains<true>(a, draws, steps, keys, r.b, s);
        else
            StepsOfFourChains<false>(a, draws, steps, keys, r.b, s);
    } else if (same_high) {
        StepsOfChains<C, true>(a, draws, steps, keys, r, s);
    } else {
        StepsOfChains<C, false>(a, draws, steps, keys, r, s);
    }
    std::copy_n(s, C, sums);
}

// What the short-term kernels do with their sums: store them, or (NormalTails) store their
// normal tails.
struct StoreSums {
    double operator()(double s) const { return s; }
    KV_AVX2 void operator()(__m256d s, double* out) const { _mm256_storeu_pd(out, s); }
};

// The uniforms of blocks 8g + 2p, 8g + 2p + 1, 8g + 2p + 4 and 8g + 2p + 5 of a step's 16
// consecutive blocks (lane l of c: block l) in stream order, word w of block l at u[4 l + w]. The
// words of each block are gathered into one 128-bit half by a transposition of the 32-bit lanes
// before they are converted.
template <class Finish = StoreSums>
KV_AVX2 void StreamUniformsOfPair(const __m256i (&c)[2][4], int g, int p, double* u,
                                  const Finish& finish = {}) {
    const __m256i a =
        p == 0 ? _mm256_unpacklo_epi32(c[g][0], c[g][1]) : _mm256_unpackhi_epi32(c[g][0], c[g][1]);
    const __m256i d =
        p == 0 ? _mm256_unpacklo_epi32(c[g][2], c[g][3]) : _mm256_unpackhi_epi32(c[g][2], c[g][3]);
    // Block 2p + j of the group in the low 128 bits of r[j], block 2p + j + 4 in the high ones.
    const __m256i r[2] = {_mm256_unpacklo_epi64(a, d), _mm256_unpackhi_epi64(a, d)};
#pragma GCC unroll 2
    for (int j = 0; j < 2; ++j) {
        const __m256i x = _mm256_srli_epi32(r[j], 1);
        double* block = u + 4 * (8 * g + 2 * p + j);
        finish(UniformOfInteger(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x))), block);
        finish(UniformOfInteger(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1))), block + 16);
    }
}

KV_AVX2 void StreamUniformsOfStep(const __m256i (&c)[2][4], double* u) {
    for (int q = 0; q < 4; ++q) StreamUniformsOfPair(c, q / 2, q % 2, u);
}

// StreamUniformsOfStep of the step before, a quarter after each odd round of the next step's
// generator, so that the conversion runs in the gaps of the rounds' chains; each four uniforms
// through `finish`.
template <class Finish = StoreSums>
struct StreamBetweenRounds {
    const __m256i (&c)[2][4];
    double* u;
    Finish finish = {};
    KV_AVX2 void operator()(int r) const {
        if (r % 2 == 1 && r < 8) StreamUniformsOfPair(c, r / 4, (r / 2) % 2, u, finish);
    }
};

// out[t] = finish(the running sum of u[N t] .. u[N t + N - 1]) for t < terms (N = 1 or 2), four
// at a time.
template <int N, class Finish>
KV_AVX2 void SumsOfConsecutive(const double* u, size_t terms, double* out, const Finish& finish) {
    static_assert(N == 1 || N == 2);
    size_t t = 0;
    for (; t + 4 <= terms; t += 4) {
        if constexpr (N == 1) {
            finish(_mm256_loadu_pd(u + t), out + t);
        } else {
            // {u0 + u1, u4 + u5, u2 + u3, u6 + u7} put in order.
            const __m256d h =
                _mm256_hadd_pd(_mm256_loadu_pd(u + 2 * t), _mm256_loadu_pd(u + 2 * t + 4));
            finish(_mm256_permute4x64_pd(h, 0xD8), out + t);
        }
    }
    for (; t < terms; ++t) out[t] = finish(N == 1 ? u[t] : u[2 * t] + u[2 * t + 1]);
}

// Steps of a fill of SumShortTerms' buffer.
constexpr int kShortFill = 16;

// The sums of SumUniforms for terms of N draws (1 or 2), each through `finish`: the lanes take 16
// consecutive blocks a step, whose uniforms go to a buffer in stream order, and the terms are
// summed from there, the draw of a term that does not end in a fill kept for the next.
template <int N, bool kSameHigh, class Finish>
KV_AVX2 void StepsOfShortTerms(uint64_t pos, size_t count, uint64_t steps, const RoundKeys& keys,
                               LaneBlocks<2>& b, double* out, const Stop& stop,
                               const Finish& finish) {
    alignas(32) double u[64 * kShortFill + 4];
    constexpr auto un = static_cast<size_t>(N);
    size_t have = 0, at = 0, i = 0;
    for (uint64_t st = 0; i < count;) {
        // The draw kept, if any, moved to the front.
        const size_t keep = have - at;
        if (keep > 0) u[0] = u[at];
        have = keep;
        // The uniforms of each step are made during the rounds of the next, the last step's
        // after the fill's rounds.
        __m256i last[2][4];
        BlocksOfStep<2, kSameHigh>(last, b, keys, 16);
        for (int f = 1; f < kShortFill && st + 1 < steps; ++f, ++st) {
            if ((st & (kPollSteps - 1)) == kPollSteps - 1 && stop()) return;
            __m256i c[2][4];
            BlocksOfStep<2, kSameHigh>(c, b, keys, 16, StreamBetweenRounds<>{last, u + have});
            have += 64;
            for (int g = 0; g < 2; ++g)
                for (int w = 0; w < 4; ++w) last[g][w] = c[g][w];
        }
        StreamUniformsOfStep(last, u + have);
        have += 64;
        ++st;
        at = i == 0 && keep == 0 ? pos & 3 : 0;
        const size_t terms = std::min(count - i, (have - at) / un);
        SumsOfConsecutive<N>(u + at, terms, out + i, finish);
        i += terms;
        at += terms * un;
    }
}

// The draws of a step that fall in out[0 .. n - 1] through `finish`, from their 64 uniforms u,
// draw i going to out[f + i].
template <class Finish>
KV_AVX2 void FinishEdge(const double* u, int64_t f, int64_t n, double* out, const Finish& finish) {
    const int64_t end = std::min<int64_t>(64, n - f);
    int64_t i = std::max<int64_t>(0, -f);
    for (; i + 4 <= end; i += 4) finish(_mm256_loadu_pd(u + i), out + f + i);
    for (; i < end; ++i) out[f + i] = finish(u[i]);
}

// The terms of one draw of SumShortTerms: a step's 64 uniforms go through `finish` straight to
// their places in out, draw i of step st to out[64 st + i - a] (a = pos % 4); only those of a step
// at either end of out go by a buffer.
template <bool kSameHigh, class Finish>
KV_AVX2 void StepsOfSingleDraws(uint64_t pos, size_t count, uint64_t steps, const RoundKeys& keys,
                                LaneBlocks<2>& b, double* out, const Stop& stop,
                                const Finish& finish) {
    const auto a = static_cast<int64_t>(pos & 3);
    const auto n = static_cast<int64_t>(count);
    const auto first = [&](uint64_t st) { return 64 * static_cast<int64_t>(st) - a; };
    const auto inside = [&](uint64_t st) { return first(st) >= 0 && first(st) + 64 <= n; };
    alignas(32) double edge[64];
    __m256i last[2][4];
    BlocksOfStep<2, kSameHigh>(last, b, keys, 16);
    for (uint64_t st = 1; st < steps; ++st) {
        if ((st & (kPollSteps - 1)) == kPollSteps - 1 && stop()) return;
        __m256i c[2][4];
        if (inside(st - 1)) {
            BlocksOfStep<2, kSameHigh>(
                c, b, keys, 16, StreamBetweenRounds<Finish>{last, out + first(st - 1), finish});
        } else {
            BlocksOfStep<2, kSameHigh>(c, b, keys, 16, StreamBetweenRounds<>{last, edge});
            FinishEdge(edge, first(st - 1), n, out, finish);
        }
        for (int g = 0; g < 2; ++g)
            for (int w = 0; w < 4; ++w) last[g][w] = c[g][w];
    }
    if (inside(steps - 1)) {
        for (int q = 0; q < 4; ++q)
            StreamUniformsOfPair(last, q / 2, q % 2, out + first(steps - 1), finish);
    } else {
        StreamUniformsOfStep(last, edge);
        FinishEdge(edge, first(steps - 1), n, out, finish);
    }
}

template <int N, class Finish = StoreSums>
KV_AVX2_FN void SumShortTerms(uint32_t seed, uint64_t pos, size_t count, double* out,
                              const Stop& stop, const Finish& finish = {}) {
    const RoundKeys keys = MakeKeys(seed);
    const uint64_t b0 = pos >> 2;
    const uint64_t steps = ((pos & 3) + count * uint64_t{N} + 63) / 64;
    LaneBlocks<2> b;
    const bool same_high = StartLanes<2>(
        b, [&](uint64_t l) { return b0 + l; }, b0 + 16 * steps - 1, keys);
    // Sums of one draw straight from the generator; normal tails by the buffer, so that the
    // generator's rounds run apart from the tails and from their stores into the values, which
    // are mostly fresh pages (straight from the rounds they took 17 % longer).
    if constexpr (N == 1 && std::is_same_v<Finish, StoreSums>) {
        if (same_high)
            StepsOfSingleDraws<true>(pos, count, steps, keys, b, out, stop, finish);
        else
            StepsOfSingleDraws<false>(pos, count, steps, keys, b, out, stop, finish);
    } else if (same_high) {
        StepsOfShortTerms<N, true>(pos, count, steps, keys, b, out, stop, finish);
    } else {
        StepsOfShortTerms<N, false>(pos, count, steps, keys, b, out, stop, finish);
    }
}

// Terms of any count and length, 16 at a time as slices of every lane's term, in pieces of
// kPollSteps steps between two looks at `stop`.
void SumTermsAsSlices(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                      const Stop& stop) {
    const uint64_t un = static_cast<uint64_t>(n);
    for (size_t first = 0; first < count; first += kSliceLanes) {
        const size_t c = std::min(kSliceLanes, count - first);
        uint64_t p[kSliceLanes];
        double s[kSliceLanes] = {};
        for (size_t l = 0; l < c; ++l) p[l] = pos + (first + l) * un;
        for (uint64_t done = 0; done < un;) {
            const uint64_t d = std::min(un - done, 4 * kPollSteps);
            SumSlicesAvx2(seed, p, c, d, s);
            for (size_t l = 0; l < c; ++l) p[l] += d;
            done += d;
            if (stop()) return;
        }
        std::copy_n(s, c, out + first);
    }
}
#endif  // KV_AVX2_KERNELS

}  // namespace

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

void SumSlicesPortable(uint32_t seed, const uint64_t* pos, size_t count, uint64_t draws,
                       double* sums) {
    for (size_t i = 0; i < count; ++i) {
        uint64_t p = pos[i], left = draws;
        double s = sums[i];
        while (left > 0) {
            const std::array<uint32_t, 4> w = PhiloxBlock(seed, (p >> 2) & kBlockMask);
            for (unsigned q = p & 3; q < 4 && left > 0; ++q, --left, ++p) s += UniformOfWord(w[q]);
        }
        sums[i] = s;
    }
}

void UniformsOfWordsPortable(const uint32_t* w, size_t count, double* out) {
    for (size_t i = 0; i < count; ++i) out[i] = UniformOfWord(w[i]);
}

#if defined(__wasm_simd128__)
void SumUniformsSimd128(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                        const Stop& stop) {
    SumRunsSimd128<kSimd128Groups>(seed, pos, n, count, out, stop);
}
#endif

#if KV_AVX2_KERNELS
KV_AVX2_FN void SumUniformsAvx2(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                                const Stop& stop) {
    // Terms of one or two draws: a term's end among every word of the run kernel's steps costs
    // more than a second pass over the step's uniforms.
    if (n == 1) return SumShortTerms<1>(seed, pos, count, out, stop);
    if (n == 2) return SumShortTerms<2>(seed, pos, count, out, stop);
    SumRunsAvx2<kRunsG>(seed, pos, n, count, out, stop);
}

// Terms of one or two draws get their tails in the short-term kernel, while their sums are at
// hand; longer ones from the sums the run kernel leaves.
KV_AVX2_FN void NormalsOfUniformSumsAvx2(uint32_t seed, uint64_t pos, int32_t n, size_t count,
                                         double root, double* out, double* sums, const Stop& stop) {
    const NormalTails tails = NormalTails::Of(n, root);
    if (n == 1) return SumShortTerms<1>(seed, pos, count, out, stop, tails);
    if (n == 2) return SumShortTerms<2>(seed, pos, count, out, stop, tails);
    SumUniformsAvx2(seed, pos, n, count, sums, stop);
    if (!stop()) NormalsOfSumsAvx2(sums, count, n, root, out);
}

KV_AVX2_FN void SumSlicesAvx2(uint32_t seed, const uint64_t* pos, size_t count, uint64_t draws,
                              double* sums) {
    if (draws == 0) return;
    // Lanes of their own for nearly 16 slices; below that chains of consecutive blocks.
    if (count >= kSliceLanes - 2) {
        uint64_t p[kSliceLanes];
        double s[kSliceLanes] = {};
        for (size_t l = 0; l < kSliceLanes; ++l) p[l] = pos[std::min(l, count - 1)];
        std::copy_n(sums, count, s);
        SumSixteenSlices(seed, p, draws, s);
        std::copy_n(s, count, sums);
        return;
    }
    size_t i = 0;
    // Two chains left over ride along with four.
    while (count - i >= 4) {
        const size_t rest = count - i;
        if (rest == 6 || rest == 7) {
            SumSixChainsAvx2(seed, pos + i, draws, sums + i);
            i += 6;
        } else {
            SumChainsAvx2<4>(seed, pos + i, draws, sums + i);
            i += 4;
        }
    }
    for (; i + 2 <= count; i += 2) SumChainsAvx2<2>(seed, pos + i, draws, sums + i);
    if (i < count) SumChainsAvx2<1>(seed, pos + i, draws, sums + i);
}

// Four words at a time, each shifted to its 31-bit integer in its 32-bit lane.
KV_AVX2_FN void UniformsOfWordsAvx2(const uint32_t* w, size_t count, double* out) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i x =
            _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)), 1);
        _mm256_storeu_pd(out + i, UniformOfInteger(_mm256_cvtepi32_pd(x)));
    }
    for (; i < count; ++i) out[i] = UniformOfWord(w[i]);
}
#endif  // KV_AVX2_KERNELS

}  // namespace kernels

// A call of SumUniforms of a multiple of this many terms runs all of them on the lanes of the
// run kernel.
uint64_t TermsOfWholeRuns(int32_t draws_per_term) {
    return 8 * kernels::kRunsG * kernels::RunQuantum(draws_per_term);
}

}  // namespace fast

}  // namespace kv
