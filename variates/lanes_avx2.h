#pragma once
// Philox4x32-10 in the AVX2 lanes, one block to a 32-bit lane, for the kernels of kernels.h:
// the round keys, the rounds, and the block counters of 8G lanes moving on step by step. Only
// x86-64 builds include it; every function is compiled for AVX2 and FMA and runs only where
// the machine has them.
#include <Random123/philox.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "variates/kernels.h"

#define KV_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline
#define KV_AVX2_FN __attribute__((target("avx2,fma")))

namespace kv {

namespace fast {

namespace kernels {

// The round multipliers and the Weyl increments of the key: those of the library that
// Philox4x32_10 runs, so that the kernel's generator cannot differ from it.
inline constexpr uint32_t kM0 = PHILOX_M4x32_0;
inline constexpr uint32_t kM1 = PHILOX_M4x32_1;
inline constexpr uint32_t kW0 = PHILOX_W32_0;
inline constexpr uint32_t kW1 = PHILOX_W32_1;

// A 32-bit word in every lane of a vector, kept in memory, so that a round's xor can take its
// key as an operand in place of a broadcast in every round (a key the compiler can work out
// from constants, as those of a zero key word, it may still build from immediates).
struct alignas(32) KeyWords {
    uint32_t w[8];
};

inline KeyWords Spread(uint32_t k) {
    KeyWords v;
    std::fill(v.w, v.w + 8, k);
    return v;
}

// The key of each of the ten rounds, each word in the low half of a 64-bit lane, and in every
// lane of a vector.
struct RoundKeys {
    uint64_t k0[10];
    uint64_t k1[10];
    KeyWords v0[10];
    KeyWords v1[10];
};

inline RoundKeys MakeKeys(uint32_t key0, uint32_t key1 = 0) {
    RoundKeys keys;
    uint32_t a = key0, b = key1;
    for (int r = 0; r < 10; ++r, a += kW0, b += kW1) {
        keys.k0[r] = a;
        keys.k1[r] = b;
        keys.v0[r] = Spread(a);
        keys.v1[r] = Spread(b);
    }
    return keys;
}

// One round of Philox4x32-10 on 8G blocks, one block to a 32-bit lane: c[g][w] holds word w of
// the blocks of lanes 8g .. 8g + 7. The high halves of the products come from two
// multiplications of the even and the odd lanes, the low halves from one.
template <int G>
KV_AVX2 void Round(__m256i (&c)[G][4], __m256i k0, __m256i k1) {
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

KV_AVX2 __m256i Key32(const KeyWords& k) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(k.w));
}

// What the rounds do in between: nothing, or other work whose instructions the processor then
// runs in the gaps of the rounds' chains (between(r) after round r + 1).
struct NoWork {
    void operator()(int) const {}
};

template <int G, class Between = NoWork>
KV_AVX2 void PhiloxRounds(__m256i (&c)[G][4], const RoundKeys& keys, const Between& between = {}) {
#pragma GCC unroll 10
    for (int r = 0; r < 10; ++r) {
        Round<G>(c, Key32(keys.v0[r]), Key32(keys.v1[r]));
        between(r);
    }
}

// Where every lane's counter is {lo, h, 0, 0} with the same h, round 1 leaves h ^ key0 in word
// 0 of every lane, so the product that round 2 makes of it is the same in every lane: its high
// half joins round 2's key of word 2, and its low half (word 3 after round 2) round 3's.
struct SameHigh {
    uint32_t w0 = 0;  // word 0 after round 1
    KeyWords k1_2{};  // round 2's key of word 2 with the high half
    KeyWords k1_3{};  // round 3's with the low half
};

inline SameHigh MakeSameHigh(uint32_t h, const RoundKeys& keys) {
    SameHigh s;
    s.w0 = h ^ static_cast<uint32_t>(keys.k0[0]);
    const uint64_t p = uint64_t{s.w0} * kM0;
    s.k1_2 = Spread(static_cast<uint32_t>(p >> 32) ^ static_cast<uint32_t>(keys.k1[1]));
    s.k1_3 = Spread(static_cast<uint32_t>(p) ^ static_cast<uint32_t>(keys.k1[2]));
    return s;
}

// PhiloxRounds of counters {c[g][0], h, 0, 0} (the other words of c are not read).
template <int G, class Between = NoWork>
KV_AVX2 void PhiloxRoundsSameHigh(__m256i (&c)[G][4], const SameHigh& same, const RoundKeys& keys,
                                  const Between& between = {}) {
    const __m256i m0 = _mm256_set1_epi32(static_cast<int>(kM0));
    const __m256i m1 = _mm256_set1_epi32(static_cast<int>(kM1));
    const __m256i k1_0 = Key32(keys.v1[0]), k0_1 = Key32(keys.v0[1]);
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
    between(0);
    between(1);
    Round<G>(c, Key32(keys.v0[2]), Key32(same.k1_3));
    between(2);
#pragma GCC unroll 7
    for (int r = 3; r < 10; ++r) {
        Round<G>(c, Key32(keys.v0[r]), Key32(keys.v1[r]));
        between(r);
    }
}

// The block numbers of the next step of 8G lanes, low and high halves of lanes 8g .. 8g + 7.
template <int G>
struct LaneBlocks {
    __m256i lo[G];
    __m256i hi[G];  // unused where every block has the high word of `same`
    SameHigh same;
};

// The blocks of every lane at this step, then the block numbers moved on by `stride`.
template <int G, bool kSameHigh, class Between = NoWork>
KV_AVX2 void BlocksOfStep(__m256i (&c)[G][4], LaneBlocks<G>& b, const RoundKeys& keys,
                          int stride = 1, const Between& between = {}) {
    const __m256i step = _mm256_set1_epi32(stride);
    if constexpr (kSameHigh) {
        for (int g = 0; g < G; ++g) {
            c[g][0] = b.lo[g];
            b.lo[g] = _mm256_add_epi32(b.lo[g], step);
        }
        PhiloxRoundsSameHigh<G>(c, b.same, keys, between);
        return;
    }
    const __m256i high_mask = _mm256_set1_epi32(static_cast<int>(kBlockMask >> 32));
    const __m256i below = _mm256_set1_epi32(stride - 1);
    for (int g = 0; g < G; ++g) {
        c[g][0] = b.lo[g];
        c[g][1] = _mm256_and_si256(b.hi[g], high_mask);
        c[g][2] = _mm256_setzero_si256();
        c[g][3] = _mm256_setzero_si256();
        b.lo[g] = _mm256_add_epi32(b.lo[g], step);
        // The low word wrapped where it is now below the stride.
        const __m256i carry = _mm256_cmpeq_epi32(_mm256_min_epu32(b.lo[g], below), b.lo[g]);
        b.hi[g] = _mm256_sub_epi32(b.hi[g], carry);
    }
    PhiloxRounds<G>(c, keys, between);
}

// Lane l of b starts at block first(l), for l < 8G, lane 0 at the least; true (b.same set)
// where every block from there to `last` has the same high word.
template <int G, class FirstBlock>
KV_AVX2_FN bool StartLanes(LaneBlocks<G>& b, const FirstBlock& first, uint64_t last,
                           const RoundKeys& keys) {
    for (int g = 0; g < G; ++g) {
        alignas(32) uint32_t lo[8], hi[8];
        for (int j = 0; j < 8; ++j) {
            const uint64_t block = first(8 * static_cast<uint64_t>(g) + j);
            lo[j] = static_cast<uint32_t>(block);
            hi[j] = static_cast<uint32_t>(block >> 32);
        }
        b.lo[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
        b.hi[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
    }
    const uint64_t first_block = first(0) & kBlockMask, last_block = last & kBlockMask;
    const bool same_high = last_block >= first_block && first_block >> 32 == last_block >> 32;
    if (same_high) b.same = MakeSameHigh(static_cast<uint32_t>(first_block >> 32), keys);
    return same_high;
}

// Lane l of b at block first[l] (l < 8G); true (b.same set) where the blocks of every lane from
// there to last[l] have one high word.
template <int G>
KV_AVX2_FN bool StartLanesAt(LaneBlocks<G>& b, const uint64_t (&first)[8 * G],
                             const uint64_t (&last)[8 * G], const RoundKeys& keys) {
    uint64_t least = first[0] & kBlockMask, most = least;
    bool same_high = true;
    for (int l = 0; l < 8 * G; ++l) {
        const uint64_t f = first[l] & kBlockMask, e = last[l] & kBlockMask;
        same_high = same_high && e >= f;
        least = std::min(least, f);
        most = std::max(most, e);
    }
    same_high = same_high && least >> 32 == most >> 32;
    for (int g = 0; g < G; ++g) {
        alignas(32) uint32_t lo[8], hi[8];
        for (int j = 0; j < 8; ++j) {
            lo[j] = static_cast<uint32_t>(first[8 * g + j]);
            hi[j] = static_cast<uint32_t>(first[8 * g + j] >> 32);
        }
        b.lo[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
        b.hi[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
    }
    if (same_high) b.same = MakeSameHigh(static_cast<uint32_t>(least >> 32), keys);
    return same_high;
}

}  // namespace kernels

}  // namespace fast

}  // namespace kv
