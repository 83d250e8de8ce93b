#pragma once
// The large-sample histogram's two ways to its numbers, and the parallel variate engine that the
// samples of the exercises share with it. The reference draws the 30000 variates one after
// another from the form's source and compares every value with every bin; the fast path
// computes each variate from its own position in the stream, on all cores and across SIMD
// lanes, and finds each value's bin directly. Both give the same bits: the values, the mean,
// D, every count, and the error of the first failing variate in sequence order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "exercises/exercises.h"
#include "exercises/formstate.h"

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

struct FastOptions {
    int threads = 0;   // 0: one per core the process may run on, as the work merits
    bool simd = true;  // false: the portable path even where AVX2 is present
    // Batches handed out last first (tests): who computes what must not change the result.
    bool reverse = false;
};

// The same numbers from (kind, k, n) and src's seed and position, k and n read once (the spin
// edits' texts cannot change while a command runs). Leaves src where the reference would.
// `progress` is polled for cancel by every worker and told the progress from this thread.
LargeSample FastLargeSample(IntSource& src, SampleKind kind, int32_t k, int32_t n,
                            IProgress* progress, FastOptions options = {});

// One kind of variate: NormalBySum(k), StudentVariate(k, n) or ExponentialVariate(rate).
struct VariateSpec {
    SampleKind kind = SampleKind::Normal;
    int32_t k = 0;
    int32_t n = 0;
    double rate = 0.0;
};

// Integers one variate of `spec` draws (0 when it draws none).
uint64_t DrawsPerVariate(const VariateSpec& spec);

struct FastVariates {
    std::vector<double> values;  // `count` values; those from `fail` on are unspecified
    int64_t fail = -1;           // the first variate in sequence order whose arithmetic faulted
    int fault = 0;               // its FE_* bit
};

// Where a part of a command's work lies in its progress: done = base + draws of this part.
struct ProgressSpan {
    uint64_t base = 0;
    uint64_t total = 0;
};

// Variates 0 .. count - 1 of `spec` from src's position on, variate i from its own position of
// the stream, as the sequential draws would give them bit for bit; all of them, or those
// before the first that faults. Leaves src after the last variate computed (the failing one
// included). Throws the cancel Error when `progress` asks to stop.
FastVariates ComputeVariates(IntSource& src, const VariateSpec& spec, size_t count,
                             IProgress* progress, ProgressSpan span = {}, FastOptions options = {});

// fn(begin, end) over [0, count) in batches of at most `batch`, on the workers that the work
// merits (this thread one of them), in no particular order. The first exception of fn ends the
// work and is thrown again here.
void ParallelFor(size_t count, size_t batch, const std::function<void(size_t, size_t)>& fn);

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

// Seams of the fast path, for the tests and the benchmark.
namespace fast {

// Cores in the process's affinity mask (so `taskset -c 0` gives 1).
int AvailableCores();

}  // namespace fast

}  // namespace kv
