#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exercises/exercises.h"
#include "fakes.h"
#include "variates/variates.h"

namespace kv {
namespace {

using test::Harness;

struct Params {
    std::string N = "12", M = "22", n = "23", k = "11";
};

void Set(Harness& h, const Params& p) {
    h.st().CSpinEdit2.SetText(p.N);
    h.st().CSpinEdit4.SetText(p.M);
    h.st().CSpinEdit3.SetText(p.n);
    h.st().CSpinEdit1.SetText(p.k);
}

// The defaults, and samples long enough to be computed and formatted on every core.
TEST(Exercise3, WritesBothSamplesTheirMomentsAndTheRatio) {
    struct Case {
        int N, M, n, k;
    };
    for (const Case& c : {Case{12, 22, 23, 11}, Case{20000, 30000, 3, 2}}) {
        SCOPED_TRACE(c.N);
        Harness h(7);
        Set(h,
            {std::to_string(c.N), std::to_string(c.M), std::to_string(c.n), std::to_string(c.k)});
        ASSERT_TRUE(h.form.Run(Command::Exercise3));
        const auto lines = h.Lines();
        const size_t second = static_cast<size_t>(c.N) + 4;  // the first line of the second sample
        ASSERT_EQ(lines.size(), static_cast<size_t>(c.N + c.M) + 8u);
        EXPECT_EQ(lines[0], "   Задача 3.");
        EXPECT_EQ(lines[second - 1], "  ");
        EXPECT_EQ(lines[second + c.M + 2], " ");

        // The same computation written out plainly from the seeded stream.
        IntSource src(7);
        auto block = [&](int count, int terms, size_t first) {
            std::vector<double> x;
            double s = 0;
            for (int i = 0; i < count; ++i) {
                x.push_back(NormalBySum(src, terms));
                s = store(ext{s} + x.back());
                EXPECT_EQ(lines[first + i], FloatToStr(x.back()));
            }
            const double mean = store(ext{s} / count);
            double q = 0;
            for (double v : x) q = store(ext{q} + (ext{v} - mean) * (ext{v} - mean));
            const double d = store(ext{q} / (count - 1));
            EXPECT_EQ(lines[first + count], "Выборочное среднее=" + FloatToStr(mean));
            EXPECT_EQ(lines[first + count + 1], "Выборочная дисперсия=" + FloatToStr(d));
            return d;
        };
        const double d1 = block(c.N, c.n, 1);
        const double d2 = block(c.M, c.k, second);
        EXPECT_EQ(lines.back(), d1 > d2 ? "F=D1/D2=" + FloatToStr(store(ext{d1} / d2))
                                        : "F=D2/D1=" + FloatToStr(store(ext{d2} / d1)));
        EXPECT_TRUE(h.boxes.errors.empty());
        EXPECT_TRUE(h.st().Memo1.Lines.Text().ends_with("\r\n"));
    }
}

TEST(Exercise3, TwoValuesGiveHalfTheirSquaredDifference) {
    Harness h(3);
    Set(h, {.N = "2", .M = "2"});
    ASSERT_TRUE(h.form.Run(Command::Exercise3));
    IntSource src(3);
    const double x0 = NormalBySum(src, 23), x1 = NormalBySum(src, 23);
    const double mean = store((ext{x0} + x1) / 2);
    const double d = store(((ext{x0} - mean) * (x0 - mean) + (ext{x1} - mean) * (x1 - mean)) / 1);
    EXPECT_EQ(h.Lines()[4], "Выборочная дисперсия=" + FloatToStr(d));
    EXPECT_NEAR(d, (x0 - x1) * (x0 - x1) / 2, 1e-15);
}

TEST(Exercise3, FailuresStopWhereExpected) {
    struct Case {
        const char* name;
        Params p;
        size_t lines;           // lines left in the report
        const char* last_line;  // nullptr: not checked
        std::string error;
    };
    const std::string invalid = "Invalid floating point operation.";
    const std::string zero_div = "Floating point division by zero.";
    const Case cases[] = {
        {"N=1", {.N = "1"}, 3, nullptr, invalid},
        {"N=0", {.N = "0"}, 1, "   Задача 3.", invalid},
        {"M=0", {.M = "0"}, 12 + 4, "  ", invalid},
        {"M=1", {.M = "1"}, 12 + 6, nullptr, invalid},
        {"n=0", {.n = "0"}, 12 + 22 + 7, " ", zero_div},
        {"k<1", {.k = "-4"}, 12 + 22 + 7, " ", zero_div},
        {"n=0,k=0", {.n = "0", .k = "0"}, 12 + 22 + 7, " ", invalid},
        {"N<0", {.N = "-1"}, 1, "   Задача 3.", "Отрицательный объём выборки: N=-1."},
        {"M<0",
         {.M = "-2147483648"},
         1,
         "   Задача 3.",
         "Отрицательный объём выборки: M=-2147483648."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        Set(h, c.p);
        EXPECT_FALSE(h.form.Run(Command::Exercise3));
        const auto lines = h.Lines();
        EXPECT_EQ(lines.size(), c.lines);
        if (c.last_line && !lines.empty()) {
            EXPECT_EQ(lines.back(), c.last_line);
        }
        EXPECT_EQ(h.boxes.errors, std::vector<std::string>{c.error});
    }
}

TEST(Exercise3, SamplesTooLargeToHoldStopBeforeDrawing) {
    Harness h;
    Set(h, {.N = "2147483647", .M = "2147483647"});
    EXPECT_FALSE(h.form.Run(Command::Exercise3));
    EXPECT_EQ(h.Lines(), std::vector<std::string>{"   Задача 3."});
    ASSERT_EQ(h.boxes.errors.size(), 1u);
    EXPECT_NE(h.boxes.errors[0].find(std::to_string(kMaxSampleValues)), std::string::npos);
    EXPECT_EQ(h.st().Source.Position(), 0u);
}

TEST(Exercise3, ReadsLettersAsMinValueAndClearsThePictureInTheBrushColour) {
    Harness h;
    Set(h, {.N = "3", .M = "3", .k = "abc"});
    h.st().Canvas().BrushColor = clLime;           // as left by a command stopped by an error
    EXPECT_FALSE(h.form.Run(Command::Exercise3));  // k reads 0: D2 = 0
    EXPECT_EQ(h.st().CSpinEdit1.Text(), "0");
    const Bitmap& b = h.st().Image1.Picture;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) ASSERT_EQ(b.At(x, y), clLime);
}

TEST(Exercise3, CancelEndsLikeAnError) {
    Harness h;
    Set(h, {.M = "214748", .k = "2147483647"});
    CancelFlag flag;
    flag.Cancel();
    EXPECT_FALSE(h.form.Run(Command::Exercise3, &flag));
    EXPECT_EQ(h.boxes.errors, std::vector<std::string>{std::string(kCancelled) + "."});
    EXPECT_EQ(h.Lines().front(), "   Задача 3.");
}

}  // namespace
}  // namespace kv
