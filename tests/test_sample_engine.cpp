// The sample engine against the sequential definitions of the variates, in every shape.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_shapes.h"
#include "exercises/sample_engine.h"
#include "numeric/fpu.h"
#include "numeric/progress.h"
#include "variates/variates.h"

namespace kv {
namespace {

using enum SampleKind;
using test::kNoAvx2;
using test::kShapes;
using test::RunsShape;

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
        {"normal of two draws", VariateLaw::Normal(2), 30001, 4, 1},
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
