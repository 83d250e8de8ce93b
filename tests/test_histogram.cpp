#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exercises/exercises.h"
#include "exercises/histogram.h"
#include "fakes.h"
#include "variates/philox_simd.h"
#include "variates/pool.h"
#include "variates/variates.h"

namespace kv {
namespace {

using test::Harness;
using enum SampleKind;

constexpr int kBase = 275;

// The fast path in every shape it can take here: threads 1 and 7, SIMD on and off, and batches
// handed out in order or last first.
const EngineOptions kShapes[] = {{1, true},  {7, true},       {1, false},
                                 {7, false}, {1, true, true}, {7, false, true}};

// A shape with SIMD on a CPU without AVX2 would run the portable kernels again and pass: it is
// left out, and the test reports itself skipped with this reason.
constexpr const char* kNoAvx2 = "no AVX2 on this CPU: only the portable shapes ran";
bool RunsShape(const EngineOptions& o, bool& skipped) {
    if (o.simd && !fast::HasAvx2()) {
        skipped = true;
        return false;
    }
    return true;
}

// The numbers, or the message of the error, and where the source was left.
struct Outcome {
    std::optional<LargeSample> sample;
    std::string error;
    uint64_t position = 0;
};

template <class F>
Outcome Capture(IntSource& src, F f) {
    ClearFaults();
    Outcome o;
    try {
        o.sample = f();
        o.position = src.Position();
    } catch (const Error& e) {
        o.error = e.what();
    }
    ClearFaults();
    return o;
}

Outcome Reference(SampleKind kind, int32_t k, int32_t n, uint32_t seed, uint64_t start) {
    Harness h(seed);
    h.st().Source.Seed(seed);
    h.st().Source.Jump(start);
    h.st().CSpinEdit1.SetText(std::to_string(k));
    h.st().CSpinEdit3.SetText(std::to_string(n));
    return Capture(h.st().Source, [&] { return ReferenceLargeSample(h.st(), kind); });
}

Outcome Fast(SampleKind kind, int32_t k, int32_t n, uint32_t seed, uint64_t start,
             EngineOptions o) {
    IntSource src(seed);
    src.Jump(start);
    return Capture(src, [&] { return FastLargeSample(src, kind, k, n, nullptr, o); });
}

struct Case {
    const char* name;
    SampleKind kind;
    int32_t k, n;
    uint32_t seed;
    uint64_t start;
};

// Failures of StudentVariate(1, 1) fall anywhere in the sample (one variate in 32000), so
// several seeds give runs without one, with one, and with several in different threads' ranges.
const Case kCases[] = {
    {"normal k=1", Normal, 1, 0, 11, 0},
    {"normal defaults", Normal, 11, 0, 12, 3},
    {"normal k=12", Normal, 12, 0, 13, 1},
    {"normal large k", Normal, 1000, 0, 14, 7},
    {"normal k=0", Normal, 0, 0, 15, 0},
    {"normal k<0", Normal, -3, 0, 15, 0},
    {"student defaults", Student, 11, 23, 21, 0},
    {"student 1,1 seed 1", Student, 1, 1, 1, 0},
    {"student 1,1 seed 2", Student, 1, 1, 2, 5},
    {"student 1,1 seed 3", Student, 1, 1, 3, 0},
    {"student 1,1 seed 4", Student, 1, 1, 4, 2},
    {"student 1,1 seed 5", Student, 1, 1, 5, 0},
    {"student 1,1 seed 6", Student, 1, 1, 6, 0},
    {"student 2,1", Student, 2, 1, 22, 1},
    {"student 1,2", Student, 1, 2, 23, 3},
    {"student 40,3", Student, 40, 3, 24, 2},
    {"student 3,100", Student, 3, 100, 25, 0},
    {"student k=0", Student, 0, 5, 26, 0},
    {"student n=0", Student, 5, 0, 26, 0},
    {"exponential k=1", Exponential, 1, 0, 31, 0},
    {"exponential defaults", Exponential, 11, 0, 32, 9},
    {"exponential largest k", Exponential, 2147483647, 0, 33, 0},
    {"exponential k=0", Exponential, 0, 0, 34, 0},
    {"exponential k<0", Exponential, -2, 0, 34, 0},
};

TEST(LargeSample, FastPathGivesTheReferenceBitsForEveryShape) {
    int failed_runs = 0, clean_runs = 0;
    bool skipped = false;
    for (const Case& c : kCases) {
        const Outcome ref = Reference(c.kind, c.k, c.n, c.seed, c.start);
        if (c.kind == Student && c.k == 1 && c.n == 1) ++(ref.sample ? clean_runs : failed_runs);
        for (const EngineOptions& o : kShapes) {
            if (!RunsShape(o, skipped)) continue;
            SCOPED_TRACE(std::string(c.name) + (o.simd ? " simd" : " portable") + " threads " +
                         std::to_string(o.threads));
            const Outcome fast = Fast(c.kind, c.k, c.n, c.seed, c.start, o);
            ASSERT_EQ(fast.error, ref.error);
            ASSERT_EQ(fast.sample.has_value(), ref.sample.has_value());
            if (!ref.sample) continue;
            EXPECT_EQ(fast.position, ref.position);
            // Bitwise: an equal double is the same double for every finite value here.
            EXPECT_EQ(fast.sample->mean, ref.sample->mean);
            EXPECT_EQ(fast.sample->D, ref.sample->D);
            EXPECT_EQ(fast.sample->scale, ref.sample->scale);
            EXPECT_EQ(fast.sample->counts, ref.sample->counts);
        }
    }
    EXPECT_GT(failed_runs, 0);
    EXPECT_GT(clean_runs, 0);
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

TEST(LargeSample, FailuresOfTheReference) {
    struct Fail {
        SampleKind kind;
        int32_t k, n;
        const char* error;
    };
    const Fail fails[] = {
        {Normal, 0, 0, kDivisionByZero},  // zero variance
        {Student, 5, 0, kDivisionByZero},
        {Exponential, -2, 0, kDivisionByZero},
        {Exponential, 0, 0, kDivisionByZero},  // 1/k before the first variate
    };
    for (const Fail& f : fails) {
        const Outcome o = Reference(f.kind, f.k, f.n, 1, 0);
        EXPECT_EQ(o.error, f.error) << static_cast<int>(f.kind) << " " << f.k << " " << f.n;
    }
    const Outcome student = Reference(Student, 1, 1, 1, 0);
    EXPECT_EQ(student.error, kDivisionByZero);
}

TEST(LargeSample, ExponentialLeavesTheLowerHalfEmptyAndCountsAddUp) {
    const Outcome o = Fast(Exponential, 1, 0, 31, 0, {});
    ASSERT_TRUE(o.sample);
    const auto& c = o.sample->counts;
    for (int b = 0; b < 250; ++b) EXPECT_EQ(c[b], 0) << b;
    EXPECT_GT(c[250], 0);  // j = 0 gives 0, the lower bound of bin 250
    // The values beyond D/2 fall in no bin.
    IntSource src(31);
    int outside = 0;
    for (int i = 0; i < kLargeSampleSize; ++i)
        if (ExponentialVariate(src, 1.0) >= store(250.0_ext / o.sample->scale)) ++outside;
    EXPECT_GT(outside, 0);
    EXPECT_EQ(std::accumulate(c.begin(), c.end(), 0), kLargeSampleSize - outside);
}

// Values on every bound and one step either side of it, and beyond both ends.
std::vector<double> BoundaryValues(double scale) {
    std::vector<double> v;
    for (int b = -3; b <= 503; ++b) {
        const double e = store(static_cast<ext>(b - 250) / scale);
        v.insert(v.end(), {e, std::nextafter(e, -INFINITY), std::nextafter(e, INFINITY)});
    }
    v.insert(v.end(), {-1e300, 1e300, 0.0, -0.0});
    return v;
}

TEST(CountBins, DirectBinsAgreeWithTheHalfOpenComparisons) {
    for (const double scale : {50.0, 1.0 / 3, 7.3, 123456.789, 2.5e-9, 5e11}) {
        const std::vector<double> v = BoundaryValues(scale);
        const auto ref = CountBinsReference(v.data(), v.size(), scale);
        EXPECT_EQ(CountBinsFast(v.data(), v.size(), scale), ref) << scale;
        // Each bound and the number above it go to the upper bin, the number below to the lower;
        // below -5 and from 5 on nothing counts; both zeros are in bin 250.
        if (scale == 50.0) {
            for (int b = 0; b < 500; ++b) EXPECT_EQ(ref[b], b == 250 ? 5 : 3) << b;
        }
    }
}

TEST(CountBins, ScaleFiftyGivesBinsOfAFiftieth) {
    std::vector<double> v;
    for (int b = 0; b < 500; ++b) {
        const double lo = store(static_cast<ext>(b - 250) / 50);
        v.push_back(lo);
        v.push_back(std::nextafter(store(static_cast<ext>(b - 249) / 50), -INFINITY));
    }
    const auto counts = CountBinsFast(v.data(), v.size(), 50.0);
    for (int b = 0; b < 500; ++b) EXPECT_EQ(counts[b], 2) << b;
    // The bounds are the stored quotients, e.g. 0.02 and -0.1.
    EXPECT_EQ(v[2 * 251], 0.02);
    EXPECT_EQ(v[2 * 245], -0.1);
}

TEST(TickLabel, UnitVarianceReadsMinusFiveToFourAndTheMiddleIsZero) {
    for (int t = 0; t < 10; ++t)
        EXPECT_EQ(FloatToStr(TickLabel(t, 50.0)), std::to_string(t - 5)) << t;
    for (const double scale : {50.0, 0.001, 3.7, 1e9})
        EXPECT_EQ(FloatToStr(TickLabel(5, scale)), "0");
    // The quotient is truncated unrounded: -2500 / (500 / 7.0) is just above -35 in extended
    // precision and -35 once rounded to double.
    EXPECT_EQ(FloatToStr(TickLabel(0, 500 / 7.0)), "-3.4");
    // A wide sample: L = -2500 / 5e-9, just above -5e11, lies beyond 32 bits and is not wrapped.
    EXPECT_EQ(FloatToStr(TickLabel(0, 5e-9)), "-49999999999.9");
}

// A sample with D = 1 drawn on a fresh picture.
Bitmap Drawn(const LargeSample& s, bool reduce) {
    Harness h;
    h.st().CheckBox2.Checked = reduce;
    DrawLargeSample(h.st(), s);
    return h.st().Image1.Picture;
}

int BarHeight(const Bitmap& p, int b) {
    int h = 0;
    while (kBase - 1 - h >= 0 && p.At(b, kBase - 1 - h) == clLime) ++h;
    return h;
}

TEST(DrawLargeSample, BarsAreTheCountsOrAThirdOfThem) {
    LargeSample s;
    s.D = 1;
    s.scale = 50;
    const int counts[] = {0, 1, 2, 3, 7, 100, 273, 400};
    for (size_t i = 0; i < std::size(counts); ++i) s.counts[100 + 3 * i] = counts[i];
    const Bitmap full = Drawn(s, false), third = Drawn(s, true);
    for (size_t i = 0; i < std::size(counts); ++i) {
        const int b = 100 + 3 * static_cast<int>(i);
        EXPECT_EQ(BarHeight(full, b), std::min(counts[i], kBase)) << counts[i];
        EXPECT_EQ(BarHeight(third, b), counts[i] / 3) << counts[i];
        EXPECT_NE(full.At(b, kBase), clLime);  // the axis row stays black
    }
    EXPECT_EQ(BarHeight(third, 112), 2);  // seven values
    // The axis and the ten ticks.
    for (int x = 0; x < 500; x += 7) EXPECT_EQ(full.At(x, kBase), clBlack) << x;
    for (int t = 0; t < 10; ++t) EXPECT_EQ(full.At(50 * t, kBase + 9), clBlack) << t;
}

TEST(DrawLargeSample, ReferenceAndFastPicturesAreTheSame) {
    for (const SampleKind kind : {Normal, Student, Exponential}) {
        Harness a(77), b(77);
        for (Harness* h : {&a, &b}) {
            h->st().Source.Seed(77);
            h->st().CSpinEdit3.SetText("4");
            h->st().CheckBox2.Checked = kind == Student;
        }
        DrawLargeSampleHistogramReference(a.st(), kind);
        DrawLargeSampleHistogram(b.st(), kind);
        EXPECT_TRUE(a.st().Image1.Picture == b.st().Image1.Picture) << static_cast<int>(kind);
        EXPECT_EQ(a.st().Source.Position(), b.st().Source.Position());
        EXPECT_EQ(b.st().Canvas().PenColor, clLime);
    }
}

TEST(DrawLargeSample, LimeBrushLeftByAStoppedCommandColoursPictureAndTexts) {
    Harness h;
    h.st().Source.Seed(5);
    h.st().Canvas().BrushColor = clLime;
    DrawLargeSampleHistogram(h.st(), Normal);
    const Bitmap& p = h.st().Image1.Picture;
    int lime_in_texts = 0;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x) {
            ASSERT_TRUE(p.At(x, y) == clLime || p.At(x, y) == clBlack) << x << "," << y;
            if (y >= 5 && y < 5 + TCanvas::kTextHeight && x >= 2 &&
                x < 2 + TCanvas::TextWidth("  N=30000"))
                lime_in_texts += p.At(x, y) == clLime;
        }
    EXPECT_GT(lime_in_texts, 0);
    EXPECT_EQ(p.At(499, 0), clLime);
}

TEST(DrawLargeSample, ErrorLeavesOnlyTheClearedPicture) {
    Harness h;
    h.st().Canvas().BrushColor = clRed;
    h.st().CSpinEdit1.SetText("0");
    ClearFaults();
    EXPECT_THROW(DrawLargeSampleHistogram(h.st(), Normal), Error);
    ClearFaults();
    EXPECT_TRUE(h.st().Image1.Picture == Bitmap(500, 300, clRed));
}

// Cancels at the first progress report.
struct CancelOnReport : IProgress {
    std::atomic<bool> asked{false};
    void Report(uint64_t, uint64_t) override { asked = true; }
    bool CancelRequested() const override { return asked; }
};

TEST(FastLargeSample, HonoursCancelDuringALongRun) {
    CancelOnReport p;
    IntSource src(3);
    try {
        FastLargeSample(src, Student, 1000, 1000, &p, {2, true});
        FAIL() << "not cancelled";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kCancelled);
    }
}

// A batch that throws ends ParallelFor with its exception, the first one thrown, however many
// batches throw and wherever they lie; the batches before it ran, and the pool takes the next job.
TEST(ParallelFor, AWorkersExceptionEndsTheLoopAndThePoolGoesOn) {
    struct Case {
        const char* name;
        size_t count, batch;
        std::function<bool(size_t)> throws;  // by the first index of a batch
    };
    const Case cases[] = {
        {"first batch", 1000, 10, [](size_t b) { return b == 0; }},
        {"last batch", 1000, 10, [](size_t b) { return b == 990; }},
        {"every batch", 1000, 10, [](size_t) { return true; }},
        {"one batch only", 5, 10, [](size_t) { return true; }},
    };
    for (const Case& c : cases) {
        std::atomic<size_t> done{0};
        try {
            ParallelFor(c.count, c.batch, [&](size_t b, size_t e) {
                if (c.throws(b)) throw Error("batch " + std::to_string(b));
                done += e - b;
            });
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("batch ")) << c.name;
        }
        EXPECT_LT(done.load(), c.count) << c.name;
        std::atomic<size_t> after{0};
        ParallelFor(c.count, c.batch, [&](size_t b, size_t e) { after += e - b; });
        EXPECT_EQ(after.load(), c.count) << c.name;
    }
}

