#pragma once
// The random variates. Each returns a double, draws from the source only inside its domain and
// returns 0.0 without drawing outside it. Faults of their arithmetic (StudentVariate's division
// by a zero sum of squares) are left in the thread's sticky flags for the caller to check.
#include <cstdint>

#include "numeric/progress.h"
#include "variates/source.h"

namespace kv {

// Draws between two looks at cancel: a look at every stream position that is a multiple of this,
// so every variate and every loop of variates looks about every millisecond of one core.
inline constexpr uint64_t kCancelPollDraws = 1 << 20;

// j / 32000 for j = next integer mod 32000: in [0, 0.99996875].
double UniformDraw(IntSource& src);
// sqrt(12 / k) * (S - k/2), S the double running sum of k uniform draws; 0.0 when k < 1.
// `cancel`, when given, is polled after each draw that leaves the source's position at a multiple
// of kCancelPollDraws.
double NormalBySum(IntSource& src, int32_t k, const IProgress* cancel = nullptr);
// z / sqrt(Q / m), z and the m terms of Q from NormalBySum(s), numerator first; 0.0 when m < 1
// or s < 1. Draws (m + 1) * s integers.
double StudentVariate(IntSource& src, int32_t m, int32_t s, const IProgress* cancel = nullptr);
// -ln(1 - u) / rate for one uniform draw u; 0.0 when rate is not greater than 0.
double ExponentialVariate(IntSource& src, double rate);

}  // namespace kv
