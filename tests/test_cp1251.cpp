#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>

#include "files/cp1251.h"

namespace {

using kv::FromCp1251;
using kv::ToCp1251;

// The whole conversion of `in` by glibc, or nullopt when it refuses any of it.
std::optional<std::string> Iconv(const char* from, const char* to, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(in.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || src_left != 0) return std::nullopt;
    out.resize(out.size() - dst_left);
    return out;
}

std::string Utf32(char32_t c) {
    return std::string{static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                       static_cast<char>((c >> 16) & 0xFF), static_cast<char>(c >> 24)};
}

TEST(Cp1251, EveryByteDecodesAsIconvDoes) {
    ASSERT_TRUE(Iconv("CP1251", "UTF-8", "A")) << "glibc iconv has no CP1251";
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const auto expected = Iconv("CP1251", "UTF-8", byte);
        EXPECT_EQ(FromCp1251(byte), expected.value_or("\xEF\xBF\xBD")) << "byte " << b;
    }
}

// Every character of the Basic Multilingual Plane, and a few beyond it, encodes as iconv
// encodes it; what iconv cannot hold becomes one counted "?".
TEST(Cp1251, EveryCharacterEncodesAsIconvDoes) {
    ASSERT_TRUE(Iconv("UTF-8", "CP1251", "A")) << "glibc iconv has no CP1251";
    int mapped = 0;
    auto check = [&](char32_t c) {
        const auto utf8 = Iconv("UTF-32LE", "UTF-8", Utf32(c));
        ASSERT_TRUE(utf8);
        const auto expected = Iconv("UTF-8", "CP1251", *utf8);
        const kv::Cp1251Text got = ToCp1251(*utf8);
        if (expected) {
            ++mapped;
            EXPECT_EQ(got.bytes, *expected) << "U+" << std::hex << static_cast<uint32_t>(c);
            EXPECT_EQ(got.replaced, 0u);
        } else {
            EXPECT_EQ(got.bytes, "?") << "U+" << std::hex << static_cast<uint32_t>(c);
            EXPECT_EQ(got.replaced, 1u);
        }
    };
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) check(c);
    }
    for (char32_t c : {0x10000, 0x1F600, 0x10FFFF}) check(c);
    EXPECT_EQ(mapped, 255);  // all bytes but the undefined 0x98
}

TEST(Cp1251, ReplacementsAreCounted) {
    struct Case {
        const char* name;
        const char* utf8;
        const char* bytes;
        size_t replaced;
    };
    const Case cases[] = {
        {"report line", "Среднее =0.5\r\n", "\xD1\xF0\xE5\xE4\xED\xE5\xE5 =0.5\r\n", 0},
        {"unmappable", "x\xE2\x88\x9Ay \xF0\x9F\x98\x80", "x?y ?", 2},
        {"invalid lead byte", "a\xFF\x62", "a?b", 1},
        {"lone continuation", "\x80", "?", 1},
        {"truncated at end", "\xD0\x9F\xE2\x82", "\xCF?", 1},
        {"truncated before ASCII", "\xE2\x82z", "?z", 1},
        {"overlong", "\xC0\xAF", "??", 2},
        {"surrogate", "\xED\xA0\x80", "???", 3},
    };
    for (const Case& c : cases) {
        const kv::Cp1251Text got = ToCp1251(c.utf8);
        EXPECT_EQ(got.bytes, c.bytes) << c.name;
        EXPECT_EQ(got.replaced, c.replaced) << c.name;
    }
}

// ASCII runs are skipped a word at a time: a letter (and a broken sequence) at every offset of
// a long line, and a letter in its last word, are still converted.
TEST(Cp1251, LettersAtEveryOffsetOfALongLine) {
    for (size_t at = 0; at < 20; ++at) {
        const std::string head(at, 'a'), tail(at % 11, 'b');
        const kv::Cp1251Text got = ToCp1251(head + "\xD0\x96" + tail + "\xFF" + head);
        EXPECT_EQ(got.bytes, head + "\xC6" + tail + "?" + head) << at;
        EXPECT_EQ(got.replaced, 1u) << at;
    }
}

}  // namespace
