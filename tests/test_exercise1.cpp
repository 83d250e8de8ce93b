#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "exercises/exercises.h"
#include "exercises/histogram.h"
#include "fakes.h"
#include "variates/variates.h"

namespace kv {
namespace {

using test::Harness;

double Num(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

struct Params {
    const char* k = "11";
    const char* N = "12";
    const char* n = "23";
    bool graph = false;
};

// Runs the command on a fresh form seeded with `seed`; the error box's text, if any.
std::string RunWith(Harness& h, Command c, const Params& p) {
    h.st().CSpinEdit1.SetText(p.k);
    h.st().CSpinEdit2.SetText(p.N);
    h.st().CSpinEdit3.SetText(p.n);
    h.st().CheckBox1.Checked = p.graph;
    h.form.Run(c);
    return h.boxes.errors.empty() ? "" : h.boxes.errors.back();
}

bool AllWhite(const Harness& h) { return h.form.state.Image1.Picture == Bitmap(500, 300, clWhite); }

TEST(Exercise1, ReportsTheVariatesOfTheSeedThenMeanAndVariance) {
    struct Shape {
        Command c;
        const char* header;
        size_t lines;  // for N = 3
    };
    for (const Shape& s : {Shape{Command::Exercise1a, "    Задача 1а.", 7},
                           Shape{Command::Exercise1b, "    Задача 1б.", 6}}) {
        Harness h(41);
        ASSERT_EQ(RunWith(h, s.c, {.N = "3"}), "");
        const auto L = h.Lines();
        ASSERT_EQ(L.size(), s.lines);
        EXPECT_EQ(L[0], s.header);
        IntSource src(41);
        for (int i = 0; i < 3; ++i) {
            const double x =
                s.c == Command::Exercise1a ? NormalBySum(src, 11) : StudentVariate(src, 11, 23);
            EXPECT_EQ(L[1 + i], FloatToStr(x));
        }
        EXPECT_EQ(L[4].rfind("Выборочное среднее =", 0), 0u) << L[4];
        EXPECT_EQ(L[5].rfind("Выборочная дисперсия =", 0), 0u) << L[5];
        if (s.c == Command::Exercise1a) {
            EXPECT_EQ(L[6], " ");
        }
        EXPECT_TRUE(AllWhite(h));
        EXPECT_EQ(h.st().Source.Position(), src.Position());
    }
}

TEST(Exercise1, TwoValuesGiveHalfTheirSquaredDifference) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        Harness h(seed);
        ASSERT_EQ(RunWith(h, Command::Exercise1a, {.N = "2"}), "");
        const auto L = h.Lines();
        const double x1 = Num(L[1]), x2 = Num(L[2]);
        const double var = Num(L[4].substr(std::string("Выборочная дисперсия =").size()));
        EXPECT_NEAR(var, (x1 - x2) * (x1 - x2) / 2, 1e-13 * var) << seed;
        EXPECT_NEAR(Num(L[3].substr(std::string("Выборочное среднее =").size())), (x1 + x2) / 2,
                    1e-14);
    }
}

TEST(Exercise1, StopsWhereTheSampleSizeFails) {
    struct Case {
        const char* N;
        size_t lines;  // kept in the report
        const char* error;
    };
    const Case cases[] = {
        {"1", 3, "Invalid floating point operation."},  // the variance is 0/0
        {"0", 1, "Invalid floating point operation."},  // the mean is 0/0
        {"-4", 1, "Отрицательный объём выборки: N=-4."},
        {"1000001", 1,
         "Выборка из N=1000001 чисел не поместится в отчёт: наибольший объём 1000000 чисел."},
    };
    for (const Command c : {Command::Exercise1a, Command::Exercise1b})
        for (const Case& k : cases) {
            Harness h(5);
            h.st().Canvas().BrushColor = clWhite;
            EXPECT_EQ(RunWith(h, c, {.N = k.N, .graph = true}), k.error) << k.N;
            EXPECT_EQ(h.Lines().size(), k.lines) << k.N;
            EXPECT_TRUE(AllWhite(h)) << k.N;  // no histogram after the error
        }
}

TEST(Exercise1, NoTermsGiveZerosAndTheHistogramFailsOnTheZeroVariance) {
    struct Case {
        Command c;
        const char* k;
        const char* n;
    };
    for (const Case& k :
         {Case{Command::Exercise1a, "0", "23"}, Case{Command::Exercise1a, "-2", "23"},
          Case{Command::Exercise1b, "0", "5"}, Case{Command::Exercise1b, "4", "-1"}}) {
        Harness h(8);
        EXPECT_EQ(RunWith(h, k.c, {.k = k.k, .N = "4", .n = k.n, .graph = true}),
                  "Floating point division by zero.");
        const auto L = h.Lines();
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(L[i], "0");
        EXPECT_EQ(L[5], "Выборочное среднее =0");
        EXPECT_EQ(L[6], "Выборочная дисперсия =0");
        EXPECT_TRUE(AllWhite(h));
        EXPECT_EQ(h.st().Source.Position(), 0u);
    }
}

TEST(Exercise1, TwelveTermsStayWithinSix) {
    Harness h(9);
    ASSERT_EQ(RunWith(h, Command::Exercise1a, {.k = "12", .N = "100"}), "");
    const auto L = h.Lines();
    for (int i = 1; i <= 100; ++i) {
        EXPECT_GE(Num(L[i]), -6.0) << L[i];
        EXPECT_LT(Num(L[i]), 6.0) << L[i];
    }
}

// StudentVariate(1, 1) meets a zero sum of squares once in about 32000 variates: the lines before
// it are the sequential values.
TEST(Exercise1, StudentFailureKeepsTheValuesBeforeIt) {
    IntSource src(3);
    std::vector<std::string> expected = {"    Задача 1б."};
    for (int i = 0; i < 100000; ++i) {
        ClearFaults();
        const double x = StudentVariate(src, 1, 1);
        if (PendingFault()) break;
        expected.push_back(FloatToStr(x));
    }
    ClearFaults();
    ASSERT_LT(expected.size(), 100001u);
    Harness h(3);
    EXPECT_EQ(RunWith(h, Command::Exercise1b, {.k = "1", .N = "100000", .n = "1"}),
              "Floating point division by zero.");
    EXPECT_EQ(h.Lines(), expected);
}

TEST(Exercise1, HistogramContinuesTheSequenceOfTheSample) {
    for (const Command c : {Command::Exercise1a, Command::Exercise1b}) {
        Harness with(12), without(12);
        ASSERT_EQ(RunWith(with, c, {.n = "5", .graph = true}), "");
        ASSERT_EQ(RunWith(without, c, {.n = "5"}), "");
        EXPECT_EQ(with.Lines(), without.Lines());
        DrawLargeSampleHistogramReference(
            without.st(), c == Command::Exercise1a ? SampleKind::Normal : SampleKind::Student);
        EXPECT_TRUE(with.st().Image1.Picture == without.st().Image1.Picture);
        EXPECT_FALSE(AllWhite(with));
    }
}

}  // namespace
}  // namespace kv
