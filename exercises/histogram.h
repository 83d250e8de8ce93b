#pragma once
// The large-sample histogram's two ways to its numbers. The reference draws the 30000 variates
// one after another from the form's source and compares every value with every bin; the fast
// path takes them from the sample engine and finds each value's bin directly. Both give the
// same bits: the values, the mean, D, every count, and the error of the first failing variate
// in sequence order.
#include <array>
#include <cstddef>
#include <cstdint>

#include "exercises/exercises.h"
#include "exercises/formstate.h"
#include "exercises/sample_engine.h"

namespace kv {

inline constexpr int kLargeSampleSize = 30000;
inline constexpr int kHistogramBins = 500;

// What the picture is drawn from.
struct LargeSample {
    double mean = 0.0;
    double D = 0.0;      // variance with divisor 30000
    double scale = 0.0;  // pixels per unit of the variate
    std::array<int32_t, kHistogramBins> counts{};
    bool operator==(const LargeSample&) const = default;
};

// Reference: variate i drawn from f.Source after variate i - 1, k and n read from the spin
// edits for every variate; throws the Error of the first fault. Leaves f.Source after the last
// draw.
LargeSample ReferenceLargeSample(FormState& f, SampleKind kind);

// The same numbers from (kind, k, n) and src's seed and position, k and n read once (the spin
// edits' texts cannot change while a command runs). Leaves src where the reference would.
// `progress` is polled for cancel by every worker and told the progress from this thread.
LargeSample FastLargeSample(IntSource& src, SampleKind kind, int32_t k, int32_t n,
                            IProgress* progress, EngineOptions options = {});

// The mean, D and scale of the values (S their running sum in order), and the counts by the
// fast or the reference counting; throws the Error of a fault (a zero D divides by zero).
LargeSample FinishLargeSample(const double* values, double S, SampleKind kind, bool fast_counting);

// counts[b] = number of values v with (b - 250) / scale <= v < (b - 249) / scale, the bounds
// rounded to double: by 500 comparisons of every value, and by computing each value's bin.
std::array<int32_t, kHistogramBins> CountBinsReference(const double* v, size_t count, double scale);
std::array<int32_t, kHistogramBins> CountBinsFast(const double* v, size_t count, double scale);

// The value written under tick t (column 50t): (500t - 2500) / scale cut toward zero to
// tenths.
double TickLabel(int t, double scale);

// The axis, the ticks and their labels, the bars and the three texts, on the picture as the
// sample's computation left it.
void DrawLargeSample(FormState& f, const LargeSample& s);

// The whole histogram through the reference.
void DrawLargeSampleHistogramReference(FormState& f, SampleKind kind);

}  // namespace kv
