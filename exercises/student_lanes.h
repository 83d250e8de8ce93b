#pragma once
// The steps of Student variates, several variates side by side.
#include <cstddef>
#include <cstdint>

namespace kv {

// Sums AddSquares takes side by side.
inline constexpr size_t kSquareSums = 16;

// For j < w and i = 0 .. count - 1 in turn: q[j] = store(ext{q[j]} +
// ext{y} * y), y = y[j * stride + i], each sum non-negative and far below the double range.
// With `simd` on a machine with AVX2 and FMA, in double lanes, bit for bit the same.
void AddSquares(const double* y, size_t stride, size_t count, size_t w, double* q, bool simd);

// out[j] = store(ext{z[j]} / std::sqrt(store(ext{q[j]} / degrees))) for j < w, the Student
// variates of first terms z and sums of squares q >= 0 (degrees >= 1); with `simd` on a machine
// with AVX2 and FMA four at a time in double lanes, bit for bit the same. Only the steps taken in
// extended arithmetic raise the fault flags, those of a zero sum among them.
void StudentRatios(const double* z, const double* q, size_t w, int32_t degrees, double* out,
                   bool simd);

}  // namespace kv
