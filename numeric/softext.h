#pragma once
// The extended type in software: the x87 80-bit format and its arithmetic at extended precision
// (64-bit significand with an explicit integer bit, 15-bit exponent with bias 16383, subnormals
// down to 2^-16445, round to nearest even), bit for bit. Every operation that the hardware
// backend does on long double gives here the same encoding and raises the same sticky
// division-by-zero, invalid and overflow flags (in a thread-local word; underflow and inexact
// are not kept). NaNs follow the x87 rules: an invalid operation gives the negative quiet NaN
// 0xFFFF'C000000000000000, a NaN operand is passed on quieted, of two NaNs the larger
// significand wins.
//
// Additions, multiplications, divisions, comparisons and conversions are constexpr, so that
// constants are folded at compile time (flags are not raised there).
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kv::soft {

// The flag bits of the thread's sticky word.
inline constexpr unsigned kInvalid = 1, kDivByZero = 4, kOverflow = 8;

// The flags raised on this thread since they were last cleared.
inline thread_local unsigned g_flags = 0;

constexpr void Raise(unsigned f) {
    if (!std::is_constant_evaluated()) g_flags |= f;
}

using u128 = unsigned __int128;

// std::bit_cast, which not every standard library offers yet.
template <class To, class From>
constexpr To BitCast(const From& f) {
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, f);
}

class Ext;
constexpr Ext Add(Ext a, Ext b, bool negate_b);
constexpr Ext Mul(Ext a, Ext b);
constexpr Ext Div(Ext a, Ext b);

class Ext {
public:
    static constexpr int kBias = 16383;
    static constexpr uint16_t kMaxExp = 0x7FFF;
    static constexpr uint64_t kTop = uint64_t{1} << 63;
    static constexpr uint64_t kQuiet = uint64_t{1} << 62;

    constexpr Ext() = default;
    constexpr Ext(double d) : Ext(FromDouble(d)) {}
    constexpr Ext(float f) : Ext(FromDouble(f)) {}
    template <std::integral T>
    constexpr Ext(T v) : Ext(FromInteger(v)) {}
    // A long double here would be another type on most platforms: write decimals as _ext.
    Ext(long double) = delete;

    static constexpr Ext FromBits(uint16_t sign_exp, uint64_t significand) {
        Ext e;
        e.se_ = sign_exp;
        e.m_ = significand;
        return e;
    }
    constexpr uint16_t SignExp() const { return se_; }
    constexpr uint64_t Significand() const { return m_; }
    constexpr bool Negative() const { return (se_ & 0x8000) != 0; }
    constexpr uint16_t BiasedExp() const { return se_ & kMaxExp; }
    constexpr bool IsNan() const { return BiasedExp() == kMaxExp && (m_ << 1) != 0; }
    constexpr bool IsSignalingNan() const { return IsNan() && (m_ & kQuiet) == 0; }
    constexpr bool IsInf() const { return BiasedExp() == kMaxExp && (m_ << 1) == 0; }
    constexpr bool IsZero() const { return BiasedExp() == 0 && m_ == 0; }

    static constexpr Ext Infinity(bool negative) {
        return FromBits(static_cast<uint16_t>(kMaxExp | (negative ? 0x8000 : 0)), kTop);
    }
    static constexpr Ext Zero(bool negative) { return FromBits(negative ? 0x8000 : 0, 0); }
    // The x87's "real indefinite".
    static constexpr Ext DefaultNan() { return FromBits(0xFFFF, kTop | kQuiet); }

    static constexpr Ext FromDouble(double d) {
        const uint64_t bits = BitCast<uint64_t>(d);
        const bool neg = (bits >> 63) != 0;
        const auto exp = static_cast<int>((bits >> 52) & 0x7FF);
        const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
        const uint16_t sign = neg ? 0x8000 : 0;
        if (exp != 0 && exp != 0x7FF) [[likely]]
            return FromBits(static_cast<uint16_t>(sign | (exp - 1023 + kBias)),
                            kTop | (frac << 11));
        if (exp == 0x7FF) {
            uint64_t m = kTop | (frac << 11);
            if (frac != 0 && (m & kQuiet) == 0) {
                Raise(kInvalid);
                m |= kQuiet;
            }
            return FromBits(sign | kMaxExp, m);
        }
        if (frac == 0) return Zero(neg);
        const int shift = std::countl_zero(frac);
        return FromBits(static_cast<uint16_t>(sign | (kBias - 1022 - (shift - 11))), frac << shift);
    }

