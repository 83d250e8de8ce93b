// The normal tails of the sums of uniform draws: store(root * store(s - k / 2)) in extended
// arithmetic for each stored running sum s, and the same several at a time in double arithmetic
// with the same bits; and the normals of the sums a kernel makes, the tails after the sums (the
// AVX2 form, in sum_kernels.cpp, takes those of terms of one or two draws within the kernel).
#include "variates/normal_tail.h"
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace kv {

namespace fast {

namespace kernels {

void NormalsOfSumsPortable(const double* s, size_t count, int32_t k, double root, double* out) {
    for (size_t i = 0; i < count; ++i) out[i] = NormalOfSum(s[i], k, root);
}

void NormalsOfUniformSumsPortable(uint32_t seed, uint64_t pos, int32_t n, size_t count, double root,
                                  double* out, double* sums, const Stop& stop) {
    SumUniformsPortable(seed, pos, n, count, sums, stop);
    if (!stop()) NormalsOfSumsPortable(sums, count, n, root, out);
}

#if KV_AVX2_KERNELS

__attribute__((target("avx2,fma"))) void NormalsOfSumsAvx2(const double* s, size_t count, int32_t k,
                                                           double root, double* out) {
    const NormalTails tails = NormalTails::Of(k, root);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) tails(_mm256_loadu_pd(s + i), out + i);
    for (; i < count; ++i) out[i] = tails(s[i]);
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

// NormalOfSum two at a time: the double product p where it is store(x) for certain (by the
// reasoning of NormalTails: p no power of 2, and |e| below (1/2 - 2^-10) ulp(p), short of every
// tie), NormalOfSum itself for the two elsewhere. With no fused multiply-add, the error e =
// root c - p of the double product is Dekker's exact one from the halves of root and c (no
// product of halves underflows where p >= 2^-960, and none of them overflows for the sums of
// draws).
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

void NormalsOfUniformSumsSimd128(uint32_t seed, uint64_t pos, int32_t n, size_t count, double root,
                                 double* out, double* sums, const Stop& stop) {
    SumUniformsSimd128(seed, pos, n, count, sums, stop);
    if (!stop()) NormalsOfSumsSimd128(sums, count, n, root, out);
}
#endif  // __wasm_simd128__

}  // namespace kernels

}  // namespace fast

}  // namespace kv
