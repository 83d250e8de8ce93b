#pragma once
// The kernels behind variates/philox_simd.h, one set for each instruction set this build has,
// and the facts they share. philox_simd.cpp chooses the set of a call in one place; nothing
// outside variates/ includes this header.
#include <array>
#include <cstddef>
#include <cstdint>

#include "variates/philox_simd.h"

#if defined(__x86_64__)
#define KV_AVX2_KERNELS 1
#else
#define KV_AVX2_KERNELS 0
#endif

namespace kv {

namespace fast {

namespace kernels {

// Block numbers of 64-bit positions.
inline constexpr uint64_t kBlockMask = (uint64_t{1} << 62) - 1;
// Kernel steps (one block per lane) between two looks at the stop flag.
inline constexpr uint64_t kPollSteps = 1 << 12;
// Groups of 8 lanes of the run kernel.
inline constexpr int kRunsG = 2;

// The least number of terms of n draws whose draws are a whole number of blocks: a lane run of
// the run kernel holds a multiple of it.
inline uint64_t RunQuantum(int32_t n) { return n % 2 ? 4 : n % 4 ? 2 : 1; }

// j / 32000 rounded once, which is store(j * 3.125e-5_ext) for every j.
inline double UniformOfWord(uint32_t w) { return static_cast<double>((w >> 1) % 32000u) / 32000.0; }

// One implementation of every kernel of philox_simd.h, with the arguments' meaning given there.
// Inside the kernels the draws per term are `n`, as in their formulas.
struct KernelSet {
    void (*sum_uniforms)(uint32_t seed, uint64_t pos, int32_t draws_per_term, size_t count,
                         double* out, const Stop& stop);
    void (*sum_slices)(uint32_t seed, const uint64_t* pos, size_t count, uint64_t draws,
                       double* sums);
    void (*normals_of_sums)(const double* s, size_t count, int32_t draws_per_term, double root,
                            double* out);
    void (*normals_of_uniform_sums)(uint32_t seed, uint64_t pos, int32_t draws_per_term,
                                    size_t count, double root, double* out, double* sums,
                                    const Stop& stop);
    void (*uniforms_of_words)(const uint32_t* w, size_t count, double* out);
    std::array<uint32_t, 4> (*philox_of)(const std::array<uint32_t, 4>& counter,
                                         const std::array<uint32_t, 2>& key);
    void (*philox_words)(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out);
    uint32_t (*xor_of_integers)(uint32_t seed, uint64_t block0, size_t blocks);
};

// The sums (sum_kernels.cpp). The AVX2 forms are compiled for that target function by function
// and run only where HasAvx2().
void SumUniformsPortable(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                         const Stop& stop);
void SumSlicesPortable(uint32_t seed, const uint64_t* pos, size_t count, uint64_t draws,
                       double* sums);
void UniformsOfWordsPortable(const uint32_t* w, size_t count, double* out);
#if KV_AVX2_KERNELS
void SumUniformsAvx2(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                     const Stop& stop);
void SumSlicesAvx2(uint32_t seed, const uint64_t* pos, size_t count, uint64_t draws, double* sums);
void UniformsOfWordsAvx2(const uint32_t* w, size_t count, double* out);
#endif
#if defined(__wasm_simd128__)
void SumUniformsSimd128(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                        const Stop& stop);
#endif

// The normal tails (normal_tail.cpp), and of the sums as a kernel makes them (the AVX2 form in
// sum_kernels.cpp).
void NormalsOfSumsPortable(const double* s, size_t count, int32_t k, double root, double* out);
void NormalsOfUniformSumsPortable(uint32_t seed, uint64_t pos, int32_t n, size_t count, double root,
                                  double* out, double* sums, const Stop& stop);
#if KV_AVX2_KERNELS
void NormalsOfSumsAvx2(const double* s, size_t count, int32_t k, double root, double* out);
void NormalsOfUniformSumsAvx2(uint32_t seed, uint64_t pos, int32_t n, size_t count, double root,
                              double* out, double* sums, const Stop& stop);
#endif
#if defined(__wasm_simd128__)
void NormalsOfSumsSimd128(const double* s, size_t count, int32_t k, double root, double* out);
void NormalsOfUniformSumsSimd128(uint32_t seed, uint64_t pos, int32_t n, size_t count, double root,
                                 double* out, double* sums, const Stop& stop);
#endif

// The generator alone (philox_lanes.cpp).
std::array<uint32_t, 4> PhiloxOfPortable(const std::array<uint32_t, 4>& counter,
                                         const std::array<uint32_t, 2>& key);
void PhiloxWordsPortable(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out);
uint32_t XorOfIntegersPortable(uint32_t seed, uint64_t block0, size_t blocks);
#if KV_AVX2_KERNELS
std::array<uint32_t, 4> PhiloxOfAvx2(const std::array<uint32_t, 4>& counter,
                                     const std::array<uint32_t, 2>& key);
void PhiloxWordsAvx2(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out);
uint32_t XorOfIntegersAvx2(uint32_t seed, uint64_t block0, size_t blocks);
#endif

}  // namespace kernels

}  // namespace fast

}  // namespace kv
