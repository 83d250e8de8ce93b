#include "numeric/fpu.h"

#include <cassert>
#include <cfenv>
#include <cmath>
#include <iterator>

namespace kv {

void ClearFaults() { std::feclearexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW); }

int PendingFault() {
    const int raised = std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
    if (raised & FE_DIVBYZERO) return FE_DIVBYZERO;
    if (raised & FE_OVERFLOW) return FE_OVERFLOW;
    if (raised & FE_INVALID) return FE_INVALID;
    return 0;
}

void RaiseFault(int fe_bit) {
    switch (fe_bit) {
        case FE_DIVBYZERO: throw Error(kDivisionByZero);
        case FE_OVERFLOW: throw Error(kOverflow);
        default: throw Error(kInvalidOperation);
    }
}

void CheckFaults() {
    if (const int f = PendingFault()) RaiseFault(f);
}

int64_t Trunc64(ext v) {
    // 2^63 is exact in ext; the valid range is [-2^63, 2^63) after truncation.
    constexpr ext kLimit = 9223372036854775808.0L;
    if (std::isnan(v) || !(v > -kLimit - 1.0L) || !(v < kLimit)) throw Error(kInvalidOperation);
    const ext t = std::trunc(v);
    if (t < -kLimit) throw Error(kInvalidOperation);
    return static_cast<int64_t>(t);
}

int32_t Trunc(ext v) { return Low32(Trunc64(v)); }

namespace {

// 10^d as a whole number, exact in ext, and 10^-d as the extended-precision literal.
constexpr int kScale[] = {1, 10, 100, 1000, 10000};
constexpr ext kUnit[] = {1.0L, 0.1L, 0.01L, 0.001L, 0.0001L};

}  // namespace

double CutDecimals64(ext v, int d) {
    assert(d >= 0 && d < static_cast<int>(std::size(kScale)));
    return store(static_cast<ext>(Trunc64(v * kScale[d])) * kUnit[d]);
}

double CutDecimals32(ext v, int d) {
    assert(d >= 0 && d < static_cast<int>(std::size(kScale)));
    return store(static_cast<ext>(Trunc(v * kScale[d])) * kUnit[d]);
}

}  // namespace kv
