// The sample engine and the large-sample histogram, in one run: the integer source alone, the
// sum kernels alone (with cycles per draw), the engine over a table of shapes, the histogram's
// finish, counting and picture alone, the histogram through the engine on 1, 2 and all cores
// against the sequential reference, whole commands, and the cancel latency.
//
// Counters (seconds, printed with SI prefixes: 980p is 0.98 ns): time_per_draw is wall time per
// uniform draw; time_per_draw_core multiplies it by the threads used; time_per_word (the source)
// is per 32-bit output of one core; cycles_per_draw is at the core's clock measured in the same
// run. The reference's runs longer than a few seconds are measured on a prefix of their
// variates (the draws are the whole cost there) and say so in their label.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "exercises/exercises.h"
#include "exercises/histogram.h"
#include "variates/philox_simd.h"
#include "variates/pool.h"
#include "variates/variates.h"

namespace kv {
namespace {

struct NoBox : IMathErrorBox {
    void Show(std::string_view) override {}
};

uint64_t Draws(SampleKind kind, int64_t k, int64_t n) {
    if (kind == SampleKind::Normal) return uint64_t{30000} * k;
    if (kind == SampleKind::Student) return uint64_t{30000} * (k + 1) * n;
    return 30000;
}

void SetCounters(benchmark::State& state, uint64_t draws_per_iteration, int threads) {
    const auto d = static_cast<double>(draws_per_iteration);
    state.counters["time_per_draw"] = benchmark::Counter(
        d, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["time_per_draw_core"] = benchmark::Counter(
        d / threads, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
}

// Args: kind (SampleKind), k, n, threads (0: all cores).
void BM_Fast(benchmark::State& state) {
    const auto kind = static_cast<SampleKind>(state.range(0));
    const auto k = static_cast<int32_t>(state.range(1)), n = static_cast<int32_t>(state.range(2));
    const int threads = state.range(3) > 0 ? static_cast<int>(state.range(3)) : AvailableCores();
    uint32_t seed = 1;
    for (auto _ : state) {
        IntSource src(seed++);
        ClearFaults();
        try {
            benchmark::DoNotOptimize(FastLargeSample(src, kind, k, n, nullptr, {threads, true}));
        } catch (const Error& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    SetCounters(state, Draws(kind, k, n), threads);
}

// Args: kind (SampleKind), k, n. The whole reference when it draws at most kFullReferenceDraws,
// otherwise the first variates of its sample.
constexpr uint64_t kFullReferenceDraws = 400'000'000;

void BM_Reference(benchmark::State& state) {
    const auto kind = static_cast<SampleKind>(state.range(0));
    const auto k = static_cast<int32_t>(state.range(1)), n = static_cast<int32_t>(state.range(2));
    const uint64_t draws = Draws(kind, k, n);
    FixedClock clock(1);
    NoBox box;
    FormState f(clock, box);
    f.CSpinEdit1.SetText(std::to_string(k));
    f.CSpinEdit3.SetText(std::to_string(n));
    uint32_t seed = 1;
    if (draws <= kFullReferenceDraws) {
        for (auto _ : state) {
            f.Source.Seed(seed++);
            ClearFaults();
            benchmark::DoNotOptimize(ReferenceLargeSample(f, kind));
        }
        SetCounters(state, draws, 1);
        return;
    }
    const uint64_t per_variate = draws / 30000;
    const int64_t variates =
        static_cast<int64_t>(std::max<uint64_t>(1, kFullReferenceDraws / 8 / per_variate));
    for (auto _ : state) {
        f.Source.Seed(seed++);
        for (int64_t v = 0; v < variates; ++v)
            benchmark::DoNotOptimize(kind == SampleKind::Normal ? NormalBySum(f.Source, k)
                                                                : StudentVariate(f.Source, k, n));
    }
    state.SetLabel("first " + std::to_string(variates) + " variates");
    SetCounters(state, per_variate * variates, 1);
}

// The integer source alone: Philox4x32-10 words shifted to 31 bits by the sum kernel's
// generator, one core.
void BM_Source(benchmark::State& state) {
    const bool simd = state.range(0) != 0;
    constexpr size_t kBlocks = 1 << 20;
    uint64_t block = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fast::XorOfIntegers(7, block, kBlocks, simd));
        block += kBlocks;
    }
    state.SetLabel(simd ? (fast::HasAvx2() ? "AVX2" : "portable (no AVX2)") : "portable");
    state.counters["time_per_word"] = benchmark::Counter(
        4.0 * kBlocks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The core's clock in cycles per ns: a chain of dependent integer additions (one cycle each on
// the machines this runs on), the fastest of several short runs so that a run the scheduler
// interrupted does not count. Measured while the benchmarks run, as the clock goes with the
// load and the temperature.
double CyclesPerNs() {
    constexpr int kIterations = 1 << 20;  // 16 additions each
    double best = 0.0;
    for (int run = 0; run < 20; ++run) {
        uint64_t x = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kIterations; ++i)
            asm volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(x));
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, 16.0 * kIterations / ns);
    }
    return best;
}

// Cycles per draw of a loop that ran `elapsed` for its iterations, at the clock measured now.
void SetCyclesPerDraw(benchmark::State& state, double draws_per_iteration,
                      std::chrono::steady_clock::duration elapsed) {
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count();
    const double draws = draws_per_iteration * static_cast<double>(state.iterations());
    state.counters["cycles_per_draw"] = draws > 0 ? ns / draws * CyclesPerNs() : 0.0;
}

// The sums of uniform draws alone (the hot loop of kinds 1 and 2), one core; cycles_per_draw at
// the clock measured after the run.
void BM_SumUniforms(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    // Terms of a call: Arg 1, or 2^22 draws' worth. The engine's batches of short terms are
    // calls of 4096, whose sums stay in the nearest caches.
    const auto count = state.range(1) > 0 ? static_cast<size_t>(state.range(1))
                                          : std::max<size_t>(16, (1u << 22) / n);
    std::vector<double> out(count);
    uint64_t pos = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        fast::SumUniforms(7, pos, n, count, out.data(), true);
        benchmark::DoNotOptimize(out.data());
        pos += count * n;
    }
    SetCyclesPerDraw(state, static_cast<double>(count) * n, std::chrono::steady_clock::now() - t0);
    state.counters["time_per_draw"] = benchmark::Counter(
        static_cast<double>(count) * n,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The engine on one core over a table of shapes: ns per draw of every (k, n), to be compared
// with the best of its kind in the same run (bench/shape_table.py prints the ratios). A shape
// computes as many variates as make about kShapeDraws draws (at least one), so that the
// variates of long shapes are few, as in a command of small N. Args: kind, k, n.
constexpr uint64_t kShapeDraws = uint64_t{1} << 26;

void BM_Shape(benchmark::State& state) {
    const auto k = static_cast<int32_t>(state.range(1)), n = static_cast<int32_t>(state.range(2));
    const VariateLaw law = static_cast<SampleKind>(state.range(0)) == SampleKind::Normal
                               ? VariateLaw::Normal(k)
                               : VariateLaw::Student(k, n);
    const uint64_t per_variate = DrawsPerVariate(law);
    const auto count =
        static_cast<size_t>(std::clamp<uint64_t>(kShapeDraws / per_variate, 1, 1 << 20));
    uint32_t seed = 1;
    double draws = 0;  // of the variates computed: a run ends at the first that faults
    for (auto _ : state) {
        IntSource src(seed++);
        ClearFaults();
        const ComputedVariates r = ComputeVariates(src, law, count, nullptr, {}, {1, true});
        draws += static_cast<double>(r.fail >= 0 ? r.fail + 1 : count) * per_variate;
        benchmark::DoNotOptimize(r.values.data());
    }
    state.counters["variates"] = static_cast<double>(count);
    state.counters["time_per_draw"] =
        benchmark::Counter(draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Shapes(benchmark::internal::Benchmark* b) {
    // Powers of ten, with lengths of every residue modulo 4 and the sizes around 2^17 that the
    // lanes of the sum kernel once fell out of.
    const int64_t ks[] = {1,     2,     3,      10,     23,      100,     1001,
                          10000, 32771, 131072, 131076, 1000000, 10000000};
    for (const int64_t k : ks) b->Args({static_cast<int64_t>(SampleKind::Normal), k, 0});
    const int64_t sides[] = {1, 3, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    for (const int64_t k : sides)
        for (const int64_t n : sides)
            if ((k + 1) * n <= (int64_t{1} << 27))
                b->Args({static_cast<int64_t>(SampleKind::Student), k, n});
}

// The slices of long sums alone, one core: Arg sums side by side (16: the lanes; fewer: chains
// of consecutive blocks, 6 of them on 24 lanes), 8192 draws of each a call.
void BM_SumSlices(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    constexpr uint64_t kDraws = 8192;
    std::vector<uint64_t> pos(count);
    for (size_t i = 0; i < count; ++i) pos[i] = 1000003 * i + i % 4;
    std::vector<double> sums(count, 0.0);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        fast::SumSlices(7, pos.data(), count, kDraws, sums.data(), true);
        for (uint64_t& p : pos) p += kDraws;
    }
    SetCyclesPerDraw(state, static_cast<double>(count * kDraws),
                     std::chrono::steady_clock::now() - t0);
    benchmark::DoNotOptimize(sums.data());
    state.counters["time_per_draw"] = benchmark::Counter(
        static_cast<double>(count * kDraws),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A large sample of kind 1 (k = 12, seed 5) and its running sum: what the finish starts from.
struct NormalLargeSample {
    std::vector<double> values;
    double S = 0.0;
};

NormalLargeSample MakeNormalLargeSample() {
    IntSource src(5);
    NormalLargeSample s{std::vector<double>(kLargeSampleSize), 0.0};
    for (double& x : s.values) {
        x = NormalBySum(src, 12);
        s.S = store(ext{s.S} + x);
    }
    return s;
}

// The sequential finish alone (mean, D, the counts) of a kind-1 sample, one core.
void BM_Finish(benchmark::State& state) {
    const NormalLargeSample s = MakeNormalLargeSample();
    for (auto _ : state) {
        ClearFaults();
        benchmark::DoNotOptimize(FinishLargeSample(s.values.data(), s.S, SampleKind::Normal, true));
    }
}

// The counting of the finish alone.
void BM_CountBins(benchmark::State& state) {
    const NormalLargeSample s = MakeNormalLargeSample();
    for (auto _ : state)
        benchmark::DoNotOptimize(CountBinsFast(s.values.data(), s.values.size(), 50.0));
}

void Sizes(benchmark::internal::Benchmark* b, bool with_threads) {
    const int64_t sizes[][2] = {{11, 23}, {100, 100}, {300, 300}, {1000, 1000}};
    for (const SampleKind kind : {SampleKind::Normal, SampleKind::Student, SampleKind::Exponential})
        for (const auto& s : sizes) {
            if (kind == SampleKind::Exponential && s[0] != 11)
                continue;  // one draw a variate whatever k and n are
            if (!with_threads) {
                b->Args({static_cast<int64_t>(kind), s[0], s[1]});
                continue;
            }
            for (const int t : {1, 2, 0}) b->Args({static_cast<int64_t>(kind), s[0], s[1], t});
        }
}

// The histogram's picture alone: the clearing, the axis with its ten labels, the 500 bars and
// the three captions, from a finished kind-1 sample.
void BM_DrawPicture(benchmark::State& state) {
    const NormalLargeSample s = MakeNormalLargeSample();
    const LargeSample sample = FinishLargeSample(s.values.data(), s.S, SampleKind::Normal, true);
    FixedClock clock(1);
    NoBox box;
    FormState f(clock, box);
    for (auto _ : state) {
        ClearPicture(f.Canvas());
        DrawLargeSample(f, sample);
        benchmark::DoNotOptimize(f.Image1.Picture.Scanline(0));
    }
}

// A whole command of the exercises on the form, its report included. Args: command (1: 1a,
// 2: 1b, 3: exercise 3), k, n, N, M. Its draws: 1a N k; 1b N (k + 1) n; exercise 3 N n + M k.
void BM_Command(benchmark::State& state) {
    const int command = static_cast<int>(state.range(0));
    const int64_t k = state.range(1), n = state.range(2), N = state.range(3), M = state.range(4);
    FixedClock clock(1);
    NoBox box;
    FormState f(clock, box);
    f.CSpinEdit1.SetText(std::to_string(k));
    f.CSpinEdit3.SetText(std::to_string(n));
    f.CSpinEdit2.SetText(std::to_string(N));
    f.CSpinEdit4.SetText(std::to_string(M));
    for (auto _ : state) {
        ClearFaults();
        if (command == 1) Task11Click(f);
        if (command == 2) N11Click(f);
        if (command == 3) N31Click(f);
    }
    const uint64_t draws = command == 1   ? uint64_t(N) * k
                           : command == 2 ? uint64_t(N) * (k + 1) * n
                                          : uint64_t(N) * n + uint64_t(M) * k;
    SetCounters(state, draws, AvailableCores());
}

// Time from the cancel to the end of a command that would run for minutes. Args: command, k,
// n, N, M as above; the cancel comes 30 ms after the start.
void BM_CancelLatency(benchmark::State& state) {
    const int command = static_cast<int>(state.range(0));
    FixedClock clock(1);
    NoBox box;
    for (auto _ : state) {
        FormState f(clock, box);
        f.CSpinEdit1.SetText(std::to_string(state.range(1)));
        f.CSpinEdit3.SetText(std::to_string(state.range(2)));
        f.CSpinEdit2.SetText(std::to_string(state.range(3)));
        f.CSpinEdit4.SetText(std::to_string(state.range(4)));
        CancelFlag flag;
        f.progress = &flag;
        std::chrono::steady_clock::time_point asked;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            asked = std::chrono::steady_clock::now();
            flag.Cancel();
        });
        ClearFaults();
        try {
            if (command == 1) Task11Click(f);
            if (command == 2) N11Click(f);
            if (command == 3) N31Click(f);
        } catch (const Error&) {
        }
        const auto ended = std::chrono::steady_clock::now();
        canceller.join();
        state.SetIterationTime(std::chrono::duration<double>(ended - asked).count());
    }
}

BENCHMARK(BM_Source)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumUniforms)
    ->ArgsProduct({{23, 100, 300, 1000}, {0}})
    ->ArgsProduct({{1, 2, 3, 10, 100}, {4096}})
    ->ArgNames({"n", "terms"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Shape)
    ->Apply(Shapes)
    ->ArgNames({"kind", "k", "n"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumSlices)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Finish)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountBins)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawPicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); })
    ->ArgNames({"kind", "k", "n", "threads"})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Command)
    ->Args({1, 11, 0, 30000, 0})
    ->Args({1, 100, 0, 30000, 0})
    ->Args({2, 11, 23, 30000, 0})
    ->Args({2, 100, 100, 30000, 0})
    ->Args({3, 100, 100, 15000, 15000})
    // As many draws as the kind-2 histogram at k = n = 100 (BM_Fast/kind:2/k:100/n:100).
    ->Args({1, 10100, 0, 30000, 0})
    ->Args({3, 10100, 10100, 15000, 15000})
    ->ArgNames({"cmd", "k", "n", "N", "M"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelLatency)
    ->Args({1, 2147483647, 0, 2, 0})
    ->Args({1, 4194303, 0, 300, 0})
    ->Args({2, 100000, 100000, 2, 0})
    ->Args({2, 4095, 100000, 2, 0})
    ->Args({2, 2147483647, 1, 2, 0})
    ->Args({2, 1, 2147483647, 2, 0})
    ->Args({3, 2147483647, 2147483647, 2, 2})
    ->ArgNames({"cmd", "k", "n", "N", "M"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })
    ->ArgNames({"kind", "k", "n"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
