// The number formatter per value: doubles of the magnitudes a report holds (samples of normal
// and Student numbers, moments), doubles of any bits, and extended values beyond any double
// (always the exact path). FloatToStr returns a string; WriteFloat writes into a buffer, as a
// caller formatting many values at once does.
//
// Counter: time_per_call is wall time per value.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "numeric/strconv.h"

namespace kv {
namespace {

constexpr int kValues = 4096;

std::vector<ext> ReportValues() {
    std::mt19937_64 g(1);
    std::normal_distribution<double> normal(0, 3);
    std::vector<ext> v(kValues);
    for (ext& x : v) x = normal(g);
    return v;
}

std::vector<ext> AnyDoubles() {
    std::mt19937_64 g(2);
    std::vector<ext> v;
    while (v.size() < kValues) {
        const double x = std::bit_cast<double>(g());
        if (std::isfinite(x)) v.push_back(x);
    }
    return v;
}

std::vector<ext> BeyondDoubles() {
    std::mt19937_64 g(3);
    std::vector<ext> v(kValues);
    for (ext& x : v)
        x = ExtFromBits(static_cast<uint16_t>(0x4400 + g() % 0x3000), g() | (1ull << 63));
    return v;
}

void PerValue(benchmark::State& state, size_t values) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
    state.counters["time_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * values),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <std::vector<ext> (*Values)()>
void BM_FloatToStr(benchmark::State& state) {
    const std::vector<ext> v = Values();
    for (auto _ : state)
        for (const ext x : v) benchmark::DoNotOptimize(FloatToStr(x));
    PerValue(state, v.size());
}

template <std::vector<ext> (*Values)()>
void BM_WriteFloat(benchmark::State& state) {
    const std::vector<ext> v = Values();
    char buf[kFloatTextMax + 1];
    for (auto _ : state)
        for (const ext x : v) {
            benchmark::DoNotOptimize(WriteFloat(buf, x));
            benchmark::ClobberMemory();
        }
    PerValue(state, v.size());
}

BENCHMARK(BM_FloatToStr<ReportValues>)->Name("FloatToStr/report");
BENCHMARK(BM_FloatToStr<AnyDoubles>)->Name("FloatToStr/any_double");
BENCHMARK(BM_FloatToStr<BeyondDoubles>)->Name("FloatToStr/beyond_double");
BENCHMARK(BM_WriteFloat<ReportValues>)->Name("WriteFloat/report");
BENCHMARK(BM_WriteFloat<AnyDoubles>)->Name("WriteFloat/any_double");
BENCHMARK(BM_WriteFloat<BeyondDoubles>)->Name("WriteFloat/beyond_double");

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
