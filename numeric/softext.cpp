#include "numeric/softext.h"

#include <cmath>

namespace kv::soft {

namespace {

// floor(sqrt(n)) for n < 2^128.
uint64_t IntegerSqrt(u128 n) {
    // A double estimate, one Newton step in integers, then exact corrections.
    const double estimate = std::sqrt(static_cast<double>(n));
    uint64_t r = estimate >= 0x1p64 ? UINT64_MAX : static_cast<uint64_t>(estimate);
    if (r != 0) {
        const u128 next = (u128{r} + n / r) / 2;
        r = next > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(next);
    }
    while (u128{r} * r > n) --r;
    while (r != UINT64_MAX && u128{r + 1} * (r + 1) <= n) ++r;
    return r;
}

}  // namespace

Ext SquareRoot(Ext x) {
    if (x.IsNan()) return detail::PropagateNan(x, x);
    if (x.IsZero()) return x;
    if (x.Negative()) {
        Raise(kInvalid);
        return Ext::DefaultNan();
    }
    if (x.IsInf()) return x;
    const detail::Unpacked u = detail::Unpack(x);
    // x = m · 2^(e - 63); with e even the root of m · 2^63 has the binary point of 2^(e / 2),
    // with e odd that of m · 2^64 has the point of 2^((e - 1) / 2).
    const bool odd = (u.e & 1) != 0;
    const u128 n = u128{u.m} << (odd ? 64 : 63);
    const uint64_t r = IntegerSqrt(n);
    const u128 rem = n - u128{r} * r;
    // sqrt(n) is never a half-integer: it lies above r + 1/2 exactly when rem > r.
    const uint64_t lo = rem > r ? Ext::kTop | 1 : (rem != 0 ? 1 : 0);
    return detail::RoundPack(false, u.e >> 1, r, lo);
}

}  // namespace kv::soft
