// The sample's running sum and sum of squared deviations, each against its plain stored loop,
// over a million approximately normal values (as exercise 1a draws them) in one run.
//
// Counter: time_per_value, wall time per value of the sample (one thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "exercises/moments.h"

namespace kv {
namespace {

constexpr size_t kValues = 1000000;

const std::vector<double>& Sample() {
    static const std::vector<double> x = [] {
        std::mt19937_64 gen(1);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<double> v(kValues);
        for (double& e : v) {
            double s = 0.0;
            for (int j = 0; j < 11; ++j) s += u(gen);
            e = (s - 5.5) * 1.0444659357341870;
        }
        return v;
    }();
    return x;
}

double FastSum(std::span<const double> x) { return RunningSum(x); }

void PerValue(benchmark::State& state) {
    state.counters["time_per_value"] = benchmark::Counter(
        static_cast<double>(kValues),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <double (*Sum)(std::span<const double>)>
void BM_Sum(benchmark::State& state) {
    const std::vector<double>& x = Sample();
    for (auto _ : state) benchmark::DoNotOptimize(Sum(x));
    PerValue(state);
}

template <double (*Sum)(std::span<const double>, double)>
void BM_Squares(benchmark::State& state) {
    const std::vector<double>& x = Sample();
    const double mean = RunningSum(x) / static_cast<double>(x.size());
    for (auto _ : state) benchmark::DoNotOptimize(Sum(x, mean));
    PerValue(state);
}

BENCHMARK(BM_Sum<RunningSumReference>)->Name("RunningSum/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sum<FastSum>)->Name("RunningSum/fast")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Squares<SumOfSquaredDeviationsReference>)
    ->Name("SumOfSquaredDeviations/reference")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Squares<SumOfSquaredDeviations>)
    ->Name("SumOfSquaredDeviations/fast")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
