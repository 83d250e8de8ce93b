#pragma once
// The kernels of the fast path: sums of uniform draws of the integer source of variates/source.h
// many lanes at a time, and the normal tails of those sums. Each gives the bits of its sequential
// definition, with AVX2 where `simd` asks for it and the machine has it, in WebAssembly's lanes
// where the build has them, and portably otherwise (philox_simd.cpp chooses; the kernels live in
// sum_kernels.cpp, normal_tail.cpp and philox_lanes.cpp).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "numeric/progress.h"

namespace kv {

namespace fast {

// Whether the AVX2 kernels run on this machine.
bool HasAvx2();

// What a kernel looks at every hundred thousand draws or so to end early: the workers' flag and
// the user's cancel (either may be null). Seeing cancel, it raises the flag for the others.
struct Stop {
    std::atomic<bool>* flag = nullptr;
    const IProgress* cancel = nullptr;
    bool operator()() const;
};

// out[i] = the double running sum of draws_per_term uniform draws j / 32000 from position
// pos + i * draws_per_term of the stream of `seed` (positions modulo 2^64), for i < count;
// draws_per_term >= 1. Stops early, leaving the rest of out unspecified, when `stop` says so.
void SumUniforms(uint32_t seed, uint64_t pos, int32_t draws_per_term, size_t count, double* out,
                 bool simd, Stop stop = {});

// The slices of long sums, carried from call to call: sums[i] += the draws pos[i] ..
// pos[i] + draws - 1 added one after another, for i < count <= kSliceLanes (positions modulo
// 2^64), as the running sum of a term would add them.
inline constexpr size_t kSliceLanes = 16;
void SumSlices(uint32_t seed, const uint64_t* pos, size_t count, uint64_t draws, double* sums,
               bool simd);

// A call of SumUniforms of a multiple of this many terms runs all of them on the lanes of the
// run kernel.
uint64_t TermsOfWholeRuns(int32_t draws_per_term);

// out[i] = store(root * store(s[i] - draws_per_term / 2)) in extended arithmetic, the tail of
// NormalBySum(draws_per_term) from its running sum, root = sqrt(store(12 / draws_per_term));
// out may be s.
void NormalsOfSums(const double* s, size_t count, int32_t draws_per_term, double root, double* out,
                   bool simd);

// NormalsOfSums of the sums of SumUniforms(seed, pos, draws_per_term, count), into out; stops
// early as SumUniforms does. `sums` has room for the count sums, which some kernels store there
// first (it may be out: a small buffer keeps the stores of the run kernel's lanes in the cache).
void NormalsOfUniformSums(uint32_t seed, uint64_t pos, int32_t draws_per_term, size_t count,
                          double root, double* out, double* sums, bool simd, Stop stop = {});

// For the tests and the benchmarks only: the generator and the conversion of the kernels alone.

// Philox4x32-10 of any counter and key, by the kernel's generator (the known-answer vectors).
std::array<uint32_t, 4> PhiloxOf(const std::array<uint32_t, 4>& counter,
                                 const std::array<uint32_t, 2>& key, bool simd);

// out[i] = store((w[i] >> 1) % 32000 * 3.125e-5_ext), by the kernel's arithmetic.
void UniformsOfWords(const uint32_t* w, size_t count, double* out, bool simd);

// The words of Philox blocks block0 .. block0 + blocks - 1 (4 a block), by the kernel's
// generator.
void PhiloxWords(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out, bool simd);

// The integer source alone at the kernel's speed: xor of the 31-bit integers of the blocks.
uint32_t XorOfIntegers(uint32_t seed, uint64_t block0, size_t blocks, bool simd);

}  // namespace fast

}  // namespace kv
