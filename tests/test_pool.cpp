// The worker pool and ParallelFor: a worker's exception, a job stopped while a worker is still
// in it, a pool disbanded for the process's end.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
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

// Disbanded in the middle of a job (as by a signal), the pool still runs that job whole, its
// workers then end their threads, and so do the ones that waited for a job. Later jobs,
// ParallelFor's among them, run whole on the calling thread. In a process of its own: a
// disbanded pool stays so.
TEST(PoolDeathTest, DisbandedWorkersEndTheirThreadsAndLaterJobsRunHere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        alarm(20);  // a job that nobody runs
        const long self = syscall(SYS_gettid);
        std::mutex m;
        std::set<long> workers;
        const auto note = [&] {
            std::lock_guard<std::mutex> lock(m);
            if (syscall(SYS_gettid) != self) workers.insert(syscall(SYS_gettid));
        };
        Pool::Get().Run(
            2, [&](size_t) { note(); }, [] {});  // then waiting for a job
        std::atomic<size_t> done{0};
        ParallelFor(400, 1, [&](size_t b, size_t) {
            if (b == 0) Pool::Disband();
            note();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++done;
        });
        if (done != 400 || workers.size() < 2) _exit(2);
        Pool::Get().EndWorkers();
        const auto any_lives = [&] {
            for (const long t : workers)
                if (std::filesystem::exists("/proc/self/task/" + std::to_string(t))) return true;
            return false;
        };
        for (int i = 0; i < 5000 && any_lives(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (any_lives()) _exit(3);
        std::atomic<int> elsewhere{0};
        if (Pool::Get().Run(
                4, [&](size_t) { elsewhere += syscall(SYS_gettid) != self; }, [] {}) != 1)
            _exit(4);
        done = 0;
        ParallelFor(1000, 10, [&](size_t b, size_t e) {
            done += e - b;
            elsewhere += syscall(SYS_gettid) != self;
        });
        _exit(done == 1000 && elsewhere == 0 ? 0 : 5);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kv