    template <std::integral T>
    static constexpr Ext FromInteger(T v) {
        if constexpr (std::is_signed_v<T>) {
            const auto w = static_cast<int64_t>(v);
            const uint64_t mag = w < 0 ? 0 - static_cast<uint64_t>(w) : static_cast<uint64_t>(w);
            return FromMagnitude(w < 0, mag);
        } else {
            return FromMagnitude(false, static_cast<uint64_t>(v));
        }
    }

    static constexpr Ext FromMagnitude(bool neg, uint64_t mag) {
        if (mag == 0) return Zero(neg);
        const int shift = std::countl_zero(mag);
        return FromBits(static_cast<uint16_t>((neg ? 0x8000 : 0) | (kBias + 63 - shift)),
                        mag << shift);
    }

    // Rounded to double as the x87 stores a register to memory.
    constexpr double ToDouble() const;
    // The same for every value; ToDouble takes a shorter way for results in the double range.
    constexpr double ToDoubleAny() const;
    // Toward zero as a 64-bit integer; NaN, infinities and values outside the range raise the
    // invalid flag and give INT64_MIN.
    constexpr int64_t ToInt64Truncated() const;

    explicit constexpr operator double() const { return ToDouble(); }
    explicit constexpr operator int64_t() const { return ToInt64Truncated(); }

    constexpr Ext operator-() const { return FromBits(se_ ^ 0x8000, m_); }

    friend constexpr Ext operator+(Ext a, Ext b) { return Add(a, b, false); }
    friend constexpr Ext operator-(Ext a, Ext b) { return Add(a, b, true); }
    friend constexpr Ext operator*(Ext a, Ext b) { return Mul(a, b); }
    friend constexpr Ext operator/(Ext a, Ext b) { return Div(a, b); }
    constexpr Ext& operator+=(Ext b) { return *this = *this + b; }
    constexpr Ext& operator-=(Ext b) { return *this = *this - b; }
    constexpr Ext& operator*=(Ext b) { return *this = *this * b; }
    constexpr Ext& operator/=(Ext b) { return *this = *this / b; }

    // <, <=, >, >= raise the invalid flag for any NaN operand (as fcomi does), == and != only
    // for a signaling one (as fucomi does).
    friend constexpr bool operator<(Ext a, Ext b) { return Compare(a, b, true) == kLess; }
    friend constexpr bool operator>(Ext a, Ext b) { return Compare(a, b, true) == kGreater; }
    friend constexpr bool operator<=(Ext a, Ext b) {
        const int c = Compare(a, b, true);
        return c == kLess || c == kEqual;
    }
    friend constexpr bool operator>=(Ext a, Ext b) {
        const int c = Compare(a, b, true);
        return c == kGreater || c == kEqual;
    }
    friend constexpr bool operator==(Ext a, Ext b) { return Compare(a, b, false) == kEqual; }
    friend constexpr bool operator!=(Ext a, Ext b) { return Compare(a, b, false) != kEqual; }

    static constexpr int kLess = -1, kEqual = 0, kGreater = 1, kUnordered = 2;
    static constexpr int Compare(Ext a, Ext b, bool signaling) {
        if (a.IsNan() || b.IsNan()) {
            if (signaling || a.IsSignalingNan() || b.IsSignalingNan()) Raise(kInvalid);
            return kUnordered;
        }
        if (a.IsZero() && b.IsZero()) return kEqual;
        if (a.Negative() != b.Negative()) return a.Negative() ? kLess : kGreater;
        // Valid encodings order by (exponent, significand) within one sign.
        const u128 ka = (u128{a.BiasedExp()} << 64) | a.m_;
        const u128 kb = (u128{b.BiasedExp()} << 64) | b.m_;
        if (ka == kb) return kEqual;
        return (ka < kb) != a.Negative() ? kLess : kGreater;
    }

private:
    uint64_t m_ = 0;
    uint16_t se_ = 0;
};

