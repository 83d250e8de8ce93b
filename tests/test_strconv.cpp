#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "numeric/strconv.h"

namespace {

using kv::FloatToStr;
using kv::IntToStr;
using kv::operator""_ext;
using kv::StrToInt;

struct FloatCase {
    const char* name;
    kv::ext value;
    const char* text;
};

// Doubles as the commands pass them, then extended values where the exact 64-bit significand
// matters. The 18-digit step comes first: 0.1234567890123444997_ext rounds to ...34450 at 18
// digits and so to ...345 at 15, where rounding the exact value straight to 15 digits would
// give ...344.
const FloatCase kFloatCases[] = {
    {"Half", 0.5, "0.5"},
    {"Third", 1.0 / 3, "0.333333333333333"},
    {"TwoThirds", 2.0 / 3, "0.666666666666667"},
    {"Sqrt2", 1.4142135623730951, "1.4142135623731"},
    {"TwelveAndHalf", 12.5, "12.5"},
    {"NegativeFraction", -1234.5678, "-1234.5678"},
    {"Hundred", 100.0, "100"},
    {"FifteenNines", 999999999999999.0, "999999999999999"},
    {"TenToFifteen", 1e15, "1E15"},
    {"EighteenDigits", 123456789012345678.0, "1.23456789012346E17"},
    {"CarryToFixed", 99999.99999999999, "100000"},
    {"TenThousandth", 0.0001, "0.0001"},
    {"FifteenHundredThousandths", 0.00015, "0.00015"},
    {"HundredThousandth", 0.00001, "1E-5"},
    {"NegativeSmall", -2.5e-7, "-2.5E-7"},
    {"Googol", 1e100, "1E100"},
    {"Zero", 0.0, "0"},
    {"NegativeZero", -0.0, "0"},
    {"Twentieth", 0.05, "0.05"},
    {"NegativeThousandth", -0.001, "-0.001"},
    {"TenToFourteen", 1e14, "100000000000000"},
    {"DoubleMax", DBL_MAX, "1.79769313486232E308"},
    {"DoubleDenormal", 4.9406564584124654e-324, "4.94065645841247E-324"},
    {"Infinity", std::numeric_limits<double>::infinity(), "INF"},
    {"NegativeInfinity", -std::numeric_limits<double>::infinity(), "-INF"},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), "NAN"},
    {"NegativeNaN", -std::numeric_limits<double>::quiet_NaN(), "NAN"},

    {"ExtThird", 1.0_ext / 3, "0.333333333333333"},
    {"ExtTwoThirds", 2.0_ext / 3, "0.666666666666667"},
    {"EighteenDigitsFirst", 0.1234567890123444997_ext, "0.123456789012345"},
    {"SixteenthDigitFour", 0.12345678901234549_ext, "0.123456789012345"},
    {"SixteenthDigitFive", 0.1234567890123455_ext, "0.123456789012346"},
    {"HalfUpNotEven", 0.1234567890123445_ext, "0.123456789012345"},
    {"CarryOutOfFirstDigit", 9.9999999999999995_ext, "10"},
    {"CarryIntoScientific", 999999999999999.5_ext, "1E15"},
    {"BelowFifteenNines", 999999999999999.4_ext, "999999999999999"},
    {"CarryIntoFixed", 9.99999999999999999e-5_ext, "0.0001"},
    {"StaysScientific", 9.9999999999999949e-5_ext, "9.99999999999999E-5"},
    {"ExtSmallestNormal", kv::ExtFromBits(0x0001, 0x8000000000000000), "3.36210314311209E-4932"},
    {"ExtLargest", kv::ExtFromBits(0x7FFE, 0xFFFFFFFFFFFFFFFF), "1.18973149535723E4932"},
    {"ExtBelowSmallestNormal", kv::ExtFromBits(0x0000, 0x7FFFFFFFFFFFFFFF), "0"},
    {"ExtDenormal", kv::ExtFromBits(0x8000, 1), "0"},
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

class FloatToStrTest : public testing::TestWithParam<FloatCase> {};

