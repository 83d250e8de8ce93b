#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "numeric/utf8.h"

namespace kv {
namespace {

constexpr int kBad = -1;

// Every step of decoding the whole text: a code point, or kBad for a malformed piece.
std::vector<int> Steps(std::string_view s) {
    std::vector<int> steps;
    for (size_t i = 0; i < s.size();) {
        const std::optional<char32_t> cp = DecodeUtf8(s, i);
        steps.push_back(cp ? static_cast<int>(*cp) : kBad);
    }
    return steps;
}

struct Case {
    const char* name;
    std::string_view text;
    std::vector<int> steps;
};

TEST(DecodeUtf8, EachLengthAtItsBounds) {
    const Case cases[] = {
        {"one byte", "\x7F", {0x7F}},
        {"two bytes", "\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
        {"three bytes", "\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}},
        {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
        {"four bytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
        {"cyrillic", "Ая", {0x410, 0x44F}},
        {"a NUL", std::string_view("\0a", 2), {0, 'a'}},
    };
    for (const Case& c : cases) EXPECT_EQ(Steps(c.text), c.steps) << c.name;
}

TEST(DecodeUtf8, AMalformedPieceIsPassedOverOnce) {
    const Case cases[] = {
        {"lone continuation", "\x80z", {kBad, 'z'}},
        {"bytes that start nothing", "\xC0\xC1\xF5\xFF", {kBad, kBad, kBad, kBad}},
        {"overlong two bytes", "\xC0\xAF", {kBad, kBad}},
        {"overlong three bytes", "\xE0\x9F\xBF", {kBad, kBad, kBad}},
        {"surrogate", "\xED\xA0\x80", {kBad, kBad, kBad}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
        {"truncated before ASCII", "\xE2\x82z", {kBad, 'z'}},
        {"truncated at the end", "\xF0\x9F\x98", {kBad}},
        {"a new start inside", "\xE2\xD0\x9F", {kBad, 0x41F}},
    };
    for (const Case& c : cases) EXPECT_EQ(Steps(c.text), c.steps) << c.name;
}

}  // namespace
}  // namespace kv
