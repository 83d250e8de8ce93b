// The shared sums of the sample moments: the fast sums against the plain stored loops, bit for
// bit and flag for flag, and the sum of squared deviations seen through exercise 3's variance
// lines at seeds where rounding each square before adding it would change the last digit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "exercises/moments.h"
#include "fakes.h"

namespace kv {
namespace {

using test::Harness;

struct Outcome {
    uint64_t bits;
    int fault;
    bool operator==(const Outcome&) const = default;
};

Outcome Measure(const std::function<double()>& sum) {
    ClearFaults();
    const double v = sum();
    const Outcome o{std::bit_cast<uint64_t>(v), PendingFault()};
    ClearFaults();
    return o;
}

// Every prefix length would be slow; the lengths up to 40 and then every 97th catch a wrong
// step anywhere, as a wrong sum stays wrong.
void ExpectSameSums(const std::vector<double>& x, double mean) {
    for (size_t n = 0; n <= x.size(); n += n < 40 ? 1 : 97) {
        const std::span<const double> p(x.data(), n);
        ASSERT_EQ(Measure([&] { return RunningSum(p); }),
                  Measure([&] { return RunningSumReference(p); }))
            << "running sum of " << n;
        ASSERT_EQ(Measure([&] { return SumOfSquaredDeviations(p, mean); }),
                  Measure([&] { return SumOfSquaredDeviationsReference(p, mean); }))
            << "squares of " << n;
    }
}

// Samples where the steps often round twice: wide and narrow spreads of magnitude, sums near
// powers of two, values at the ends of the double range, and the mean of the sample or a value
// of it as the centre of the squares.
TEST(MomentSums, EqualThePlainLoopsBitForBitAndFlagForFlag) {
    std::mt19937_64 gen(20261224);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(gen);
    };
    const auto random_bits = [&](int exp_lo, int exp_hi) {
        const double m = uniform(1.0, 2.0);
        const int e = std::uniform_int_distribution<int>(exp_lo, exp_hi)(gen);
        return (gen() & 1 ? -1.0 : 1.0) * std::ldexp(m, e);
    };
    struct Case {
        const char* name;
        std::function<double(size_t)> value;
    };
    const Case cases[] = {
        {"normal", [&](size_t) { return uniform(-3.0, 3.0) + uniform(-3.0, 3.0); }},
        {"positive, growing sum", [&](size_t) { return uniform(0.0, 1.0); }},
        {"exponents -30..30", [&](size_t) { return random_bits(-30, 30); }},
        {"exponents -1100..-1000", [&](size_t) { return random_bits(-1100, -1000); }},
        {"exponents -520..-480", [&](size_t) { return random_bits(-520, -480); }},
        {"exponents 480..520", [&](size_t) { return random_bits(480, 520); }},
        {"near the largest double", [&](size_t) { return random_bits(1015, 1023); }},
        {"one and tails of 2^-53",
         [&](size_t i) {
             // 1 + 2^-53 + 2^-65 rounds to a tie in ext and to 1 from there, not up; the powers
             // of two and their neighbours test the halved units below them.
             const double tails[] = {1.0,     0x1.001p-53, -0x1.001p-53, 0x1p-53, -0x1p-54,
                                     0x1p-64, -0x1.8p-53,  0x1.fffp-54,  1.0,     -1.0};
             return tails[i % std::size(tails)] * (i % 7 == 0 ? -1.0 : 1.0);
         }},
        {"small integers", [&](size_t) { return std::floor(uniform(-4.0, 4.0)); }},
        {"zeros and signs", [&](size_t i) { return i % 3 == 0   ? -0.0
                                                   : i % 3 == 1 ? 0.0
                                                                : 1.5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(6000);
        for (size_t i = 0; i < x.size(); ++i) x[i] = c.value(i);
        ExpectSameSums(x, RunningSumReference(x) / static_cast<double>(x.size()));
        ExpectSameSums(x, x[x.size() / 2]);
        ExpectSameSums(x, std::nextafter(x[1], 0.0));
    }
}

// Steps that a single rounding to double would get wrong: 1 + 2^-53 + 2^-65 rounds to a tie in
// ext and from there to 1; the two squares sum to just above the midpoint below 1, but their
// ext rounding lands under it.
TEST(MomentSums, RoundTwiceWhereOnceWouldDiffer) {
    const std::vector<double> tie{1.0, 0x1.001p-53};
    EXPECT_EQ(RunningSum(tie), 1.0);
    const std::vector<double> squares{0x1.4b0e97e85bca9p-1, 0x1.8692079042662p-1};
    EXPECT_EQ(SumOfSquaredDeviations(squares, 0.0), 0x1.fffffffffffffp-1);
}

// Enough values that the squares of a sample the size of the exercises' are split and added in
// many blocks.
TEST(MomentSums, EqualThePlainLoopsOverAMillionValues) {
    std::mt19937_64 gen(7);
    std::normal_distribution<double> normal;
    std::vector<double> x(1000000);
    for (double& v : x) v = normal(gen);
    const double mean = RunningSumReference(x) / static_cast<double>(x.size());
    EXPECT_EQ(Measure([&] { return RunningSum(x); }),
              Measure([&] { return RunningSumReference(x); }));
    EXPECT_EQ(Measure([&] { return SumOfSquaredDeviations(x, mean); }),
              Measure([&] { return SumOfSquaredDeviationsReference(x, mean); }));
}

// The sum taken on a thread of its own gives the bits of the plain loop, and its faults rise on
// the thread that reads it: samples above the size that goes aside, one with squares that
// overflow, one below that size.
TEST(SquaresAside, EqualsThePlainLoopWithItsFlagsOnTheReadingThread) {
    std::mt19937_64 gen(11);
    std::normal_distribution<double> normal;
    struct Case {
        const char* name;
        size_t size;
        double scale;
    };
    const Case cases[] = {
        {"normal", 300001, 1.0},
        {"squares overflow", 100000, 0x1p600},
        {"below the size set aside", 5000, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(c.size);
        for (double& v : x) v = normal(gen) * c.scale;
        const double mean = RunningSumReference(x) / static_cast<double>(x.size());
        EXPECT_EQ(Measure([&] {
                      SquaresAside q(x, mean);
                      return q.Get();
                  }),
                  Measure([&] { return SumOfSquaredDeviationsReference(x, mean); }));
    }
}

// The expected texts were worked out outside this code: the 12 (first sample) or 22 (second)
// values of the seed as exact doubles, their variance Σ (x − mean)² / (size − 1) in rational
// arithmetic, rounded to 15 significant digits; the same digits come from a rational replay of
// the sum rounded to double after each step with every square kept to 64 significant bits. A
// square rounded to double first gives the last digit shown beside each.
TEST(SumOfSquaredDeviations, VarianceLinesOfExercise3WhereRoundingTheSquaresWouldShow) {
    struct Case {
        uint32_t seed;
        int sample;  // 0: N values of n terms, 1: M values of k terms
        const char* line;
        const char* rounded_squares;  // the fault's text, for the reader
    };
    const Case cases[] = {
        {130, 1, "Выборочная дисперсия=0.786676515922465", "0.786676515922466"},
        {165, 1, "Выборочная дисперсия=0.98368360585384", "0.983683605853841"},
        {206, 0, "Выборочная дисперсия=0.844994137641273", "0.844994137641274"},
        {209, 0, "Выборочная дисперсия=0.755717258256392", "0.755717258256391"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        Harness h(c.seed);
        ASSERT_TRUE(h.form.Run(Command::Exercise3));
        std::vector<std::string> variances;
        for (const std::string& l : h.Lines())
            if (l.starts_with("Выборочная дисперсия=")) variances.push_back(l);
        ASSERT_EQ(variances.size(), 2u);
        EXPECT_EQ(variances[c.sample], c.line) << "not " << c.rounded_squares;
    }
}

}  // namespace
}  // namespace kv
