// The software extended type against the x87 itself: every operation the program applies to
// ext, on random operands of every kind (specials, subnormals, the ends of the range, cases
// near a rounding tie), must give the same encoding and the same division-by-zero, invalid and
// overflow flags. KV_EXT_PAIRS sets the operands per operation (default 10^6; `make
// test-ext-full` runs 10^8), spread over up to six threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "numeric/softext.h"
#include "numeric/softext_decimal.h"

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
#define KV_HAVE_X87 1
#endif

namespace kv::soft {
namespace {

#if KV_HAVE_X87

using Rng = std::mt19937_64;

long double ToX87(Ext x) {
    unsigned char raw[sizeof(long double)] = {};
    const uint64_t m = x.Significand();
    const uint16_t se = x.SignExp();
    std::memcpy(raw, &m, 8);
    std::memcpy(raw + 8, &se, 2);
    long double v;
    std::memcpy(&v, raw, sizeof v);
    return v;
}

Ext FromX87(long double v) {
    unsigned char raw[sizeof(long double)];
    std::memcpy(raw, &v, sizeof v);
    uint64_t m;
    uint16_t se;
    std::memcpy(&m, raw, 8);
    std::memcpy(&se, raw + 8, 2);
    return Ext::FromBits(se, m);
}

// The x87 status word's invalid, zero-divide and overflow bits, which are the soft flag bits.
void X87Clear() { asm volatile("fnclex" ::: "memory"); }
unsigned X87Flags() {
    uint16_t sw;
    asm volatile("fnstsw %0" : "=m"(sw)::"memory");
    return sw & (kInvalid | kDivByZero | kOverflow);
}

std::string Hex(Ext x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04x:%016llx", x.SignExp(),
                  static_cast<unsigned long long>(x.Significand()));
    return buf;
}

bool SameBits(Ext a, Ext b) {
    return a.SignExp() == b.SignExp() && a.Significand() == b.Significand();
}

// ---- Operands ----

uint64_t Bits(Rng& r, int n) { return n >= 64 ? r() : r() & ((uint64_t{1} << n) - 1); }

// A significand whose bits are random, a run of ones or zeros, or a few bits only.
uint64_t Significand(Rng& r) {
    switch (r() % 6) {
        case 0: return ~uint64_t{0} << (r() % 64);
        case 1: return Ext::kTop | Bits(r, static_cast<int>(r() % 8));
        case 2: return Ext::kTop | (Bits(r, 16) << (r() % 48));
        case 3: return ~Bits(r, static_cast<int>(r() % 12));
        default: return Ext::kTop | r();
    }
}

// A valid encoding with the given biased exponent (0: subnormal or zero, 0x7FFF: inf or NaN).
Ext WithExp(Rng& r, int biased, uint64_t m) {
    const uint16_t sign = (r() & 1) ? 0x8000 : 0;
    if (biased <= 0) return Ext::FromBits(sign, m >> (r() % 63 + 1));
    if (biased >= Ext::kMaxExp) return Ext::FromBits(sign | Ext::kMaxExp, Ext::kTop | m);
    return Ext::FromBits(static_cast<uint16_t>(sign | biased), Ext::kTop | m);
}

Ext Special(Rng& r) {
    const uint16_t sign = (r() & 1) ? 0x8000 : 0;
    switch (r() % 10) {
        case 0: return Ext::FromBits(sign, 0);
        case 1: return Ext::FromBits(sign | 0x7FFF, Ext::kTop);
        case 2: return Ext::FromBits(sign | 0x7FFF, Ext::kTop | Ext::kQuiet | Bits(r, 62));
        case 3: return Ext::FromBits(sign | 0x7FFF, Ext::kTop | (Bits(r, 62) | 1));  // signaling
        case 4: return Ext::FromBits(sign, 1);
        case 5: return Ext::FromBits(sign, Ext::kTop - 1);
        case 6: return Ext::FromBits(sign | 1, Ext::kTop);
        case 7: return Ext::FromBits(sign | 0x7FFE, ~uint64_t{0});
        case 8: return Ext::FromBits(sign | Ext::kBias, Ext::kTop);
        default: return Ext::FromBits(sign | 0x7FFF, Ext::kTop | Ext::kQuiet);
    }
}

// Any value, its exponent anywhere in the range or near its ends.
Ext Any(Rng& r) {
    switch (r() % 8) {
        case 0: return Special(r);
        case 1: return WithExp(r, static_cast<int>(r() % 70), Significand(r));
        case 2: return WithExp(r, 0x7FFE - static_cast<int>(r() % 70), Significand(r));
        case 3: return WithExp(r, Ext::kBias - 80 + static_cast<int>(r() % 160), Significand(r));
        default: return WithExp(r, 1 + static_cast<int>(r() % 0x7FFE), Significand(r));
    }
}

int Clamp(int e) { return std::clamp(e, 0, 0x7FFF); }

struct Pair {
    Ext a, b;
};

// Operands for +, -: close exponents (cancellation, carries), a second operand near half an ulp
// of the first, or anything.
Pair ForAdd(Rng& r) {
    const Ext a = Any(r);
    const int ea = a.BiasedExp();
    switch (r() % 5) {
        case 0:
            return {a, WithExp(r, Clamp(ea - 62 + static_cast<int>(r() % 6)),
                               Ext::kTop | Bits(r, static_cast<int>(r() % 4)))};
        case 1:
            return {a, WithExp(r, Clamp(ea - 70 + static_cast<int>(r() % 140)), Significand(r))};
        case 2: return {a, WithExp(r, Clamp(ea + static_cast<int>(r() % 3) - 1), Significand(r))};
        default: return {a, Any(r)};
    }
}

// Operands for *: products near the ends of the range, short significands whose products are
// exact or exact ties, or anything.
Pair ForMul(Rng& r) {
    switch (r() % 4) {
        case 0: {
            const int k = 1 + static_cast<int>(r() % 63);
            const uint64_t ma = Ext::kTop | (Bits(r, k) << (63 - k));
            const uint64_t mb = Ext::kTop | (Bits(r, 65 - k) << std::max(0, k - 2));
            const int ea = 1 + static_cast<int>(r() % 0x7FFE);
            return {WithExp(r, ea, ma),
                    WithExp(r, Clamp(2 * Ext::kBias - ea + static_cast<int>(r() % 40) - 20), mb)};
        }
        case 1: {
            const int ea = 1 + static_cast<int>(r() % 0x7FFE);
            const int target = (r() & 1) ? 0x7FFF : -63;  // overflow or the subnormal range
            return {WithExp(r, ea, Significand(r)),
                    WithExp(r, Clamp(target + Ext::kBias - ea + static_cast<int>(r() % 70) - 35),
                            Significand(r))};
        }
        default: return {Any(r), Any(r)};
    }
}

// The top 64 bits of q, a number of 127 or 128 bits, and whether it has 128.
uint64_t Top64(u128 q, bool& wide) {
    wide = (q >> 127) != 0;
    return static_cast<uint64_t>(q >> (wide ? 64 : 63));
}

// Operands for /: quotients within an ulp of a midpoint of two 64-bit significands (the
// dividend is the midpoint 2h + 1 times the divisor, halved and cut to 64 bits), quotients near
// the ends of the range, or anything.
Pair ForDiv(Rng& r) {
    switch (r() % 4) {
        case 0: {
            const uint64_t mb = Ext::kTop | r(), h = Ext::kTop | r();
            bool wide;
            const uint64_t ma = Top64(u128{h} * mb + (mb >> 1), wide);
            const int eb = 1 + static_cast<int>(r() % 0x7FFE);
            return {WithExp(r, Clamp(eb + static_cast<int>(r() % 200) - 100),
                            (ma + static_cast<uint64_t>(r() % 3) - 1) | Ext::kTop),
                    WithExp(r, eb, mb)};
        }
        case 1: {
            const int eb = 1 + static_cast<int>(r() % 0x7FFE);
            const int target = (r() & 1) ? 0x7FFF : -63;
            return {WithExp(r, Clamp(target + eb - Ext::kBias + static_cast<int>(r() % 70) - 35),
                            Significand(r)),
                    WithExp(r, eb, Significand(r))};
        }
        default: return {Any(r), Any(r)};
    }
}

// Operands of sqrt: a quarter of the square of a midpoint 2h + 1, cut to 64 bits, with the
// exponent's parity that makes its root near h + 1/2; or anything.
Ext ForSqrt(Rng& r) {
    if (r() % 2 == 0) return Any(r);
    const uint64_t h = Ext::kTop | r();
    bool wide;
    const uint64_t m = Top64(u128{h} * h + h, wide) + static_cast<uint64_t>(r() % 3) - 1;
    // x = m · 2^(e - 63): the root takes m · 2^64 for an odd e, m · 2^63 for an even one.
    int e = static_cast<int>(r() % 32000) - 16000;
    if (((e & 1) != 0) != wide) ++e;
    return WithExp(r, e + Ext::kBias, m | Ext::kTop);
}

// Operands of the conversion to double: around the double range's ends and ties of its last
// place (the 11 bits below it, or more in its subnormals).
Ext ForToDouble(Rng& r) {
    switch (r() % 4) {
        case 0: {
            const int cut = 11 + static_cast<int>(r() % 53);
            uint64_t m = Ext::kTop | r();
            m = (m & (~uint64_t{0} << cut)) | (uint64_t{1} << (cut - 1));
            m += static_cast<uint64_t>(r() % 3) - 1;
            return WithExp(r, Ext::kBias - 1022 - (cut - 11) + static_cast<int>(r() % 3) - 1,
                           m | Ext::kTop);
        }
        case 1: {
            const uint64_t m = (Ext::kTop | r()) & ~uint64_t{0x7FF};
            return WithExp(r, Ext::kBias - 1100 + static_cast<int>(r() % 2200),
                           m | 0x400 | (r() % 3 == 0 ? 1 : 0));
        }
        case 2: return WithExp(r, Ext::kBias + 1020 + static_cast<int>(r() % 8), Significand(r));
        default: return Any(r);
    }
}

// Operands of the integer conversions: around whole numbers, 2^31 and 2^63.
Ext ForInteger(Rng& r) {
    switch (r() % 3) {
        case 0: return WithExp(r, Ext::kBias + static_cast<int>(r() % 70) - 2, Significand(r));
        case 1: return WithExp(r, Ext::kBias + 63, (r() % 2) ? Ext::kTop : Significand(r));
        default: return Any(r);
    }
}

// ---- The run ----

struct Result {
    Ext value;
    unsigned flags;
};

struct Op {
    const char* name;
    std::function<std::string(Rng&)> check;  // "" when soft and hard agree, else the case
};

std::string Describe(const char* what, Ext a, Ext b, Result hw, Result sw) {
    return std::string(what) + " a=" + Hex(a) + " b=" + Hex(b) + ": x87 " + Hex(hw.value) +
           " flags " + std::to_string(hw.flags) + ", soft " + Hex(sw.value) + " flags " +
           std::to_string(sw.flags);
}

template <class Hard, class Soft>
std::string Binary(const char* what, Pair p, Hard hard, Soft soft) {
    volatile long double va = ToX87(p.a), vb = ToX87(p.b);
    X87Clear();
    volatile long double vr = hard(va, vb);
    const Result hw{FromX87(vr), X87Flags()};
    g_flags = 0;
    const Ext s = soft(p.a, p.b);
    const Result sw{s, g_flags};
    if (SameBits(hw.value, sw.value) && hw.flags == sw.flags) return "";
    return Describe(what, p.a, p.b, hw, sw);
}

long double X87Sqrt(long double x) {
    asm("fsqrt" : "+t"(x));
    return x;
}

std::vector<Op> Operations() {
    std::vector<Op> ops;
    ops.push_back({"add", [](Rng& r) {
                       return Binary(
                           "+", ForAdd(r), [](long double a, long double b) { return a + b; },
                           [](Ext a, Ext b) { return a + b; });
                   }});
    ops.push_back({"sub", [](Rng& r) {
                       return Binary(
                           "-", ForAdd(r), [](long double a, long double b) { return a - b; },
                           [](Ext a, Ext b) { return a - b; });
                   }});
    ops.push_back({"mul", [](Rng& r) {
                       return Binary(
                           "*", ForMul(r), [](long double a, long double b) { return a * b; },
                           [](Ext a, Ext b) { return a * b; });
                   }});
    ops.push_back({"div", [](Rng& r) {
                       return Binary(
                           "/", ForDiv(r), [](long double a, long double b) { return a / b; },
                           [](Ext a, Ext b) { return a / b; });
                   }});
    ops.push_back({"sqrt", [](Rng& r) {
                       const Ext a = ForSqrt(r);
                       return Binary(
                           "sqrt", {a, a}, [](long double x, long double) { return X87Sqrt(x); },
                           [](Ext x, Ext) { return SquareRoot(x); });
                   }});
    ops.push_back({"trunc", [](Rng& r) {
                       const Ext a = ForInteger(r);
                       return Binary(
                           "trunc", {a, a},
                           [](long double x, long double) { return __builtin_truncl(x); },
                           [](Ext x, Ext) { return RoundTowardZero(x); });
                   }});
    ops.push_back({"compare", [](Rng& r) -> std::string {
                       const Pair p = (r() % 2) ? ForAdd(r) : Pair{Any(r), Any(r)};
                       volatile long double va = ToX87(p.a), vb = ToX87(p.b);
                       std::string out;
                       const auto one = [&](const char* what, auto hard, auto soft) {
                           X87Clear();
                           const bool h = hard(va, vb);
                           const unsigned hf = X87Flags();
                           g_flags = 0;
                           const bool s = soft(p.a, p.b);
                           if (h != s || hf != g_flags)
                               out += std::string(what) + " a=" + Hex(p.a) + " b=" + Hex(p.b) +
                                      ": x87 " + std::to_string(h) + "/" + std::to_string(hf) +
                                      ", soft " + std::to_string(s) + "/" +
                                      std::to_string(g_flags) + "; ";
                       };
                       one(
                           "<", [](long double a, long double b) { return a < b; },
                           [](Ext a, Ext b) { return a < b; });
                       one(
                           "<=", [](long double a, long double b) { return a <= b; },
                           [](Ext a, Ext b) { return a <= b; });
                       one(
                           ">", [](long double a, long double b) { return a > b; },
                           [](Ext a, Ext b) { return a > b; });
                       one(
                           ">=", [](long double a, long double b) { return a >= b; },
                           [](Ext a, Ext b) { return a >= b; });
                       one(
                           "==", [](long double a, long double b) { return a == b; },
                           [](Ext a, Ext b) { return a == b; });
                       one(
                           "!=", [](long double a, long double b) { return a != b; },
                           [](Ext a, Ext b) { return a != b; });
                       return out;
                   }});
    ops.push_back({"to double", [](Rng& r) -> std::string {
                       const Ext a = ForToDouble(r);
                       volatile long double va = ToX87(a);
                       X87Clear();
                       volatile double hd = va;
                       const unsigned hf = X87Flags();
                       g_flags = 0;
                       const double sd = a.ToDouble();
                       if (std::bit_cast<uint64_t>(static_cast<double>(hd)) ==
                               std::bit_cast<uint64_t>(sd) &&
                           hf == g_flags)
                           return "";
                       char buf[120];
                       std::snprintf(buf, sizeof buf, "to double %s: x87 %a/%u, soft %a/%u",
                                     Hex(a).c_str(), static_cast<double>(hd), hf, sd, g_flags);
                       return buf;
                   }});
    ops.push_back({"from double", [](Rng& r) -> std::string {
                       const uint64_t bits = (r() % 4 == 0)   ? (r() | (uint64_t{0x7FF} << 52))
                                             : (r() % 4 == 0) ? (r() & ~(uint64_t{0x7FF} << 52))
                                                              : r();
                       volatile double vd = std::bit_cast<double>(bits);
                       X87Clear();
                       volatile long double hv = vd;
                       const Result hw{FromX87(hv), X87Flags()};
                       g_flags = 0;
                       const Result sw{Ext::FromDouble(std::bit_cast<double>(bits)), g_flags};
                       if (SameBits(hw.value, sw.value) && hw.flags == sw.flags) return "";
                       return Describe("from double", sw.value, sw.value, hw, sw);
                   }});
    ops.push_back({"to int64", [](Rng& r) -> std::string {
                       const Ext a = ForInteger(r);
                       volatile long double va = ToX87(a);
                       X87Clear();
                       volatile int64_t hi = static_cast<int64_t>(va);
                       const unsigned hf = X87Flags();
                       g_flags = 0;
                       const int64_t si = a.ToInt64Truncated();
                       if (hi == si && hf == g_flags) return "";
                       return "to int64 " + Hex(a) + ": x87 " + std::to_string(hi) + "/" +
                              std::to_string(hf) + ", soft " + std::to_string(si) + "/" +
                              std::to_string(g_flags);
                   }});
    ops.push_back({"from int64", [](Rng& r) -> std::string {
                       const uint64_t v = r() >> (r() % 64);
                       const auto w = static_cast<int64_t>((r() & 1) ? 0 - v : v);
                       volatile int64_t vw = w;
                       const Ext hw = FromX87(static_cast<long double>(vw));
                       const Ext sw = Ext(w);
                       if (SameBits(hw, sw)) return "";
                       return "from int64 " + std::to_string(w) + ": x87 " + Hex(hw) + ", soft " +
                              Hex(sw);
                   }});
    return ops;
}

// The exact decimal of v: its digits and the power of ten they are scaled by.
std::string Decimal(BigUint<64> v, int exp10) {
    std::string digits;
    while (!v.IsZero()) {
        uint64_t rem = 0;
        for (size_t i = v.n; i-- > 0;) {
            const uint64_t cur = (rem << 32) | v.w[i];
            v.w[i] = static_cast<uint32_t>(cur / 10);
            rem = cur % 10;
        }
        v.Trim();
        digits.insert(digits.begin(), static_cast<char>('0' + rem));
    }
    if (digits.empty()) digits = "0";
    return digits + "e" + std::to_string(exp10);
}

// Decimal text: random digits around a random point and exponent, or the exact midpoint
// between two neighbouring extended values with its last digit kept, raised or lowered.
std::string DecimalText(Rng& r) {
    if (r() % 2 == 0) {
        std::string t;
        const int n = 1 + static_cast<int>(r() % 40);
        const int point = static_cast<int>(r() % (n + 1));
        for (int i = 0; i < n; ++i) {
            if (i == point) t += '.';
            t += static_cast<char>('0' + r() % 10);
        }
        return t + "e" + std::to_string(static_cast<int>(r() % 700) - 350);
    }
    const uint64_t m = Ext::kTop | Significand(r);
    const int e = static_cast<int>(r() % 400) - 200;  // the midpoint (2m + 1) · 2^(e - 64)
    BigUint<64> v = BigUint<64>::Of(m);
    v.MulAdd(2, 1);
    int exp10 = 0;
    if (e >= 64) {
        v.ShiftLeft(static_cast<size_t>(e - 64));
    } else {
        for (int i = 0; i < 64 - e; ++i) v.MulAdd(5, 0);
        exp10 = e - 64;
    }
    const int step = static_cast<int>(r() % 3) - 1;
    if (step > 0) v.MulAdd(1, 1);
    if (step < 0) {
        BigUint<64> one = BigUint<64>::Of(1);
        v.Subtract(one);
    }
    return Decimal(v, exp10);
}

void AddDecimalOperations(std::vector<Op>& ops) {
    ops.push_back({"decimal", [](Rng& r) -> std::string {
                       const std::string t = DecimalText(r);
                       bool ok = true;
                       const Ext soft = ParseDecimal(t.c_str(), &ok);
                       const Ext hard = FromX87(std::strtold(t.c_str(), nullptr));
                       if (ok && SameBits(soft, hard)) return "";
                       return "decimal " + t + ": strtold " + Hex(hard) + ", soft " + Hex(soft);
                   }});
}

long long PairsPerOperation() {
    const char* env = std::getenv("KV_EXT_PAIRS");
    return env ? std::atoll(env) : 1000000;
}

// Runs check `count` times over the threads; the first few disagreements.
std::vector<std::string> RunMany(const Op& op, long long count, uint64_t seed) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
    std::mutex mu;
    std::vector<std::string> bad;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            Rng r(seed * 1000003 + t);
            const long long n = count / threads + (t < count % threads ? 1 : 0);
            for (long long i = 0; i < n; ++i) {
                std::string s = op.check(r);
                if (s.empty()) continue;
                std::lock_guard<std::mutex> lock(mu);
                if (bad.size() < 10) bad.push_back(std::move(s));
            }
        });
    for (std::thread& th : pool) th.join();
    return bad;
}