namespace detail {

// A finite nonzero value m · 2^(e - 63) with the top bit of m set.
struct Unpacked {
    bool neg;
    int32_t e;
    uint64_t m;
};

constexpr Unpacked Unpack(Ext x) {
    const auto biased = static_cast<int32_t>(x.BiasedExp());
    uint64_t m = x.Significand();
    if (biased != 0) return {x.Negative(), biased - Ext::kBias, m};
    const int shift = std::countl_zero(m);
    return {x.Negative(), 1 - Ext::kBias - shift, m << shift};
}

// (hi + lo / 2^64) · 2^(e - 63), hi with its top bit set, rounded to nearest even into the
// format: subnormal below 2^-16382, infinity and the overflow flag above the largest value.
// lo holds the bits below hi; any nonzero bits below lo must be or-ed into its lowest bit.
constexpr Ext RoundPack(bool neg, int32_t e, uint64_t hi, uint64_t lo) {
    const uint16_t sign = neg ? 0x8000 : 0;
    int32_t biased = e + Ext::kBias;
    if (biased < 1) {
        const int32_t s = 1 - biased;  // bits to shift right into the subnormal range
        if (s < 64) {
            lo = (hi << (64 - s)) | (lo >> s) | ((lo << (64 - s)) != 0 ? 1 : 0);
            hi >>= s;
        } else if (s == 64) {
            lo = hi | (lo != 0 ? 1 : 0);
            hi = 0;
        } else if (s < 128) {
            lo = (hi >> (s - 64)) | ((hi << (128 - s)) != 0 || lo != 0 ? 1 : 0);
            hi = 0;
        } else {
            lo = 1;
            hi = 0;
        }
        if (lo > Ext::kTop || (lo == Ext::kTop && (hi & 1) != 0)) ++hi;
        // A carry into the top bit makes the smallest normal number.
        return Ext::FromBits(static_cast<uint16_t>(sign | (hi >> 63)), hi);
    }
    if (lo > Ext::kTop || (lo == Ext::kTop && (hi & 1) != 0)) {
        if (++hi == 0) {
            hi = Ext::kTop;
            ++biased;
        }
    }
    if (biased >= Ext::kMaxExp) {
        Raise(kOverflow);
        return Ext::Infinity(neg);
    }
    return Ext::FromBits(static_cast<uint16_t>(sign | biased), hi);
}

// RoundPack where the result is known to be normal before rounding, and rounding cannot
// overflow: 1 <= e + bias < 0x7FFE; otherwise RoundPack itself.
[[gnu::always_inline]] constexpr Ext RoundNormal(bool neg, int32_t e, uint64_t hi, uint64_t lo) {
    int32_t biased = e + Ext::kBias;
    if (biased < 1 || biased >= Ext::kMaxExp - 1) [[unlikely]]
        return RoundPack(neg, e, hi, lo);
    // Up above the midpoint, and at it when hi is odd; computed without a branch, as the
    // direction is as good as random.
    hi += static_cast<uint64_t>(lo > Ext::kTop) | (static_cast<uint64_t>(lo == Ext::kTop) & hi);
    if (hi == 0) [[unlikely]] {
        hi = Ext::kTop;
        ++biased;
    }
    return Ext::FromBits(static_cast<uint16_t>((neg ? 0x8000 : 0) | biased), hi);
}

// Both operands normal numbers (neither zero, subnormal, infinite nor NaN).
constexpr bool BothNormal(Ext a, Ext b) {
    return static_cast<unsigned>(a.BiasedExp() - 1) < Ext::kMaxExp - 1 &&
           static_cast<unsigned>(b.BiasedExp() - 1) < Ext::kMaxExp - 1;
}

// The result of an operation with a NaN operand.
constexpr Ext PropagateNan(Ext a, Ext b) {
    if (a.IsSignalingNan() || b.IsSignalingNan()) Raise(kInvalid);
    const Ext qa = Ext::FromBits(a.SignExp(), a.Significand() | Ext::kQuiet);
    const Ext qb = Ext::FromBits(b.SignExp(), b.Significand() | Ext::kQuiet);
    if (!b.IsNan()) return qa;
    if (!a.IsNan()) return qb;
    // A quiet NaN wins over a signaling one, otherwise the larger significand.
    if (a.IsSignalingNan() != b.IsSignalingNan()) return a.IsSignalingNan() ? qb : qa;
    if (a.Significand() != b.Significand()) return a.Significand() > b.Significand() ? qa : qb;
    return a.Negative() ? qb : qa;
}

constexpr int Clz128(u128 v) {
    const auto hi = static_cast<uint64_t>(v >> 64);
    return hi != 0 ? std::countl_zero(hi) : 64 + std::countl_zero(static_cast<uint64_t>(v));
}

}  // namespace detail