// Formatting raises no fault of its own: the flags a command checks stay clear.
TEST_P(FloatToStrTest, Formats) {
    kv::ClearFaults();
    EXPECT_EQ(FloatToStr(GetParam().value), GetParam().text);
    EXPECT_EQ(kv::PendingFault(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, FloatToStrTest, testing::ValuesIn(kFloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FloatToStr, SeparatorIsAParameter) {
    EXPECT_EQ(FloatToStr(0.5, ","), "0,5");
    EXPECT_EQ(FloatToStr(-1234.5678, ","), "-1234,5678");
    EXPECT_EQ(FloatToStr(0.0001, ","), "0,0001");
    EXPECT_EQ(FloatToStr(-2.5e-7, ","), "-2,5E-7");
    EXPECT_EQ(FloatToStr(123456789012345678.0, ","), "1,23456789012346E17");
    EXPECT_EQ(FloatToStr(1e15, ","), "1E15");
    EXPECT_EQ(FloatToStr(100.0, ","), "100");
}

// Qt sets the C locale from the environment; a Russian one writes "," in printf.
TEST(FloatToStr, IgnoresTheCLocale) {
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) GTEST_SKIP() << "no ru_RU.UTF-8 locale";
    for (const FloatCase& c : kFloatCases) {
        EXPECT_EQ(FloatToStr(c.value), c.text) << c.name;
    }
    std::setlocale(LC_ALL, "C");
}

TEST(IntToStr, Decimal) {
    EXPECT_EQ(IntToStr(-7), "-7");
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(30000), "30000");
    EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
    EXPECT_EQ(IntToStr(INT32_MAX), "2147483647");
}

struct ReadCase {
    const char* text;
    int32_t value;
};

TEST(StrToInt, Accepts) {
    const ReadCase cases[] = {
        {"0", 0},
        {"11", 11},
        {"   42", 42},
        {"+7", 7},
        {"-7", -7},
        {"-0", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"$FF", 255},
        {"$ff", 255},
        {"xFF", 255},
        {"X1f", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"  $10", 16},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"0x00000000FF", 255},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(StrToInt, Rejects) {
    // clang-format off
    const char* const cases[] = {
        // nothing to read
        "", "   ", "+", "-", "$", "x", "0x",
        // outside the signed 32-bit range, or more than 32 bits
        "2147483648", "-2147483649", "99999999999999999999", "$100000000", "0x1FFFFFFFF",
        // something after the digits, trailing blanks included
        "12 ", "1 2", "12a", "1.5", "1e3", "0$1",
        // not digits, or a sign where none may stand
        "a", "$G", "- 5", "-$1", "+$1", "-0x1", "0x-1", "$ 1", "\u22125",
    };
    // clang-format on
    for (const char* c : cases) {
        EXPECT_EQ(StrToInt(c), std::nullopt) << '"' << c << '"';
    }
}

}  // namespace

namespace {

// The formatter as it was written first, on the standard library's exact conversion of the
// x87 extended type: the bytes every later formatter must reproduce.
std::string ReferenceFloatToStr(long double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    const bool negative = std::signbit(v);
    const long double magnitude = negative ? -v : v;
    if (magnitude < LDBL_MIN) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 17);
    char digits[18];
    digits[0] = buf[0];
    std::memcpy(digits + 1, buf + 2, 17);
    int x = 0;
    std::from_chars(buf + 21, r.ptr, x);
    int exponent = (buf[20] == '-' ? -x : x) + 1;
    int count = 15;
    if (digits[15] >= '5') {
        int i = 14;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits[0] = '1';
            count = 1;
            ++exponent;
        }
    }
    while (count > 1 && digits[count - 1] == '0') --count;
    std::string out = negative ? "-" : "";
    const int e = exponent;
    if (e >= -3 && e <= 15) {
        if (e <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-e), '0');
            out.append(digits, static_cast<size_t>(count));
        } else if (count <= e) {
            out.append(digits, static_cast<size_t>(count));
            out.append(static_cast<size_t>(e - count), '0');
        } else {
            out.append(digits, static_cast<size_t>(e));
            out += '.';
            out.append(digits + e, static_cast<size_t>(count - e));
        }
    } else {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, static_cast<size_t>(count - 1));
        }
        out += 'E' + std::to_string(e - 1);
    }
    return out;
}

// The same bits as the ext of either backend.
kv::ext ToExt(long double x) {
    uint64_t significand = 0;
    uint16_t sign_exp = 0;
    std::memcpy(&significand, &x, 8);
    std::memcpy(&sign_exp, reinterpret_cast<const unsigned char*>(&x) + 8, 2);
    return kv::ExtFromBits(sign_exp, significand);
}

long double Extended(uint64_t significand, int exponent) {
    return std::ldexp(static_cast<long double>(significand | (uint64_t{1} << 63)), exponent);
}

