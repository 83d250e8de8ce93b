#include <gtest/gtest.h>

#include "variates/source.h"

namespace kv {
namespace {

TEST(PhiloxBlock, KnownAnswerVectors) {
    struct Case {
        uint32_t seed;
        uint64_t block;
        std::array<uint32_t, 4> expected;
    };
    // Philox4x32-10 with counter {lo, hi, 0, 0} and key {seed, 0}.
    const Case cases[] = {
        {0, 0, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
    };
    for (const Case& c : cases) EXPECT_EQ(PhiloxBlock(c.seed, c.block), c.expected);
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
