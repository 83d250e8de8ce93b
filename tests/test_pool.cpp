// The worker pool and ParallelFor: a worker's exception, a job stopped while a worker is still
// in it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "numeric/fpu.h"
#include "variates/pool.h"

namespace kv {
namespace {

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

}  // namespace
}  // namespace kv
