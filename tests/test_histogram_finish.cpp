// The large-sample histogram finished and drawn from 30000 given values whose mean, D, bins and
// labels are known by hand, so that a wrong divisor, scale or text shows whichever way the
// values were drawn.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "exercises/histogram.h"
#include "fakes.h"

namespace kv {
namespace {

using test::Harness;

constexpr int kBase = 275;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The values are 0.25 + O/128 for whole offsets O. A symmetric body: c_i = 231 - 9i/5 values
// (whole-number division) at each of O = 2i + 1 and O = -(2i + 1), i = 0 .. 128, 29980 in all;
// and ten pairs far outside the 500 columns at O = ±1700 (eight pairs), ±1299 and ±857. Every
// sum the code forms is exact in double for these values.
std::vector<int64_t> Offsets() {
    std::vector<int64_t> o;
    for (int64_t i = 0;; ++i) {
        const int64_t c = 231 - 9 * i / 5;
        if (c <= 0) break;
        for (int64_t r = 0; r < c; ++r) {
            o.push_back(2 * i + 1);
            o.push_back(-(2 * i + 1));
        }
    }
    for (const int64_t u : {1700, 1700, 1700, 1700, 1700, 1700, 1700, 1700, 1299, 857}) {
        o.push_back(u);
        o.push_back(-u);
    }
    return o;
}

// The fixture's moments in whole numbers: 30000 offsets adding up to 0 whose squares add up to
// 384000000. So the mean is 0.25 and Q = 384000000 / 128² = 23437.5, D = Q / 30000 = 0.78125
// (25/32): normal and Student samples get the scale 500 / (10 D) = 64, a bin of 1/64. Multiplied by
// 8 the values have the mean 2 and D = 64 · 0.78125 = 50: an exponential one gets the scale 500 / D
// = 10.
TEST(LargeSampleFixture, OffsetsHaveTheMomentsWorkedOutByHand) {
    const std::vector<int64_t> o = Offsets();
    ASSERT_EQ(o.size(), 30000u);
    int64_t sum = 0, squares = 0;
    for (const int64_t v : o) {
        sum += v;
        squares += v * v;
    }
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(squares, 384000000);
}

struct Fixture {
    SampleKind kind;
    double factor;  // the values are factor · (0.25 + O/128)
    double S;       // their sum, 30000 times the mean
    double mean, D, scale;
    const char* mean_text;
    const char* D_text;
    std::array<const char*, 10> labels;  // (c - 250)/scale cut toward zero to tenths
    // The column of offset O: 250 + floor(scale · value), worked out in whole numbers.
    int64_t (*column)(int64_t O);
};

// 64 · (0.25 + O/128) = (32 + O) / 2, never a whole number for odd O.
int64_t ColumnAt64(int64_t O) { return 250 + FloorDiv(32 + O, 2); }
// 10 · 8 · (0.25 + O/128) = (320 + 10 O) / 16, never a whole number for odd O.
int64_t ColumnAt10(int64_t O) { return 250 + FloorDiv(320 + 10 * O, 16); }

constexpr std::array<const char*, 10> kLabels64 = {"-3.9", "-3.1", "-2.3", "-1.5", "-0.7",
                                                   "0",    "0.7",  "1.5",  "2.3",  "3.1"};

// clang-format off
const Fixture kFixtures[] = {
    {SampleKind::Normal, 1, 7500, 0.25, 0.78125, 64, "<X>=0.25", "<D>=0.78125", kLabels64, ColumnAt64},
    {SampleKind::Student, 1, 7500, 0.25, 0.78125, 64, "<X>=0.25", "<D>=0.78125", kLabels64, ColumnAt64},
    {SampleKind::Exponential, 8, 60000, 2, 50, 10, "<X>=2", "<D>=50",
     {"-25", "-20", "-15", "-10", "-5", "0", "5", "10", "15", "20"}, ColumnAt10},
};
// clang-format on

std::vector<double> Values(const Fixture& f) {
    std::vector<double> v;
    for (const int64_t O : Offsets()) v.push_back(f.factor * (0.25 + O / 128.0));
    return v;
}

std::array<int32_t, kHistogramBins> Counts(const Fixture& f) {
    std::array<int32_t, kHistogramBins> c{};
    for (const int64_t O : Offsets()) {
        const int64_t b = f.column(O);
        if (b >= 0 && b < kHistogramBins) ++c[b];
    }
    return c;
}

TEST(FinishLargeSample, MeanDScaleAndCountsOfTheFixture) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(static_cast<int>(f.kind));
        const std::vector<double> v = Values(f);
        const std::array<int32_t, kHistogramBins> counts = Counts(f);
        int total = 0;
        for (const int32_t c : counts) total += c;
        EXPECT_EQ(total, 29980);  // the twenty far values fall in no bin
        for (const bool fast : {false, true}) {
            ClearFaults();
            const LargeSample s = FinishLargeSample(v.data(), f.S, f.kind, fast);
            EXPECT_EQ(s.mean, f.mean);
            EXPECT_EQ(s.D, f.D);
            EXPECT_EQ(s.scale, f.scale);
            EXPECT_EQ(s.counts, counts) << "fast counting " << fast;
        }
    }
}

// The picture drawn step by step from the hand-made numbers: axis, ticks and their labels, the
// bars, and the three texts.
Bitmap Expected(const Fixture& f, bool reduce) {
    Bitmap b(500, 300, clWhite);
    TCanvas c(b);
    c.PenColor = clBlack;
    c.MoveTo(0, kBase);
    c.LineTo(500, kBase);
    for (int t = 0; t < 10; ++t) {
        c.MoveTo(50 * t, kBase + 10);
        c.LineTo(50 * t, kBase);
        c.TextOut(50 * t, kBase + 10, f.labels[t]);
    }
    c.PenColor = clLime;
    const std::array<int32_t, kHistogramBins> counts = Counts(f);
    for (int x = 0; x < kHistogramBins; ++x) {
        const int h = reduce ? counts[x] / 3 : counts[x];
        for (int y = kBase - 1; y > kBase - 1 - h; --y) b.Set(x, y, clLime);
    }
    c.TextOut(2, 5, "  N=30000");
    c.TextOut(2, 25, f.mean_text);
    c.TextOut(2, 45, f.D_text);
    return b;
}

TEST(DrawLargeSample, FixturePictureIsWorkedOutByHand) {
    for (const Fixture& f : kFixtures) {
        for (const bool reduce : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(f.kind)) + (reduce ? " reduced" : ""));
            const std::vector<double> v = Values(f);
            ClearFaults();
            Harness h;
            h.st().CheckBox2.Checked = reduce;
            DrawLargeSample(h.st(), FinishLargeSample(v.data(), f.S, f.kind, true));
            const Bitmap expected = Expected(f, reduce);
            const Bitmap& got = h.st().Image1.Picture;
            int first_x = -1, first_y = -1, differ = 0;
            for (int y = 0; y < 300; ++y)
                for (int x = 0; x < 500; ++x)
                    if (got.At(x, y) != expected.At(x, y) && differ++ == 0) {
                        first_x = x;
                        first_y = y;
                    }
            EXPECT_EQ(differ, 0) << "first at (" << first_x << ", " << first_y << ")";
            EXPECT_EQ(h.st().Canvas().PenColor, clLime);
        }
    }
}

}  // namespace
}  // namespace kv