namespace detail {

// a + b for normal a and b.
[[gnu::always_inline]] constexpr Ext AddNormal(Ext a, Ext b) {
    // The larger magnitude first, without a branch: exponent and significand compare as one.
    const uint64_t ka = (uint64_t{a.BiasedExp()} << 48) | (a.Significand() >> 16);
    const uint64_t kb = (uint64_t{b.BiasedExp()} << 48) | (b.Significand() >> 16);
    const bool swap = ka < kb || (ka == kb && a.Significand() < b.Significand());
    const int32_t ea = swap ? b.BiasedExp() : a.BiasedExp();
    const int32_t eb = swap ? a.BiasedExp() : b.BiasedExp();
    const uint64_t ma = swap ? b.Significand() : a.Significand();
    const uint64_t mb = swap ? a.Significand() : b.Significand();
    const bool na = swap ? b.Negative() : a.Negative();
    const int32_t d = ea - eb;
    const int32_t e = ea - Ext::kBias;
    if (a.Negative() == b.Negative()) {
        // mb >> d and the bits shifted out of it.
        uint64_t shifted = 0, out = 0;
        if (d == 0) {
            shifted = mb;
        } else if (d < 64) {
            shifted = mb >> d;
            out = mb << (64 - d);
        } else if (d == 64) {
            out = mb;
        } else if (d < 128) {
            out = (mb >> (d - 64)) | ((mb << (128 - d)) != 0 ? 1 : 0);
        } else {
            out = 1;
        }
        const uint64_t sum = ma + shifted;
        if (sum >= ma) return RoundNormal(na, e, sum, out);
        // The carry: one place to the right.
        return RoundNormal(na, e + 1, (sum >> 1) | Ext::kTop, (sum << 63) | (out >> 1) | (out & 1));
    }
    // 62 guard bits under the significands; |a| >= |b|, so the difference is not negative.
    const u128 big = u128{ma} << 62;
    u128 small = u128{mb} << 62;
    if (d >= 127) {
        small = 1;
    } else if (d > 0) {
        const bool sticky = (small << (128 - d)) != 0;
        small = (small >> d) | (sticky ? 1 : 0);
    }
    u128 diff = big - small;
    if (diff == 0) return Ext::Zero(false);
    const int lz = Clz128(diff);
    diff <<= lz;
    return RoundPack(na, e + 2 - lz, static_cast<uint64_t>(diff >> 64),
                     static_cast<uint64_t>(diff));
}

}  // namespace detail

namespace detail {

constexpr Ext AddFinite(Ext a, Ext b);

// a + b when one of them is zero, subnormal, infinite or NaN; b is the operand as negated for
// a subtraction.
[[gnu::noinline]] constexpr Ext AddSpecial(Ext a, Ext b, bool negate_b) {
    if (a.IsNan() || b.IsNan()) {
        // The NaN of a subtrahend is passed on with its own sign.
        if (negate_b && b.IsNan()) b = -b;
        return PropagateNan(a, b);
    }
    if (a.IsInf()) {
        if (b.IsInf() && a.Negative() != b.Negative()) {
            Raise(kInvalid);
            return Ext::DefaultNan();
        }
        return a;
    }
    if (b.IsInf()) return b;
    if (a.IsZero() && b.IsZero()) return Ext::Zero(a.Negative() && b.Negative());
    if (a.IsZero()) return b;
    if (b.IsZero()) return a;
    return AddFinite(a, b);
}

}  // namespace detail

constexpr Ext Add(Ext a, Ext b, bool negate_b) {
    if (negate_b) b = -b;
    if (detail::BothNormal(a, b)) [[likely]]
        return detail::AddNormal(a, b);
    return detail::AddSpecial(a, b, negate_b);
}

namespace detail {

// a + b for finite nonzero a and b.
constexpr Ext AddFinite(Ext a, Ext b) {
    Unpacked x = Unpack(a), y = Unpack(b);
    if (x.e < y.e || (x.e == y.e && x.m < y.m)) {
        const Unpacked t = x;
        x = y;
        y = t;
    }
    // 62 guard bits under the significands, room for the carry above them.
    const u128 big = u128{x.m} << 62;
    u128 small = u128{y.m} << 62;
    const int32_t d = x.e - y.e;
    if (d >= 127) {
        small = 1;
    } else if (d > 0) {
        const bool sticky = (small << (128 - d)) != 0;
        small = (small >> d) | (sticky ? 1 : 0);
    }
    u128 sum = x.neg == y.neg ? big + small : big - small;
    if (sum == 0) return Ext::Zero(false);
    const int lz = Clz128(sum);
    sum <<= lz;
    return RoundPack(x.neg, x.e + 2 - lz, static_cast<uint64_t>(sum >> 64),
                     static_cast<uint64_t>(sum));
}

}  // namespace detail

