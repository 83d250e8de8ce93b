#include <gtest/gtest.h>

#include "variates/philox_simd.h"
#include "variates/source.h"

namespace kv {
namespace {

// The three published known-answer vectors of Philox4x32-10 (counter, key, output), through the
// library and through the kernel's generator in both of its forms.
TEST(Philox, KnownAnswerVectors) {
    struct Case {
        std::array<uint32_t, 4> counter;
        std::array<uint32_t, 2> key;
        std::array<uint32_t, 4> expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
        {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
         {0xffffffff, 0xffffffff},
         {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
        {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
         {0xa4093822, 0x299f31d0},
         {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Philox4x32_10(c.counter, c.key), c.expected);
        EXPECT_EQ(fast::PhiloxOf(c.counter, c.key, true), c.expected) << "AVX2";
        EXPECT_EQ(fast::PhiloxOf(c.counter, c.key, false), c.expected) << "portable";
    }
    // Block b of a seed is the counter {lo32(b), hi32(b), 0, 0} under the key {seed, 0}.
    EXPECT_EQ(PhiloxBlock(0, 0), cases[0].expected);
    EXPECT_EQ(PhiloxBlock(0xa4093822, 0x85a308d3243f6a88),
              Philox4x32_10({0x243f6a88, 0x85a308d3, 0, 0}, {0xa4093822, 0}));
}

// The stream a seed gives is a promise to users: answer keys made with a seed stay valid.
TEST(IntSource, StreamIsPinned) {
    struct Case {
        uint32_t seed;
        uint64_t position;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 0x6627e8d5u >> 1}, {0, 3, 0x9b00dbd8u >> 1},
        {7, 0, 2049981718u},      {7, 5, 1707859465u},
        {7, 1000003, 181476623u}, {4294967295u, (uint64_t{1} << 34) + 2, 241784414u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IntSource::At(c.seed, c.position), c.expected)
            << "seed " << c.seed << " position " << c.position;
    }
}

TEST(IntSource, SequentialMatchesRandomAccessAndReseedRestarts) {
    IntSource src(12345);
    std::vector<uint32_t> first;
    for (uint64_t p = 0; p < 11; ++p) {
        const uint32_t v = src.Next();
        EXPECT_EQ(v, IntSource::At(12345, p));
        EXPECT_LE(v, 2147483647u);
        first.push_back(v);
    }
    EXPECT_EQ(src.Position(), 11u);
    src.Seed(12345);
    for (uint32_t v : first) EXPECT_EQ(src.Next(), v);
    src.Jump(1000003);
    EXPECT_EQ(src.Next(), IntSource::At(12345, 1000003));
}

}  // namespace
}  // namespace kv
