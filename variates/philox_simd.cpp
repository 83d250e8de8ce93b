// The one place where a kernel call chooses its instruction set: the AVX2 set where asked for
// and the machine has it, the WebAssembly lanes where the build has them, the portable forms
// otherwise. Each set gives the same bits.
#include "variates/philox_simd.h"

#include "variates/kernels.h"

namespace kv {

namespace fast {

namespace {

using namespace kernels;

// The entries are matched to KernelSet's fields by position. No two fields share a signature, so a
// swapped pair fails to compile, but an entry left off the end would be a null pointer.
constexpr KernelSet kPortable = {
    SumUniformsPortable,     SumSlicesPortable, NormalsOfSumsPortable, NormalsOfUniformSumsPortable,
    UniformsOfWordsPortable, PhiloxOfPortable,  PhiloxWordsPortable,   XorOfIntegersPortable};

#if KV_AVX2_KERNELS
constexpr KernelSet kAvx2 = {SumUniformsAvx2,          SumSlicesAvx2,       NormalsOfSumsAvx2,
                             NormalsOfUniformSumsAvx2, UniformsOfWordsAvx2, PhiloxOfAvx2,
                             PhiloxWordsAvx2,          XorOfIntegersAvx2};
#endif

#if defined(__wasm_simd128__)
// Only the sums and the normals have forms of their own here; the other entries are the portable
// ones.
constexpr KernelSet kSimd128 = {
    SumUniformsSimd128,      SumSlicesPortable, NormalsOfSumsSimd128, NormalsOfUniformSumsSimd128,
    UniformsOfWordsPortable, PhiloxOfPortable,  PhiloxWordsPortable,  XorOfIntegersPortable};
#endif

const KernelSet& Kernels(bool simd) {
    if (!simd) return kPortable;
#if KV_AVX2_KERNELS
    // This test must come before any AVX2 kernel is entered: on a machine without those
    // instructions they would fault. Where it fails, control falls through to the portable set.
    if (HasAvx2()) return kAvx2;
#endif
#if defined(__wasm_simd128__)
    return kSimd128;
#else
    return kPortable;
#endif
}

}  // namespace

bool HasAvx2() {
#if KV_AVX2_KERNELS
    // Both features are needed because the kernels are compiled for avx2 and fma together. The
    // static is initialised once, even with concurrent first callers.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
#else
    return false;
#endif
}

// A request seen through `cancel` is latched in `flag`, so that whoever shares the flag stops
// without asking `cancel` again. With both null it never stops.
bool Stop::operator()() const {
    if (flag && flag->load(std::memory_order_relaxed)) return true;
    if (!cancel || !cancel->CancelRequested()) return false;
    if (flag) flag->store(true, std::memory_order_relaxed);
    return true;
}

void SumUniforms(uint32_t seed, uint64_t pos, int32_t draws_per_term, size_t count, double* out,
                 bool simd, Stop stop) {
    Kernels(simd).sum_uniforms(seed, pos, draws_per_term, count, out, stop);
}

void SumSlices(uint32_t seed, const uint64_t* pos, size_t count, uint64_t draws, double* sums,
               bool simd) {
    Kernels(simd).sum_slices(seed, pos, count, draws, sums);
}

void NormalsOfSums(const double* s, size_t count, int32_t draws_per_term, double root, double* out,
                   bool simd) {
    Kernels(simd).normals_of_sums(s, count, draws_per_term, root, out);
}

void NormalsOfUniformSums(uint32_t seed, uint64_t pos, int32_t draws_per_term, size_t count,
                          double root, double* out, double* sums, bool simd, Stop stop) {
    // The portable and WebAssembly forms fill `sums` first and ask `stop` again before the tails,
    // so a stopped call can leave `out` unwritten.
    Kernels(simd).normals_of_uniform_sums(seed, pos, draws_per_term, count, root, out, sums, stop);
}

std::array<uint32_t, 4> PhiloxOf(const std::array<uint32_t, 4>& counter,
                                 const std::array<uint32_t, 2>& key, bool simd) {
    return Kernels(simd).philox_of(counter, key);
}

void UniformsOfWords(const uint32_t* w, size_t count, double* out, bool simd) {
    Kernels(simd).uniforms_of_words(w, count, out);
}

void PhiloxWords(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out, bool simd) {
    // `out` must have room for 4 * blocks words.
    Kernels(simd).philox_words(seed, block0, blocks, out);
}

uint32_t XorOfIntegers(uint32_t seed, uint64_t block0, size_t blocks, bool simd) {
    // Xor does not depend on order, so the AVX2 form can split the blocks among 16 lanes: of 100
    // blocks, each lane takes 6 and the last 4 go through PhiloxBlock. Zero blocks give 0.
    return Kernels(simd).xor_of_integers(seed, block0, blocks);
}

}  // namespace fast

}  // namespace kv
