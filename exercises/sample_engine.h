#pragma once
// The sample engine: the variates of every sample of the exercises and of the large-sample
// histogram, each computed from its own position in the counter-based stream, on all cores and
// across SIMD lanes, bit for bit as the sequential definitions draw them one after another.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "exercises/exercises.h"
#include "exercises/uninitialized.h"
#include "numeric/progress.h"
#include "variates/source.h"

namespace kv {

struct EngineOptions {
    int threads = 0;   // 0: one per core the process may run on, as the work merits
    bool simd = true;  // false: the portable path even where AVX2 is present
    // Batches handed out last first (tests): who computes what must not change the result.
    bool reverse = false;
    // Called with (values, begin, end) for each run of values that follows the last, as they
    // are finished: by one thread at a time, a worker between its batches or the command's
    // thread once the workers have ended, never after ComputeVariates has returned or thrown.
    // A worker clears the floating-point flags a call raised once it has returned: the call
    // notes them itself.
    // The runs stop before the first variate that faulted and may stop earlier; a caller goes
    // on from where they stopped.
    const std::function<void(const double*, size_t, size_t)>* in_order = nullptr;
};

// The law of one variate: NormalBySum(k), StudentVariate(k, n) or ExponentialVariate(rate).
// A normal variate is one term, a Student variate degrees + 1 terms, each term the sum of
// draws_per_term uniform draws (k of NormalBySum(k), n of StudentVariate(k, n)).
struct VariateLaw {
    SampleKind kind = SampleKind::Normal;
    int32_t draws_per_term = 0;  // normal and Student variates; none below 1
    int32_t degrees = 0;         // Student variates: k of StudentVariate(k, n); none below 1
    double rate = 0.0;           // exponential variates; none unless above 0

    static VariateLaw Normal(int32_t draws_per_term) {
        return {SampleKind::Normal, draws_per_term, 0, 0.0};
    }
    static VariateLaw Student(int32_t degrees, int32_t draws_per_term) {
        return {SampleKind::Student, draws_per_term, degrees, 0.0};
    }
    static VariateLaw Exponential(double rate) { return {SampleKind::Exponential, 0, 0, rate}; }
};

// Integers one variate of `law` draws (0 when it draws none).
uint64_t DrawsPerVariate(const VariateLaw& law);
// Integers `count` variates of `law` draw, saturated at the largest uint64.
uint64_t DrawsOfVariates(const VariateLaw& law, uint64_t count);

using VariateValues = UninitializedVector<double>;

struct ComputedVariates {
    VariateValues values;  // `count` values; those from `fail` on are unspecified
    int64_t fail = -1;     // the first variate in sequence order whose arithmetic faulted
    int fault = 0;         // its FE_* bit
};

// Where a part of a command's work lies in its progress: done = base + draws of this part.
struct ProgressSpan {
    uint64_t base = 0;
    uint64_t total = 0;
};

// Variates 0 .. count - 1 of `law` from src's position on, variate i from its own position of
// the stream, as the sequential draws would give them bit for bit; all of them, or those
// before the first that faults. Leaves src after the last variate computed (the failing one
// included). Throws the cancel Error when `progress` asks to stop.
ComputedVariates ComputeVariates(IntSource& src, const VariateLaw& law, size_t count,
                                 IProgress* progress, ProgressSpan span = {},
                                 EngineOptions options = {});

}  // namespace kv
