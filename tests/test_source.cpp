#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "numeric/fpu.h"
#include "variates/philox_simd.h"
#include "variates/source.h"
#include "variates/variates.h"

namespace kv {
namespace {

// The AVX2 rows of a kernel test on a CPU without AVX2 would run the portable code twice and
// pass: they are left out, and the test reports itself skipped with this reason. A WebAssembly
// build always has its lanes, which those rows then test.
constexpr const char* kNoAvx2 = "no AVX2 on this CPU: only the portable rows ran";
bool RunsRow(bool simd, bool& skipped) {
#if defined(__wasm_simd128__)
    static_cast<void>(simd);
    static_cast<void>(skipped);
#else
    if (simd && !fast::HasAvx2()) {
        skipped = true;
        return false;
    }
#endif
    return true;
}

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
    bool skipped = false;
    for (const Case& c : cases) {
        EXPECT_EQ(Philox4x32_10(c.counter, c.key), c.expected);
        EXPECT_EQ(fast::PhiloxOf(c.counter, c.key, false), c.expected) << "portable";
        if (RunsRow(true, skipped)) {
            EXPECT_EQ(fast::PhiloxOf(c.counter, c.key, true), c.expected) << "AVX2";
        }
    }
    // Block b of a seed is the counter {lo32(b), hi32(b), 0, 0} under the key {seed, 0}.
    EXPECT_EQ(PhiloxBlock(0, 0), cases[0].expected);
    EXPECT_EQ(PhiloxBlock(0xa4093822, 0x85a308d3243f6a88),
              Philox4x32_10({0x243f6a88, 0x85a308d3, 0, 0}, {0xa4093822, 0}));
    if (skipped) GTEST_SKIP() << kNoAvx2;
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

TEST(FastKernel, UniformsMatchTheReferenceForEveryResidue) {
    // Residues j of x = j + 32000 m at both ends of the 31-bit range, with either low bit of the
    // word, and every multiple of 32000 with its neighbours (where the floor may fall short).
    std::vector<uint32_t> words;
    for (uint32_t j = 0; j < 32000; ++j)
        for (const uint32_t m : {0u, 1u, 67107u}) words.push_back(((j + 32000 * m) << 1) | (j & 1));
    for (uint64_t x = 0; x < (uint64_t{1} << 31); x += 32000)
        for (const uint64_t d : {0, 1, 31999})
            if (x + d < (uint64_t{1} << 31)) words.push_back(static_cast<uint32_t>((x + d) << 1));
    words.push_back(0xFFFFFFFFu);
    bool skipped = false;
    for (const bool simd : {true, false}) {
        if (!RunsRow(simd, skipped)) continue;
        std::vector<double> u(words.size());
        fast::UniformsOfWords(words.data(), words.size(), u.data(), simd);
        for (size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ(u[i], store(((words[i] >> 1) % 32000) * 3.125e-5_ext))
                << words[i] << " simd " << simd;
    }
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

TEST(FastKernel, PhiloxWordsAreTheSourceBlocks) {
    bool skipped = false;
    for (const uint64_t block0 : {uint64_t{0}, uint64_t{0xFFFFFFFD}, (uint64_t{1} << 62) - 5})
        for (const bool simd : {true, false}) {
            if (!RunsRow(simd, skipped)) continue;
            std::vector<uint32_t> w(4 * 11);
            fast::PhiloxWords(9, block0, 11, w.data(), simd);
            for (uint64_t b = 0; b < 11; ++b) {
                const auto ref = PhiloxBlock(9, (block0 + b) & ((uint64_t{1} << 62) - 1));
                for (int q = 0; q < 4; ++q) ASSERT_EQ(w[4 * b + q], ref[q]) << block0 << "+" << b;
            }
        }
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

// Sums the way NormalBySum does: extended sum of each draw, stored.
std::vector<double> SequentialSums(uint32_t seed, uint64_t pos, int32_t n, size_t count) {
    IntSource src(seed);
    src.Jump(pos);
    std::vector<double> out(count);
    for (double& s : out) {
        s = 0.0;
        for (int32_t i = 0; i < n; ++i) s = store(ext{s} + UniformDraw(src));
    }
    return out;
}

TEST(FastKernel, LaneSumsAreTheSequentialSumsAtEveryAlignment) {
    // Every start offset within a block, lengths around the block size, counts that leave a
    // partial group of lanes or runs of terms over 8 and 16 lanes with terms left over, positions
    // that wrap past 2^64, and sums long enough to grow to millions (where plain double addition
    // must still round as the extended one does); blocks of one high word above 0, and blocks
    // that pass from one high word to the next. Terms of one or two draws many enough for
    // several buffers of their kernel, a term split between two of them.
    struct Sums {
        int32_t n;
        size_t count;
    };
    const Sums sums[] = {{1, 37},  {2, 37},   {3, 37},    {4, 37},      {5, 37},   {7, 37},
                         {8, 37},  {9, 37},   {23, 37},   {100, 37},    {1, 200},  {3, 200},
                         {6, 150}, {23, 150}, {1001, 19}, {1 << 22, 3}, {1, 3000}, {2, 2100}};
    bool skipped = false;
    for (const Sums& s : sums)
        for (const uint64_t pos :
             {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, ~uint64_t{0} - 40,
              (uint64_t{5} << 34) + 3, (uint64_t{1} << 34) - 301})
            for (const bool simd : {true, false}) {
                if (s.n > 10000 && pos > 3) continue;
                if (!RunsRow(simd, skipped)) continue;
                const std::vector<double> ref = SequentialSums(4, pos, s.n, s.count);
                std::vector<double> got(s.count);
                fast::SumUniforms(4, pos, s.n, s.count, got.data(), simd);
                ASSERT_EQ(got, ref) << "n " << s.n << " pos " << pos << " simd " << simd;
            }
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

TEST(FastKernel, SlicesCarriedAcrossCallsAreTheSequentialSums) {
    // Each sum of a slice list made by one call a slice, its running sum carried from call to
    // call: every count of sums from 1 to 16 (chains of 1, 2 and 4 and the lanes, with padding),
    // starts at every offset within a block (stride 1013), slices shorter than a step and ending
    // in one, and positions that wrap past 2^64 or whose blocks pass to the next high word.
    const std::vector<uint64_t> slice_lists[] = {{1, 1, 1}, {3, 5}, {64, 65, 1}, {200, 37}, {4000}};
    bool skipped = false;
    for (const uint64_t base :
         {uint64_t{0}, ~uint64_t{0} - 3000, (uint64_t{1} << 34) - 2000, (uint64_t{5} << 34) + 3})
        for (const std::vector<uint64_t>& slices : slice_lists)
            for (size_t count = 1; count <= fast::kSliceLanes; ++count)
                for (const bool simd : {true, false}) {
                    if (!RunsRow(simd, skipped)) continue;
                    uint64_t total = 0;
                    for (const uint64_t d : slices) total += d;
                    std::vector<uint64_t> pos(count);
                    std::vector<double> got(count, 0.0), ref(count);
                    for (size_t i = 0; i < count; ++i) {
                        pos[i] = base + 1013 * i;
                        ref[i] = SequentialSums(4, pos[i], static_cast<int32_t>(total), 1)[0];
                    }
                    for (const uint64_t d : slices) {
                        fast::SumSlices(4, pos.data(), count, d, got.data(), simd);
                        for (uint64_t& p : pos) p += d;
                    }
                    ASSERT_EQ(got, ref) << "base " << base << " slices " << slices.size() << ","
                                        << slices[0] << " count " << count << " simd " << simd;
                }
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

TEST(FastKernel, NormalsOfSumsAreTheExtendedOnes) {
    // Sums with random fractions (seeded) over [0, k), far below k / 2 (where the extended
    // difference is inexact), and exactly 0 and k / 2: the products that round twice in the
    // extended format come about once in 2000. Every sum of one draw, too.
    std::mt19937_64 gen(11);
    bool skipped = false;
    for (const int32_t k : {1, 2, 12, 23, 300, 1000, 100000, 2147483647}) {
        const double root = std::sqrt(store(12.0_ext / k));
        std::vector<double> s;
        std::uniform_real_distribution<double> whole(0.0, k), exponent(-60.0, 0.0);
        for (int i = 0; i < 100000; ++i) s.push_back(whole(gen));
        for (int i = 0; i < 20000; ++i) s.push_back(k * std::exp2(exponent(gen)));
        s.insert(s.end(), {0.0, k * 0.5, 0.0, k * 0.5, k * 0.5});
        for (uint32_t j = 0; j < 32000; ++j) s.push_back(j / 32000.0);
        for (const bool simd : {true, false}) {
            if (!RunsRow(simd, skipped)) continue;
            std::vector<double> got(s.size());
            fast::NormalsOfSums(s.data(), s.size(), k, root, got.data(), simd);
            for (size_t i = 0; i < s.size(); ++i) {
                const double want =
                    store(ext{root} * store(ext{s[i]} - static_cast<ext>(k) * 0.5_ext));
                ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want))
                    << "k " << k << " s " << s[i] << " simd " << simd;
            }
        }
    }
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

TEST(FastKernel, NormalsOfUniformSumsAreTheTailsOfTheSequentialSums) {
    // Terms of one and two draws, whose tails are taken in the short-term kernel (counts that
    // leave a partial group of four and span several of its buffers), and longer ones; starts
    // within a block and near the end of the stream.
    struct Terms {
        int32_t n;
        size_t count;
    };
    bool skipped = false;
    for (const Terms t :
         {Terms{1, 37}, Terms{1, 5003}, Terms{2, 37}, Terms{2, 2101}, Terms{3, 37}, Terms{23, 150}})
        for (const uint64_t pos : {uint64_t{0}, uint64_t{3}, ~uint64_t{0} - 40})
            for (const bool simd : {true, false}) {
                if (!RunsRow(simd, skipped)) continue;
                const double root = std::sqrt(store(12.0_ext / t.n));
                const std::vector<double> sums = SequentialSums(4, pos, t.n, t.count);
                std::vector<double> got(t.count);
                std::vector<double> scratch(t.count);
                fast::NormalsOfUniformSums(4, pos, t.n, t.count, root, got.data(), scratch.data(),
                                           simd);
                for (size_t i = 0; i < t.count; ++i) {
                    const double want =
                        store(ext{root} * store(ext{sums[i]} - static_cast<ext>(t.n) * 0.5_ext));
                    ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want))
                        << "n " << t.n << " count " << t.count << " pos " << pos << " i " << i
                        << " simd " << simd;
                }
            }
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

TEST(FastKernel, XorOfIntegersIsThatOfTheSource) {
    // Blocks left over after the lanes, and lanes whose blocks have a high word above 0 or pass
    // to the next one.
    struct Blocks {
        uint64_t first, count;
    };
    bool skipped = false;
    for (const Blocks b :
         {Blocks{100, 21}, Blocks{0xFFFFFFF0, 40}, Blocks{(uint64_t{5} << 32) + 7, 50}}) {
        uint32_t x = 0;
        for (uint64_t p = 0; p < 4 * b.count; ++p) x ^= IntSource::At(8, 4 * b.first + p);
        EXPECT_EQ(fast::XorOfIntegers(8, b.first, b.count, false), x) << b.first;
        if (RunsRow(true, skipped)) {
            EXPECT_EQ(fast::XorOfIntegers(8, b.first, b.count, true), x) << b.first;
        }
    }
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

}  // namespace
}  // namespace kv