// A stopped job returns while a worker is still inside it, the worker keeping what the job owns;
// the next job starts only once that worker has ended.
TEST(Pool, AStoppedJobLeavesItsWorkersAndTheNextWaitsForThem) {
    std::atomic<bool> entered{false}, release{false}, second_ran{false};
    auto owned = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<std::atomic<int>> alive = owned;
    const size_t ran = Pool::Get().Run(
        2,
        [owned, &entered, &release](size_t i) {
            if (i == 1) {
                entered = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++*owned;
        },
        [] {}, [&] { return entered.load(); });
    owned = nullptr;
    ASSERT_EQ(ran, 2u);
    EXPECT_FALSE(alive.expired());  // worker 1 still holds the job
    std::thread next([&] {
        Pool::Get().Run(
            2, [&](size_t) { second_ran = true; }, [] {});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(second_ran);
    release = true;
    next.join();
    EXPECT_TRUE(second_ran);
    EXPECT_TRUE(alive.expired());
}

// The sequential draws of `count` variates: the values up to the first that faults, its index
// and fault, and where the source is left.
ComputedVariates Sequential(IntSource& src, const VariateLaw& v, size_t count) {
    ComputedVariates r;
    r.values.assign(count, 0.0);
    for (size_t i = 0; i < count; ++i) {
        ClearFaults();
        r.values[i] = v.kind == Normal    ? NormalBySum(src, v.draws_per_term)
                      : v.kind == Student ? StudentVariate(src, v.degrees, v.draws_per_term)
                                          : ExponentialVariate(src, v.rate);
        if (const int fe = PendingFault()) {
            r.fail = static_cast<int64_t>(i);
            r.fault = fe;
            break;
        }
    }
    ClearFaults();
    return r;
}

TEST(ComputeVariates, GivesTheSequentialValuesAndFirstFaultForEveryShape) {
    struct Sample {
        const char* name;
        VariateLaw law;
        size_t count;
        uint32_t seed;
        uint64_t start;
    };
    // StudentVariate(1, 1) faults once in about 32000 variates: the long samples of it hold
    // several faults, in different workers' batches.
    const Sample samples[] = {
        {"normal defaults", VariateLaw::Normal(11), 12, 3, 0},
        {"normal one term", VariateLaw::Normal(1), 200000, 4, 3},
        {"normal long terms", VariateLaw::Normal(100000), 40, 5, 1},
        {"normal k=0", VariateLaw::Normal(0), 5, 5, 0},
        {"one value", VariateLaw::Normal(7), 1, 6, 2},
        {"no values", VariateLaw::Student(7, 3), 0, 6, 2},
        {"student defaults", VariateLaw::Student(11, 23), 3000, 7, 0},
        {"student 1,1 seed 3", VariateLaw::Student(1, 1), 100000, 3, 0},
        {"student 1,1 seed 8", VariateLaw::Student(1, 1), 300000, 8, 1},
        {"student larger than a batch", VariateLaw::Student(300, 300), 5, 9, 0},
        {"student many terms of one", VariateLaw::Student(100000, 1), 3, 10, 2},
        {"student long, sixteen side by side", VariateLaw::Student(3000, 1), 50, 10, 3},
        {"student of short terms, sixteen to a call", VariateLaw::Student(1000, 2), 300, 10, 4},
        {"student n=0", VariateLaw::Student(5, 0), 4, 10, 0},
        // Terms long enough to be summed in slices: groups of 16 and fewer, whole and partial
        // blocks, groups across variates.
        {"normal sliced, odd", VariateLaw::Normal(131077), 37, 12, 2},
        {"normal sliced, shortest", VariateLaw::Normal(4097), 70, 12, 1},
        {"student sliced, two terms", VariateLaw::Student(1, 10001), 19, 13, 3},
        {"student sliced, four terms", VariateLaw::Student(3, 5003), 9, 13, 0},
        {"student sliced, groups across variates", VariateLaw::Student(19, 4099), 5, 14, 1},
        {"exponential", VariateLaw::Exponential(0.25), 5000, 11, 1},
    };
    int faulted = 0;
    bool skipped = false;
    for (const Sample& c : samples) {
        IntSource ref_src(c.seed);
        ref_src.Jump(c.start);
        const ComputedVariates ref = Sequential(ref_src, c.law, c.count);
        faulted += ref.fail >= 0;
        for (const EngineOptions& o : kShapes) {
            if (!RunsShape(o, skipped)) continue;
            SCOPED_TRACE(std::string(c.name) + (o.simd ? " simd" : " portable") + " threads " +
                         std::to_string(o.threads) + (o.reverse ? " reversed" : ""));
            IntSource src(c.seed);
            src.Jump(c.start);
            // The values as the in-order runs pass them on, which must follow each other from
            // the first value to the last before the first fault.
            std::vector<double> passed;
            bool gap = false;
            const std::function<void(const double*, size_t, size_t)> in_order =
                [&](const double* v, size_t begin, size_t end) {
                    gap |= begin != passed.size() || end <= begin;
                    passed.insert(passed.end(), v + begin, v + end);
                };
            EngineOptions with_runs = o;
            with_runs.in_order = &in_order;
            const ComputedVariates got =
                ComputeVariates(src, c.law, c.count, nullptr, {}, with_runs);
            ASSERT_EQ(got.fail, ref.fail);
            EXPECT_EQ(got.fault, ref.fault);
            const size_t valid = ref.fail >= 0 ? static_cast<size_t>(ref.fail) : c.count;
            for (size_t i = 0; i < valid; ++i) ASSERT_EQ(got.values[i], ref.values[i]) << i;
            EXPECT_EQ(src.Position(), ref_src.Position());
            EXPECT_FALSE(gap);
            ASSERT_EQ(passed.size(), valid);
            for (size_t i = 0; i < valid; ++i) ASSERT_EQ(passed[i], ref.values[i]) << i;
        }
    }
    EXPECT_EQ(faulted, 2);
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

// Sets a cancel flag a little after it is made, and ends the test program should the command
// still run half a minute later (a cancel that is never seen would otherwise run for years).
struct LateCancel : CancelFlag {
    std::thread t;
    std::atomic<bool> finished{false};
    LateCancel() {
        t = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Cancel();
            for (int i = 0; i < 3000 && !finished; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!finished) {
                std::fprintf(stderr, "cancel not seen within 30 s\n");
                std::_Exit(1);
            }
        });
    }
    ~LateCancel() {
        finished = true;
        t.join();
    }
};

// Variates far too long to finish, cancelled while every worker is inside a kernel call.
TEST(ComputeVariates, CancelEndsEveryKernelMidVariate) {
    const VariateLaw laws[] = {
        VariateLaw::Normal(2147483647), VariateLaw::Student(2147483647, 2147483647),
        VariateLaw::Student(4095, 100000), VariateLaw::Student(2147483647, 1)};
    bool skipped = false;
    for (const VariateLaw& v : laws)
        for (const EngineOptions& o : kShapes) {
            if (!RunsShape(o, skipped)) continue;
            SCOPED_TRACE(std::to_string(v.degrees) + " " + std::to_string(v.draws_per_term) +
                         (o.simd ? " simd" : " portable") + " threads " +
                         std::to_string(o.threads));
            LateCancel cancel;
            IntSource src(1);
            try {
                ComputeVariates(src, v, 8, &cancel, {}, o);
                FAIL() << "not cancelled";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), kCancelled);
            }
        }
    if (skipped) GTEST_SKIP() << kNoAvx2;
}

}  // namespace
}  // namespace kv
