#include "numeric/strconv.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace kv {

namespace {

// The 15 rounded significant digits of a finite nonzero magnitude as an integer of 15 digits
// (10^14 <= digits < 10^15), and the decimal exponent E such that the magnitude is about
// 0.digits x 10^E.
struct Decimal {
    uint64_t digits;
    int exponent;
};

using u128 = unsigned __int128;

// 10^i for i = 0..38, every one below 2^127.
constexpr std::array<u128, 39> kPow10 = [] {
    std::array<u128, 39> t{};
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

// 5^i for i = 0..27, every one below 2^64.
constexpr std::array<uint64_t, 28> kPow5 = [] {
    std::array<uint64_t, 28> t{};
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 5;
    return t;
}();

// An unsigned integer of up to kLimbs 64-bit limbs, least significant first: wide enough for
// 2^64 · 5^4950, the largest product the conversion of an extended value forms.
class BigInt {
public:
    static constexpr int kLimbs = 182;
    explicit BigInt(uint64_t v) {
        if (v != 0) limb_[size_++] = v;
    }
    void Multiply(uint64_t f) {
        uint64_t carry = 0;
        for (int i = 0; i < size_; ++i) {
            const u128 t = u128{limb_[i]} * f + carry;
            limb_[i] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        if (carry != 0) limb_[size_++] = carry;
    }
    // Divides by d, returning whether the remainder was nonzero.
    bool Divide(uint64_t d) {
        uint64_t rest = 0;
        for (int i = size_ - 1; i >= 0; --i) {
            const u128 t = (u128{rest} << 64) | limb_[i];
            limb_[i] = static_cast<uint64_t>(t / d);
            rest = static_cast<uint64_t>(t % d);
        }
        Trim();
        return rest != 0;
    }
    void ShiftLeft(int bits) {
        const int words = bits / 64, r = bits % 64;
        if (r != 0) {
            uint64_t carry = 0;
            for (int i = 0; i < size_; ++i) {
                const uint64_t v = limb_[i];
                limb_[i] = (v << r) | carry;
                carry = v >> (64 - r);
            }
            if (carry != 0) limb_[size_++] = carry;
        }
        if (words != 0 && size_ != 0) {
            for (int i = size_ - 1; i >= 0; --i) limb_[i + words] = limb_[i];
            for (int i = 0; i < words; ++i) limb_[i] = 0;
            size_ += words;
        }
    }
    // Shifts right, returning whether a nonzero bit was shifted out.
    bool ShiftRight(int bits) {
        const int words = bits / 64, r = bits % 64;
        bool lost = false;
        for (int i = 0; i < std::min(words, size_); ++i) lost |= limb_[i] != 0;
        if (words >= size_) {
            size_ = 0;
            return lost;
        }
        for (int i = words; i < size_; ++i) limb_[i - words] = limb_[i];
        size_ -= words;
        if (r != 0) {
            lost |= (limb_[0] & ((uint64_t{1} << r) - 1)) != 0;
            for (int i = 0; i < size_; ++i) {
                const uint64_t next = i + 1 < size_ ? limb_[i + 1] : 0;
                limb_[i] = (limb_[i] >> r) | (next << (64 - r));
            }
        }
        Trim();
        return lost;
    }
    // The value, which must fit in 64 bits.
    uint64_t Low64() const { return size_ == 0 ? 0 : limb_[0]; }

private:
    void Trim() {
        while (size_ > 0 && limb_[size_ - 1] == 0) --size_;
    }
    uint64_t limb_[kLimbs];
    int size_ = 0;
};

// floor(2 · m · 2^q · 10^p) and whether that floor dropped a nonzero fraction.
struct Doubled {
    uint64_t value;
    bool inexact;
};

// The caller keeps 2 · m · 2^q · 10^p below 2^64.
Doubled TwiceScaled(uint64_t m, int q, int p) {
    if (p >= 0 && p <= 38 && q < 0 && q >= -128) {
        // m · 10^p < 2^191 as three 64-bit words, then shifted right by -q - 1.
        const u128 t = kPow10[static_cast<size_t>(p)];
        const u128 low = u128{m} * static_cast<uint64_t>(t);
        const u128 high = u128{m} * static_cast<uint64_t>(t >> 64) + (low >> 64);
        const uint64_t w0 = static_cast<uint64_t>(low), w1 = static_cast<uint64_t>(high);
        const u128 top = high;  // w2:w1
        const int s = -q - 1;
        if (s == 0) return {w0, false};
        if (s < 64)
            return {static_cast<uint64_t>((top << (64 - s)) | (w0 >> s)), (w0 << (64 - s)) != 0};
        const int r = s - 64;
        return {static_cast<uint64_t>(top >> r), w0 != 0 || (r != 0 && (w1 << (64 - r)) != 0)};
    }
    // 2 · m · 2^q · 10^p = m · 5^p · 2^(q + p + 1); a power of five below the line divides.
    BigInt big(m);
    for (int i = p; i > 0; i -= 27) big.Multiply(kPow5[static_cast<size_t>(std::min(i, 27))]);
    bool inexact = false;
    const int shift = q + p + 1;
    if (shift > 0) big.ShiftLeft(shift);
    if (shift < 0) inexact = big.ShiftRight(-shift);
    for (int i = -p; i > 0; i -= 27)
        inexact |= big.Divide(kPow5[static_cast<size_t>(std::min(i, 27))]);
    return {big.Low64(), inexact};
}

constexpr uint64_t kTen14 = 100000000000000u, kTen15 = 1000000000000000u;

// 10^15 as the 15 digits 10^14 one place up.
Decimal Carried(uint64_t digits, int exponent) {
    if (digits == kTen15) return {kTen14, exponent + 1};
    return {digits, exponent};
}

// The 18 leading digits of m · 2^q (m with its top bit set) rounded to nearest, ties to even,
// then rounded half up to 15 digits. Exact integer arithmetic only, for any extended value.
Decimal Round15Exact(uint64_t m, int q) {
    constexpr uint64_t kLow = 100000000000000000u, kHigh = 1000000000000000000u;
    // 10^k <= m · 2^q < 20 · 10^k; the loops settle on 10^17 <= floor(m · 2^q · 10^p) < 10^18.
    const int k = static_cast<int>(std::floor((q + 63) * 0.30102999566398119521));
    int p = 17 - k;
    Doubled y = TwiceScaled(m, q, p);
    while (y.value >> 1 >= kHigh) y = TwiceScaled(m, q, --p);
    while (y.value >> 1 < kLow) y = TwiceScaled(m, q, ++p);
    uint64_t n = y.value >> 1;
    if ((y.value & 1) != 0 && (y.inexact || (n & 1) != 0)) ++n;
    // Rounded half up to 15 digits; 10^18 is 10^17 one place up and gives the same digits.
    return Carried(n / 1000 + (n % 1000 >= 500 ? 1 : 0), 18 - p);
}

struct Pow10Row {
    uint64_t high, low;
    int e;
};
#include "numeric/strconv_pow10.inc"

// How far below a rounding boundary (in units of 2^-64 of the scaled value) the truncated
// product sends a value to the exact path. The product is less than 2 units low; the wider
// margin guards that bound and sends only values within 2^-61 of a boundary the exact way.
constexpr uint64_t kSlack = 8;

// Round15Exact's result from one product with a 128-bit power of ten, or nullopt when the scaled
// value lies too close below a rounding boundary to tell which side it is on.
//
// With p = 17 - floor(log10 2^(q+63)), x = m · 2^q · 10^p lies in [10^17, 2 · 10^18). Let
// j = 1 when x >= 10^18 (its 18 leading digits then end one place above the units), else 0.
// Rounding those 18 digits ties-to-even and then to 15 half up gives floor(x / 10^(3+j)) plus
// one exactly when x mod 10^(3+j) >= 499.5 · 10^j: a tie at the 18th digit goes to the even
// ...500, and no other rounding of the 18 digits changes the 15 that follow from them.
// X = floor(m · c · 2^(q+e+64)) satisfies X <= x · 2^64 < X + 2, so X at or above the boundary
// decides "up", and X more than kSlack below it decides "down".
std::optional<Decimal> Round15Fast(uint64_t m, int q) {
    const int e2 = q + 63;
    if (e2 < -1100 || e2 > 1100) return std::nullopt;
    const int p = 17 - ((e2 * 78913) >> 18);  // floor(e2 · log10 2) for |e2| < 2600
    if (p < kPow10Low || p > kPow10High) return std::nullopt;
    const Pow10Row& c = kPow10Rows[p - kPow10Low];
    const u128 low = u128{m} * c.low;
    const u128 high = u128{m} * c.high + (low >> 64);  // the top two words of m · c
    const int r = -(q + c.e) - 128;                    // x · 2^64 ~ m · c / 2^(r + 128)
    if (r < 0 || r >= 64) return std::nullopt;
    const u128 x = high >> r;
    const uint64_t n = static_cast<uint64_t>(x >> 64), fraction = static_cast<uint64_t>(x);
    const bool wide = n >= 1000000000000000000u;
    // Constant divisors, each its own multiplication.
    const uint64_t digits = wide ? n / 10000 : n / 1000;
    const u128 rest = (u128{wide ? n % 10000 : n % 1000} << 64) | fraction;
    const u128 boundary = wide ? u128{4995} << 64 : (u128{499} << 64) | (uint64_t{1} << 63);
    if (rest < boundary && boundary - rest <= kSlack) return std::nullopt;
    return Carried(digits + (rest >= boundary ? 1 : 0), 18 - p + (wide ? 1 : 0));
}

Decimal Round15(uint64_t m, int q) {
    if (const std::optional<Decimal> d = Round15Fast(m, q)) return *d;
    return Round15Exact(m, q);
}

// "00" to "99".
constexpr std::array<char, 200> kTwoDigits = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        t[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// The 15 digits of d (10^14 <= d < 10^15) into out[0..14]; returns how many remain without the
// trailing zeros.
int WriteDigits(uint64_t d, char* out) {
    // 7 + 8 digits, then pairs, so that every division stays within 32 bits.
    const auto high = static_cast<uint32_t>(d / 100000000u);
    const auto low = static_cast<uint32_t>(d % 100000000u);
    auto pair = [](uint32_t v, char* at) { std::memcpy(at, &kTwoDigits[2 * v], 2); };
    out[0] = static_cast<char>('0' + high / 1000000u);
    const uint32_t h = high % 1000000u;
    pair(h / 10000u, out + 1);
    pair(h / 100u % 100u, out + 3);
    pair(h % 100u, out + 5);
    pair(low / 1000000u, out + 7);
    pair(low / 10000u % 100u, out + 9);
    pair(low / 100u % 100u, out + 11);
    pair(low % 100u, out + 13);
    int count = 15;
    while (count > 1 && out[count - 1] == '0') --count;
    return count;
}

// The sign and biased exponent, and the 64-bit significand with its explicit integer bit.
void Bits(ext v, uint16_t& sign_exp, uint64_t& m) {
#if defined(KVARTEON_EXT_SOFTWARE)
    sign_exp = v.SignExp();
    m = v.Significand();
#else
    // The x87 layout: the significand, then the sign and the exponent biased by 16383, least
    // significant byte first.
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &v, sizeof bytes);
    std::memcpy(&m, bytes, 8);
    std::memcpy(&sign_exp, bytes + 8, 2);
#endif
}

}  // namespace

char* WriteFloat(char* out, ext v, std::string_view separator) {
    auto put = [&out](const char* from, size_t count) {
        std::memcpy(out, from, count);
        out += count;
    };
    uint16_t sign_exp = 0;
    uint64_t m = 0;
    Bits(v, sign_exp, m);
    const int biased = sign_exp & 0x7FFF;
    const bool negative = (sign_exp & 0x8000) != 0;
    // Normal numbers by their bits alone; the rest as the type itself classifies them.
    if (biased == 0 || biased == 0x7FFF || (m >> 63) == 0) {
        if (IsNan(v)) {
            put("NAN", 3);
            return out;
        }
        if ((negative ? -v : v) < kExtMin) {  // zeros and denormals, without a sign
            *out++ = '0';
            return out;
        }
        if (negative) *out++ = '-';
        if (IsInf(v)) {
            put("INF", 3);
            return out;
        }
    } else if (negative) {
        *out++ = '-';
    }
    const Decimal d = Round15(m, biased - 16383 - 63);
    char digits[32];
    const int count = WriteDigits(d.digits, digits);
    auto put_separator = [&] { put(separator.data(), separator.size()); };
    const int e = d.exponent;
    if (e > 0 && e < count && separator.size() == 1) {
        // The common case, a point among the digits: at most 16 bytes, built and stored with
        // copies of fixed size (the bytes past the text are stored but not counted).
        char text[32];
        std::memcpy(text, digits, 16);
        text[e] = separator[0];
        std::memcpy(text + e + 1, digits + e, 16);
        std::memcpy(out, text, 16);
        return out + count + 1;
    }
    if (e >= -3 && e <= 15) {
        if (e <= 0) {
            *out++ = '0';
            put_separator();
            put("000", static_cast<size_t>(-e));
            put(digits, static_cast<size_t>(count));
        } else if (count <= e) {
            put(digits, static_cast<size_t>(count));
            // At most 14 zeros after the digits.
            put("00000000000000", static_cast<size_t>(e - count));
        } else {
            put(digits, static_cast<size_t>(e));
            put_separator();
            put(digits + e, static_cast<size_t>(count - e));
        }
    } else {
        *out++ = digits[0];
        if (count > 1) {
            put_separator();
            put(digits + 1, static_cast<size_t>(count - 1));
        }
        *out++ = 'E';
        out = std::to_chars(out, out + 8, e - 1).ptr;
    }
    return out;
}

std::string FloatToStr(ext v, std::string_view separator) {
    char local[kFloatTextMax + 16];
    if (separator.size() <= 16) return std::string(local, WriteFloat(local, v, separator));
    std::string scratch(kFloatTextMax + separator.size(), '\0');
    scratch.resize(static_cast<size_t>(WriteFloat(scratch.data(), v, separator) - scratch.data()));
    return scratch;
}

std::string ShortestDouble(double v) {
    char buf[32];
#if defined(__cpp_lib_to_chars)
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
#else
    for (int digits = 1;; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (digits >= 17 || std::strtod(buf, nullptr) == v) return buf;
    }
#endif
}

std::string IntToStr(int32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<int32_t> StrToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string_view s = text.substr(i);
    if (s.empty()) return std::nullopt;

    size_t hex_start = 0;
    if (s[0] == '$' || s[0] == 'x' || s[0] == 'X') {
        hex_start = 1;
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        hex_start = 2;
    }
    if (hex_start != 0) {
        if (hex_start == s.size()) return std::nullopt;
        uint64_t value = 0;
        for (char c : s.substr(hex_start)) {
            int h = HexDigit(c);
            if (h < 0) return std::nullopt;
            value = value * 16 + static_cast<uint64_t>(h);
            if (value > 0xFFFFFFFFu) return std::nullopt;
        }
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }

    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace kv
