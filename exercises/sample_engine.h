#pragma once
// The sample engine: the variates of every sample of the exercises and of the large-sample
// histogram, each computed from its own position in the counter-based stream, on all cores and
// across SIMD lanes, bit for bit as the sequential definitions draw them one after another.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exercises/exercises.h"
#include "numeric/progress.h"
#include "variates/source.h"

namespace kv {

struct EngineOptions {
    int threads = 0;   // 0: one per core the process may run on, as the work merits
    bool simd = true;  // false: the portable path even where AVX2 is present
    // Batches handed out last first (tests): who computes what must not change the result.
    bool reverse = false;
};

// One kind of variate: NormalBySum(k), StudentVariate(k, n) or ExponentialVariate(rate).
struct VariateLaw {
    SampleKind kind = SampleKind::Normal;
    int32_t k = 0;
    int32_t n = 0;
    double rate = 0.0;
};

// Integers one variate of `law` draws (0 when it draws none).
uint64_t DrawsPerVariate(const VariateLaw& law);
// Integers `count` variates of `law` draw, saturated at the largest uint64.
uint64_t DrawsOfVariates(const VariateLaw& law, uint64_t count);

struct ComputedVariates {
    std::vector<double> values;  // `count` values; those from `fail` on are unspecified
    int64_t fail = -1;           // the first variate in sequence order whose arithmetic faulted
    int fault = 0;               // its FE_* bit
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