namespace detail {

// a · b when one of them is zero, subnormal, infinite or NaN.
[[gnu::noinline]] constexpr Ext MulSpecial(Ext a, Ext b) {
    if (a.IsNan() || b.IsNan()) return PropagateNan(a, b);
    const bool neg = a.Negative() != b.Negative();
    if (a.IsInf() || b.IsInf()) {
        if (a.IsZero() || b.IsZero()) {
            Raise(kInvalid);
            return Ext::DefaultNan();
        }
        return Ext::Infinity(neg);
    }
    if (a.IsZero() || b.IsZero()) return Ext::Zero(neg);
    const Unpacked x = Unpack(a), y = Unpack(b);
    u128 p = u128{x.m} * y.m;
    const int lz = Clz128(p);
    p <<= lz;
    return RoundPack(neg, x.e + y.e + 1 - lz, static_cast<uint64_t>(p >> 64),
                     static_cast<uint64_t>(p));
}

}  // namespace detail

constexpr Ext Mul(Ext a, Ext b) {
    using namespace detail;
    if (BothNormal(a, b)) [[likely]] {
        const bool neg = a.Negative() != b.Negative();
        const int32_t e = a.BiasedExp() + b.BiasedExp() - 2 * Ext::kBias;
        const u128 p = u128{a.Significand()} * b.Significand();
        if ((p >> 127) != 0)
            return RoundNormal(neg, e + 1, static_cast<uint64_t>(p >> 64),
                               static_cast<uint64_t>(p));
        return RoundNormal(neg, e, static_cast<uint64_t>(p >> 63), static_cast<uint64_t>(p) << 1);
    }
    return MulSpecial(a, b);
}

namespace detail {

// (hi · 2^64 + lo) / d for hi < d: the quotient, the remainder in *rem.
constexpr uint64_t Divide128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* rem) {
#if defined(__x86_64__)
    if (!std::is_constant_evaluated()) {
        uint64_t q, r;
        asm("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
        *rem = r;
        return q;
    }
#endif
    const u128 n = (u128{hi} << 64) | lo;
    *rem = static_cast<uint64_t>(n % d);
    return static_cast<uint64_t>(n / d);
}

// ma · 2^ea / (mb · 2^eb) for normalized significands, e = ea - eb, rounded: the quotient's 64
// leading bits, then 64 more, then whether anything remains.
constexpr Ext DivideSignificands(bool neg, int32_t e, uint64_t ma, uint64_t mb) {
    const bool ge = ma >= mb;
    // ma · 2^63 or ma · 2^64, as (hi, lo).
    const uint64_t hi = ge ? ma >> 1 : ma, lo = ge ? ma << 63 : 0;
    uint64_t r = 0, r2 = 0;
    const uint64_t q = Divide128(hi, lo, mb, &r);
    const uint64_t q2 = Divide128(r, 0, mb, &r2);
    return RoundNormal(neg, e - (ge ? 0 : 1), q, q2 | (r2 != 0 ? 1 : 0));
}

// a / b when one of them is zero, subnormal, infinite or NaN.
[[gnu::noinline]] constexpr Ext DivSpecial(Ext a, Ext b) {
    if (a.IsNan() || b.IsNan()) return PropagateNan(a, b);
    const bool neg = a.Negative() != b.Negative();
    if (a.IsInf()) {
        if (b.IsInf()) {
            Raise(kInvalid);
            return Ext::DefaultNan();
        }
        return Ext::Infinity(neg);
    }
    if (b.IsInf()) return Ext::Zero(neg);
    if (b.IsZero()) {
        if (a.IsZero()) {
            Raise(kInvalid);
            return Ext::DefaultNan();
        }
        Raise(kDivByZero);
        return Ext::Infinity(neg);
    }
    if (a.IsZero()) return Ext::Zero(neg);
    const Unpacked x = Unpack(a), y = Unpack(b);
    return DivideSignificands(neg, x.e - y.e, x.m, y.m);
}

}  // namespace detail

constexpr Ext Div(Ext a, Ext b) {
    using namespace detail;
    if (BothNormal(a, b)) [[likely]]
        return DivideSignificands(a.Negative() != b.Negative(), a.BiasedExp() - b.BiasedExp(),
                                  a.Significand(), b.Significand());
    return DivSpecial(a, b);
}

