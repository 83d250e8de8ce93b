// The integer source alone in the AVX2 lanes and portably: Philox4x32-10 of any counter, the
// words of consecutive blocks, and the xor of the integers of many blocks.
#include <algorithm>
#include <array>

#include "variates/kernels.h"
#include "variates/source.h"
#if KV_AVX2_KERNELS
#include "variates/lanes_avx2.h"
#endif

namespace kv {

namespace fast {

namespace kernels {

#if KV_AVX2_KERNELS
namespace {

// The xor of the 31-bit integers of `steps` blocks of every lane of b, by the run kernel's
// generator.
template <int G, bool kSameHigh>
KV_AVX2_FN __m256i XorOfLaneBlocks(LaneBlocks<G>& b, uint64_t steps, const RoundKeys& keys) {
    __m256i acc = _mm256_setzero_si256();
    for (uint64_t st = 0; st < steps; ++st) {
        __m256i c[G][4];
        BlocksOfStep<G, kSameHigh>(c, b, keys);
        for (int g = 0; g < G; ++g)
            for (int w = 0; w < 4; ++w) acc = _mm256_xor_si256(acc, _mm256_srli_epi32(c[g][w], 1));
    }
    return acc;
}

}  // namespace

KV_AVX2_FN std::array<uint32_t, 4> PhiloxOfAvx2(const std::array<uint32_t, 4>& counter,
                                                const std::array<uint32_t, 2>& key) {
    const RoundKeys keys = MakeKeys(key[0], key[1]);
    __m256i c[1][4];
    for (int w = 0; w < 4; ++w) c[0][w] = _mm256_set1_epi32(static_cast<int>(counter[w]));
    PhiloxRounds<1>(c, keys);
    std::array<uint32_t, 4> out;
    for (int w = 0; w < 4; ++w) out[w] = static_cast<uint32_t>(_mm256_cvtsi256_si32(c[0][w]));
    return out;
}

// Eight blocks a step, one to a lane.
KV_AVX2_FN void PhiloxWordsAvx2(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out) {
    const RoundKeys keys = MakeKeys(seed);
    for (size_t i = 0; i < blocks; i += 8) {
        alignas(32) uint32_t lo[8], hi[8];
        for (size_t l = 0; l < 8; ++l) {
            const uint64_t b = (block0 + i + l) & kBlockMask;
            lo[l] = static_cast<uint32_t>(b);
            hi[l] = static_cast<uint32_t>(b >> 32);
        }
        __m256i c[1][4] = {{_mm256_load_si256(reinterpret_cast<const __m256i*>(lo)),
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(hi)),
                            _mm256_setzero_si256(), _mm256_setzero_si256()}};
        PhiloxRounds<1>(c, keys);
        alignas(32) uint32_t words[4][8];
        for (int w = 0; w < 4; ++w)
            _mm256_store_si256(reinterpret_cast<__m256i*>(words[w]), c[0][w]);
        for (size_t l = 0; l < 8 && i + l < blocks; ++l)
            for (int w = 0; w < 4; ++w) out[4 * (i + l) + w] = words[w][l];
    }
}

// Lane l of the run kernel's generator takes blocks block0 + l S .. block0 + l S + S - 1; the
// blocks left over go to the source.
KV_AVX2_FN uint32_t XorOfIntegersAvx2(uint32_t seed, uint64_t block0, size_t blocks) {
    constexpr uint64_t L = 8 * kRunsG;
    const RoundKeys keys = MakeKeys(seed);
    const uint64_t S = blocks / L;
    uint32_t x = 0;
    if (S > 0) {
        LaneBlocks<kRunsG> b;
        const bool same_high = StartLanes<kRunsG>(
            b, [&](uint64_t l) { return block0 + l * S; }, block0 + L * S - 1, keys);
        const __m256i acc = same_high ? XorOfLaneBlocks<kRunsG, true>(b, S, keys)
                                      : XorOfLaneBlocks<kRunsG, false>(b, S, keys);
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
        for (const uint32_t lane : lanes) x ^= lane;
    }
    for (uint64_t i = L * S; i < blocks; ++i)
        for (const uint32_t w : PhiloxBlock(seed, (block0 + i) & kBlockMask)) x ^= w >> 1;
    return x;
}
#endif  // KV_AVX2_KERNELS

std::array<uint32_t, 4> PhiloxOfPortable(const std::array<uint32_t, 4>& counter,
                                         const std::array<uint32_t, 2>& key) {
    return Philox4x32_10(counter, key);
}

void PhiloxWordsPortable(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out) {
    for (size_t i = 0; i < blocks; ++i) {
        const std::array<uint32_t, 4> w = PhiloxBlock(seed, (block0 + i) & kBlockMask);
        std::copy(w.begin(), w.end(), out + 4 * i);
    }
}

uint32_t XorOfIntegersPortable(uint32_t seed, uint64_t block0, size_t blocks) {
    uint32_t x = 0;
    for (size_t i = 0; i < blocks; ++i)
        for (const uint32_t w : PhiloxBlock(seed, (block0 + i) & kBlockMask)) x ^= w >> 1;
    return x;
}

}  // namespace kernels

}  // namespace fast

}  // namespace kv