// The values near which a formatter of 18 rounded digits goes wrong: exact ties at the 18th
// digit, carries out of 18 and 15 nines, powers of ten and two and their neighbours.
std::vector<long double> SpecialForms() {
    std::vector<long double> v;
    for (int e = -4931; e <= 4931; ++e) {
        long double p = std::pow(10.0L, static_cast<long double>(e));
        if (!std::isfinite(p) || p < LDBL_MIN) continue;
        for (long double x : {p, std::nextafter(p, 0.0L), std::nextafter(p, 2 * p)}) v.push_back(x);
    }
    for (int e = -16382; e <= 16383; e += 7) v.push_back(std::ldexp(1.0L, e));
    // 19-digit integers ending in 5 (ties at 18 digits), with both parities before the 5.
    for (uint64_t n = 1000000000000000005u; n < 18000000000000000000u; n += 999999999999999990u)
        for (int e = -60; e <= 60; e += 3) v.push_back(std::ldexp(static_cast<long double>(n), e));
    for (uint64_t n : {1000000000000000005u, 1000000000000000015u, 9999999999999999995u,
                       9999999999999999985u, 1234567890123444995u})
        for (int t = -40; t <= 40; ++t)
            v.push_back(static_cast<long double>(n) * std::pow(10.0L, static_cast<long double>(t)));
    for (int d = 14; d <= 19; ++d)
        for (int t = -30; t <= 30; ++t) {
            const long double nines = 1 - std::pow(10.0L, static_cast<long double>(-d));
            const long double x = nines * std::pow(10.0L, static_cast<long double>(t));
            for (long double y : {x, std::nextafter(x, 0.0L), std::nextafter(x, 1e40L)})
                v.push_back(y);
        }
    // Ties of the 15-digit rounding (...4995 at 19 digits, and at 20 where n * 10 is exact: from
    // 10^18 on after scaling), where a truncated power of ten leaves the product just below the
    // boundary, with two neighbours on either side.
    for (uint64_t n : {1234567890123444995u, 1000000000000004995u, 1152921504606844995u,
                       3602879701896394995u, 9999999999999994995u, 1999999999999999995u})
        for (long double x : {static_cast<long double>(n), static_cast<long double>(n) * 10}) {
            long double below = x, above = x;
            v.push_back(x);
            for (int i = 0; i < 2; ++i) {
                v.push_back(below = std::nextafter(below, 0.0L));
                v.push_back(above = std::nextafter(above, 1e40L));
            }
        }
    // Both ends of the binary exponents the one-product path takes.
    for (int e : {-1101, -1100, -1099, 1099, 1100, 1101})
        for (uint64_t m : {uint64_t{1} << 63, ~uint64_t{0}, 0xC90FDAA22168C234u})
            v.push_back(std::ldexp(static_cast<long double>(m), e - 63));
    return v;
}

}  // namespace

// Every special form, 10^8 random doubles and some random extended values of every magnitude
// give the bytes of the reference. Threads split the random part by index, each with its own seeded
// engine.
TEST(FloatToStr, SameBytesAsTheReference) {
    if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "the reference needs the x87 extended type";
    for (long double x : SpecialForms()) {
        ASSERT_EQ(FloatToStr(ToExt(x)), ReferenceFloatToStr(x)) << static_cast<double>(x);
        ASSERT_EQ(FloatToStr(ToExt(-x)), ReferenceFloatToStr(-x));
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr uint64_t kCount = 1'000'000;
#else
    constexpr uint64_t kCount = 100'000'000;
#endif
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    std::atomic<uint64_t> failures{0};
    std::mutex first_lock;
    std::string first;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937_64 rng(0x5eed + t);
            for (uint64_t i = t; i < kCount; i += threads) {
                const uint64_t bits = rng();
                long double x;
                if (i % 2 == 0) {
                    x = std::bit_cast<double>(bits);  // any double
                } else if (i % 16 != 1) {
                    // doubles of the magnitudes a report holds
                    x = std::ldexp(static_cast<double>(bits >> 11), -53 + int(bits % 40) - 20);
                } else if (i % 1024 != 1) {
                    x = Extended(bits, int(rng() % 200) - 130);
                } else {
                    x = Extended(bits, int(rng() % 32760) - 16380);  // beyond any double
                }
                if (FloatToStr(ToExt(x)) != ReferenceFloatToStr(x) && failures++ == 0) {
                    std::lock_guard<std::mutex> g(first_lock);
                    first = ReferenceFloatToStr(x);
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(failures.load(), 0u) << "first: " << first;
}
