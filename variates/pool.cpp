#include "variates/pool.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

namespace kv {

namespace {

struct StartArgs {
    Pool* pool;
    size_t index;
    uint64_t seen;
};

}  // namespace

bool Pool::Start(size_t index, uint64_t seen) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    auto args = std::make_unique<StartArgs>(StartArgs{this, index, seen});
    const bool ok =
        pthread_attr_setstacksize(&attr, kStackSize) == 0 &&
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 && [&] {
            pthread_t thread;
            return pthread_create(
                       &thread, &attr,
                       [](void* p) -> void* {
                           const std::unique_ptr<StartArgs> a(static_cast<StartArgs*>(p));
                           a->pool->Loop(a->index, a->seen);
                           return nullptr;
                       },
                       args.get()) == 0;
        }();
    pthread_attr_destroy(&attr);
    if (ok) args.release();
    return ok;
}

#if defined(__GLIBC__)
Pool::Pool() { sem_init(&ended_, 0, 0); }

bool Pool::AwaitEnd() {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += 1'000'000;
    if (until.tv_nsec >= 1'000'000'000) {
        until.tv_nsec -= 1'000'000'000;
        ++until.tv_sec;
    }
    return sem_clockwait(&ended_, CLOCK_MONOTONIC, &until) == 0 || errno == EINTR;
}
#else
Pool::Pool() = default;
#endif

Pool& Pool::Get() {
    static Pool* const pool = new Pool;
    return *pool;
}

namespace {

// The scheduler's attributes of a thread (sched_setattr(2)), which the C library does not
// declare.
struct SchedAttr {
    uint32_t size = sizeof(SchedAttr);
    uint32_t policy = SCHED_OTHER;
    uint64_t flags = 0;
    int32_t nice = 0;
    uint32_t priority = 0;
    uint64_t runtime = 0;  // ns: the time slice the thread asks for
    uint64_t deadline = 0;
    uint64_t period = 0;
};

// Workers ask for slices of half a millisecond in place of the default of a few: on a loaded
// machine a worker put aside comes back sooner, to see a stop and to end with the process.
// The policy and the nice value stay as they were; kernels that do not know the request keep
// the default.
void AskForShortSlices() {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
    SchedAttr a;
    if (syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0) return;
    if (a.policy != SCHED_OTHER && a.policy != SCHED_BATCH) return;
    a.size = sizeof a;
    a.flags = 0;
    a.runtime = 500'000;
    syscall(SYS_sched_setattr, 0, &a, 0);
#endif
}

}  // namespace

// With another program busy on one of two cores, two workers shared the other core as often as
// not (three threads on two cores are balanced either way), and the second core gained nothing.
// So where a job has no more workers than a mask of a few cores has, a worker that wakes on a
// core another of them holds moves to one that none holds; the others stay where the scheduler
// put them. On larger masks the moves cost more than they gain: on 15 loaded cores they made
// short commands 1.3-1.7 times slower, landing on cores that other programs kept busy.
void Pool::Place(size_t count) {
#if defined(__linux__)
    constexpr size_t kSpreadCores = 4;
    cpu_set_t set;
    cpus_.clear();
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus_.push_back(c);
    spread_ = count > 1 && count <= cpus_.size() && cpus_.size() <= kSpreadCores;
    for (auto& h : held_) h.store(0, std::memory_order_relaxed);
#else
    (void)count;
    spread_ = false;
#endif
}

void Pool::Unstack(size_t index) {
#if defined(__linux__)
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE) return;
    size_t expected = 0;
    if (held_[cpu].compare_exchange_strong(expected, index)) return;
    for (const int c : cpus_) {
        expected = 0;
        if (!held_[c].compare_exchange_strong(expected, index)) continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(c, &set);
        // Moved there, then free again.
        if (sched_setaffinity(0, sizeof set, &set) == 0) {
            for (const int d : cpus_) CPU_SET(d, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        return;
    }
#else
    (void)index;
#endif
}

namespace {

std::atomic<bool> g_disbanded{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Ends the calling thread only, at once. Not pthread_exit, which unwinds the stack and loads the
// unwinder on its first use: the process is ending, and nothing of the thread need be kept.
[[noreturn]] void EndThisThread() {
#if defined(__linux__)
    for (;;) syscall(SYS_exit, 0);
#else
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
#endif
}

}  // namespace

void Pool::Disband() { g_disbanded.store(true, std::memory_order_relaxed); }

bool Pool::Disbanded() { return g_disbanded.load(std::memory_order_relaxed); }

void Pool::AskForShortSlicesHere() {
    thread_local bool asked = false;
    if (!asked) AskForShortSlices();
    asked = true;
}

void Pool::EndWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_);
        wake_.notify_all();
    }
#if defined(__linux__)
    cpu_set_t all;
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof all, &all) != 0) return;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    for (const auto& tid : in_job_)
        if (const int t = tid.load(std::memory_order_relaxed); t > 0)
            if (sched_setaffinity(t, sizeof here, &here) == 0)
                sched_setaffinity(t, sizeof all, &all);
#endif
}

void Pool::Loop(size_t index, uint64_t seen) {
    AskForShortSlices();
#if defined(__linux__)
    const int tid = static_cast<int>(syscall(SYS_gettid));
#else
    const int tid = 1;
#endif
    std::atomic<int>* const in_job = index < std::size(in_job_) ? &in_job_[index] : nullptr;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return generation_ != seen || Disbanded(); });
        // Disbanded, with no job posted that it is to take part in (one posted just before the
        // flag is still run: the job waits for its part).
        if (generation_ == seen) break;
        seen = generation_;
        if (index > active_) continue;
        // None where the command stopped and left before this thread woke.
        std::shared_ptr<const std::function<void(size_t)>> job = job_;
        const bool spread = spread_;
        lock.unlock();
        if (in_job) in_job->store(tid, std::memory_order_relaxed);
        // The placement stays as it is until this worker has ended the job.
        if (job && spread) Unstack(index);
        if (job) (*job)(index - 1);
        job = nullptr;
        if (in_job) in_job->store(0, std::memory_order_relaxed);
        lock.lock();
        // Every end, for the command to see a stop that this worker may have raised.
        --left_;
        done_.notify_all();
#if defined(__GLIBC__)
        sem_post(&ended_);
#endif
    }
    lock.unlock();
    EndThisThread();
}

int AvailableCores() {
    int n = 0;
#if defined(__linux__)  // the cores this process may run on
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    if (n <= 0) n = hw;
    if (hw > 0) n = std::min(n, hw);
    return std::max(1, n);
}

void ParallelFor(size_t count, size_t batch, const std::function<void(size_t, size_t)>& fn) {
    if (count == 0) return;
    batch = std::max<size_t>(batch, 1);
    const size_t batches = (count + batch - 1) / batch;
    const size_t threads = std::min(batches, static_cast<size_t>(AvailableCores()));
    if (threads == 1) {
        fn(0, count);
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex error_mutex;
    std::exception_ptr error;
    Pool::Get().Run(
        threads,
        [&](size_t) {
            try {
                for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < batches;)
                    fn(b * batch, std::min(count, (b + 1) * batch));
            } catch (...) {
                next.store(batches);
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!error) error = std::current_exception();
            }
        },
        [] {});
    if (error) std::rethrow_exception(error);
}

}  // namespace kv
