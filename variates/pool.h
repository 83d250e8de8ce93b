#pragma once
// The worker pool that the sample engine and ParallelFor run their workers on, and the cores
// they may use.
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kv {

// Threads that live as long as the process, woken for each job. The pool is never destroyed:
// its threads wait on its condition variable when the program ends, so exit neither joins them
// (a run in progress cannot hold static destruction up) nor destroys what they wait on. One job
// runs at a time.
class Pool {
public:
    // A worker's stack. The work keeps little on it (the engine's batches are a few kilobytes);
    // the default of the stack limit, often 8 MiB a thread, would map far more address space
    // than the work uses, which a limit of address space (`ulimit -v`) counts.
    static constexpr size_t kStackSize = size_t{256} << 10;

    static Pool& Get();

    // Short slices for the calling thread (once a thread), as the workers have. For a thread that
    // sleeps most of the time (the one that waits for the workers, a progress line's): its
    // wake-up, at a signal or to end, takes the core at once instead of waiting for the slice of
    // a program that runs there to end.
    static void AskForShortSlicesHere();

    // For a process about to end while workers may still run (a cancelled command). The process
    // ends only once the kernel has given each of its threads a core again to end on, and on a
    // loaded machine a worker waiting its turn behind other programs held that up by
    // milliseconds. So, once this is called, every worker ends its own thread as it leaves its
    // part of a job: one that runs sees the job's stop and is gone within a fraction of a
    // millisecond, and the exit has the others left to stop. Later jobs run on the calling
    // thread alone. Only raises a flag: safe in a signal's handler.
    static void Disband();

    // After Disband: wakes the workers that wait for a job, for them to end too, and moves the
    // ones still in a job (waiting for a core, most likely) onto the core this thread runs on,
    // which it is about to leave, then lets them go anywhere again. A move is the kernel's
    // moment to let a waiting thread take the core it lands on; left where they were, they
    // waited behind other programs' slices, and bound to this core, behind the slices of the
    // program that had it next. Waits for none of them.
    void EndWorkers();

    // Runs work(i) for i < count: on this thread where count is 1 or no thread can be started,
    // otherwise on the pool's threads (fewer where some cannot be started) while this one calls
    // tick() every millisecond or so and watches stopped(). None of them may throw. Returns how
    // many ran. Returns as soon as stopped() is true, the threads that still run work going on
    // alone: work then owns what they touch (it is kept until the last of them ends), and the
    // next job waits for them. So a cancelled command ends without waiting for the workers that
    // the machine's other load keeps off a core, and this thread, asleep, sees the cancel.
    // After Disband, runs work(0) alone on this thread.
    template <class WorkFn, class Tick, class Stopped>
    size_t Run(size_t count, WorkFn work, const Tick& tick, const Stopped& stopped) {
        std::lock_guard<std::mutex> run(run_);
        if (Disbanded()) {
            work(0);
            return 1;
        }
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [&] { return left_ == 0; });
        // Grown before the job is posted: a thread that cannot start leaves nothing running.
        while (count > 1 && threads_ < count && Start(threads_ + 1, generation_)) ++threads_;
        if (count == 1 || threads_ == 0) {
            lock.unlock();
            work(0);
            return 1;
        }
        count = std::min(count, threads_);
        Place(count);
        AskForShortSlicesHere();
        job_ = std::make_shared<const std::function<void(size_t)>>(std::move(work));
        active_ = count;
        left_ = count;
        ++generation_;
        wake_.notify_all();
#if defined(__GLIBC__)
        while (left_ != 0 && !stopped()) {
            lock.unlock();
            if (!AwaitEnd()) tick();
            lock.lock();
        }
#else
        while (!done_.wait_for(lock, std::chrono::milliseconds(1),
                               [&] { return left_ == 0 || stopped(); })) {
            lock.unlock();
            tick();
            lock.lock();
        }
#endif
        job_ = nullptr;
        return count;
    }

    template <class WorkFn, class Tick>
    size_t Run(size_t count, WorkFn work, const Tick& tick) {
        return Run(count, std::move(work), tick, [] { return false; });
    }

private:
    Pool();

    static bool Disbanded();

#if defined(__GLIBC__)
    // Sleeps until a worker ends its part of a job, a signal's handler runs on this thread, or
    // a millisecond has passed (false). Not a wait on done_: after a handler, glibc's wait on a
    // condition variable goes back to sleep for the rest of its time, and a cancel by Ctrl-C
    // waited for it. (Elsewhere, WebAssembly among them, Run waits on done_.)
    bool AwaitEnd();
#endif

    // The cores of this thread's affinity mask that the workers of a job of `count` go to, and
    // whether they are to take one core each; Unstack moves worker `index` off a core that
    // another worker of the job holds.
    void Place(size_t count);
    void Unstack(size_t index);

    // Starts the detached thread `index` on a stack of kStackSize; false when it cannot start.
    bool Start(size_t index, uint64_t seen);
    // Runs work(index - 1) of the jobs of at least index threads; seen: the generation before
    // the first job the thread is to look at.
    void Loop(size_t index, uint64_t seen);

    std::mutex run_;
    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable done_;
#if defined(__GLIBC__)
    sem_t ended_;  // posted at every end of a worker's part
#endif
    std::shared_ptr<const std::function<void(size_t)>> job_;
    size_t threads_ = 0;  // index 1 .. threads_
    size_t active_ = 0;
    size_t left_ = 0;
    uint64_t generation_ = 0;
    std::vector<int> cpus_;                          // of the mask
    bool spread_ = false;                            // no two workers to a core
    std::atomic<size_t> held_[CPU_SETSIZE] = {};     // by worker index
    std::atomic<int> in_job_[CPU_SETSIZE + 1] = {};  // by worker index: its thread's id, or 0
};

// Cores in the process's affinity mask (so `taskset -c 0` gives 1).
int AvailableCores();

// fn(begin, end) over [0, count) in batches of at most `batch`, on the workers that the work
// merits (this thread one of them), in no particular order. The first exception of fn ends the
// work and is thrown again here.
void ParallelFor(size_t count, size_t batch, const std::function<void(size_t, size_t)>& fn);

}  // namespace kv