std::string Lines(const std::vector<std::string>& v) {
    std::string all;
    for (const std::string& s : v) all += s + "\n";
    return all;
}

TEST(ExtAgainstX87, EveryOperationGivesTheSameBitsAndFlags) {
    const long long n = PairsPerOperation();
    uint64_t seed = 1;
    for (const Op& op : Operations()) {
        const std::vector<std::string> bad = RunMany(op, n, seed++);
        EXPECT_TRUE(bad.empty()) << op.name << ": " << bad.size() << "+ disagreements, e.g.\n"
                                 << Lines(bad);
    }
}

// The slower big-number paths on fewer cases: decimal text to ext (the literals), and the 18
// digits of a value that no double holds (the report's formatting).
TEST(ExtAgainstX87, DecimalsAndDigitsAreExactlyRounded) {
    const long long n = std::max(PairsPerOperation() / 100, 1000LL);
    std::vector<Op> ops;
    AddDecimalOperations(ops);
    uint64_t seed = 100;
    for (const Op& op : ops) {
        const std::vector<std::string> bad = RunMany(op, n, seed++);
        EXPECT_TRUE(bad.empty()) << op.name << ": " << bad.size() << "+ disagreements, e.g.\n"
                                 << Lines(bad);
    }
}

#else

TEST(ExtAgainstX87, EveryOperationGivesTheSameBitsAndFlags) {
    GTEST_SKIP() << "no x87 long double on this platform";
}

#endif

}  // namespace
}  // namespace kv::soft