constexpr double Ext::ToDouble() const {
    const int biased = BiasedExp();
    if (biased >= kBias - 1022 && biased <= kBias + 1023) [[likely]] {
        uint64_t units = m_ >> 11;
        const uint64_t rest = m_ << 53;
        units += static_cast<uint64_t>(rest > kTop) | (static_cast<uint64_t>(rest == kTop) & units);
        const uint64_t bits = (static_cast<uint64_t>(biased - kBias + 1022) << 52) + units;
        if (bits < (uint64_t{0x7FF} << 52)) [[likely]]
            return BitCast<double>((Negative() ? uint64_t{1} << 63 : 0) | bits);
    }
    return ToDoubleAny();
}

constexpr double Ext::ToDoubleAny() const {
    const uint64_t sign = Negative() ? uint64_t{1} << 63 : 0;
    if (BiasedExp() == kMaxExp) {
        if (IsInf()) return BitCast<double>(sign | (uint64_t{0x7FF} << 52));
        if (IsSignalingNan()) Raise(kInvalid);
        const uint64_t frac = ((m_ >> 11) & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 51);
        return BitCast<double>(sign | (uint64_t{0x7FF} << 52) | frac);
    }
    if (IsZero()) return BitCast<double>(sign);
    const detail::Unpacked u = detail::Unpack(*this);
    if (u.e > 1023) {
        Raise(kOverflow);
        return BitCast<double>(sign | (uint64_t{0x7FF} << 52));
    }
    // The number of units of the result's last place, before rounding: m >> s, s >= 11.
    const int32_t s = u.e >= -1022 ? 11 : 11 + (-1022 - u.e);
    if (s >= 66) return BitCast<double>(sign);  // below a quarter of the least subnormal
    // units and the bits below them, as a fraction of a unit in 64 bits (with a sticky bit).
    uint64_t units = 0, rest = u.m;
    if (s < 64) {
        units = u.m >> s;
        rest = u.m << (64 - s);
    } else if (s == 65) {
        rest = (u.m >> 1) | (u.m & 1);
    }
    if (rest > kTop || (rest == kTop && (units & 1) != 0)) ++units;
    // units counts the last place of the binade of 2^e (or of the subnormals); a carry into
    // the next binade is a carry into the exponent field.
    uint64_t bits;
    if (u.e >= -1022) {
        bits = (static_cast<uint64_t>(u.e + 1022) << 52) + units;  // units >= 2^52
        if (bits >= (uint64_t{0x7FF} << 52)) {
            Raise(kOverflow);
            return BitCast<double>(sign | (uint64_t{0x7FF} << 52));
        }
    } else {
        bits = units;
    }
    return BitCast<double>(sign | bits);
}

constexpr int64_t Ext::ToInt64Truncated() const {
    constexpr int64_t kIndefinite = INT64_MIN;
    if (BiasedExp() == kMaxExp) {
        Raise(kInvalid);
        return kIndefinite;
    }
    if (IsZero()) return 0;
    const detail::Unpacked u = detail::Unpack(*this);
    if (u.e < 0) return 0;
    if (u.e >= 63) {
        if (u.e == 63 && u.neg && u.m == kTop) return kIndefinite;  // -2^63 itself
        Raise(kInvalid);
        return kIndefinite;
    }
    const uint64_t mag = u.m >> (63 - u.e);
    return u.neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
}

// x with its fraction cut off (toward zero), as frndint in chop mode.
constexpr Ext RoundTowardZero(Ext x) {
    if (x.IsNan()) return detail::PropagateNan(x, x);
    if (x.IsInf() || x.IsZero()) return x;
    const detail::Unpacked u = detail::Unpack(x);
    if (u.e >= 63) return x;
    if (u.e < 0) return Ext::Zero(u.neg);
    const uint64_t mask = ~uint64_t{0} << (63 - u.e);
    return Ext::FromBits(x.SignExp(), x.Significand() & mask);
}

// The square root rounded to nearest; invalid for a negative nonzero x.
Ext SquareRoot(Ext x);

// The decimal x (a C++ floating or integer literal's characters, digit separators allowed)
// rounded to nearest even; nullopt-like: sets *ok false on text it cannot read.
constexpr Ext ParseDecimal(const char* text, bool* ok);

}  // namespace kv::soft

#include "numeric/softext_decimal.h"
