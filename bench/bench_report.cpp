// A million sample values into the report pane, all cores: one string per value formatted on
// the workers and then added line by line (how the lines were first written) against
// FormState::AddFloatLines, which writes them in blocks on the workers and appends them at once;
// then the pane's text encoded to Windows-1251 and turned into LF line ends, as a saved and a
// printed report are.
//
// Counter: time_per_value, wall time per value.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "exercises/formstate.h"
#include "files/cp1251.h"
#include "variates/pool.h"

namespace kv {
namespace {

constexpr size_t kValues = 1000000;

struct NoBox : IMathErrorBox {
    void Show(std::string_view) override {}
};

const std::vector<double>& Sample() {
    static const std::vector<double> x = [] {
        std::mt19937_64 gen(1);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::vector<double> v(kValues);
        for (double& e : v) e = normal(gen);
        return v;
    }();
    return x;
}

void PerValue(benchmark::State& state) {
    state.counters["time_per_value"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kValues),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Fill>
void Lines(benchmark::State& state, Fill fill) {
    NoBox box;
    FixedClock clock(1);
    for (auto _ : state) {
        FormState f(clock, box);
        f.Memo1.Lines.Add("    Задача 1а.");
        fill(f, Sample());
        benchmark::DoNotOptimize(f.Memo1.Lines.Text().data());
    }
    PerValue(state);
}

void BM_LineByLine(benchmark::State& state) {
    Lines(state, [](FormState& f, const std::vector<double>& x) {
        constexpr size_t kBlock = 1 << 14;
        std::vector<std::string> text(kBlock);
        for (size_t begin = 0; begin < x.size(); begin += kBlock) {
            const size_t size = std::min(kBlock, x.size() - begin);
            ParallelFor(size, 256, [&](size_t b, size_t e) {
                for (size_t i = b; i < e; ++i) text[i] = f.FloatText(x[begin + i]);
            });
            for (size_t i = 0; i < size; ++i) f.Memo1.Lines.Add(text[i]);
        }
    });
}

void BM_AddFloatLines(benchmark::State& state) {
    Lines(state, [](FormState& f, const std::vector<double>& x) { f.AddFloatLines(x); });
}

template <class Convert>
void Converted(benchmark::State& state, Convert convert) {
    NoBox box;
    FixedClock clock(1);
    FormState f(clock, box);
    f.Memo1.Lines.Add("    Задача 1а.");
    f.AddFloatLines(Sample());
    for (auto _ : state) benchmark::DoNotOptimize(convert(f.Memo1.Lines.Text()));
    PerValue(state);
}

void BM_ToCp1251(benchmark::State& state) {
    Converted(state, [](const std::string& t) { return ToCp1251(t).bytes.size(); });
}

void BM_WithLfLineEnds(benchmark::State& state) {
    Converted(state, [](const std::string& t) { return WithLfLineEnds(t).size(); });
}

BENCHMARK(BM_LineByLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddFloatLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToCp1251)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WithLfLineEnds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
