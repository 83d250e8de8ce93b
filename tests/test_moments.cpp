// The shared sum of squared deviations, seen through exercise 3's variance lines at seeds where
// rounding each square before adding it would change the last digit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"

namespace kv {
namespace {

using test::Harness;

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
