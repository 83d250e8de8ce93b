// The sample engine: the variates of the samples and of the large-sample histogram. Variate v
// starts at its own position of the counter-based stream, so the workers take batches of whole
// variates from a shared counter, and within a batch runs of whole terms go side by side in
// SIMD lanes. What is done in the lanes is the hot loop of every term (generate, reduce to j,
// u = j / 32000, s += u in double); everything from the stored sum on is the scalar
// extended-precision arithmetic of the variates themselves, once per term, in each variate's
// own order.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "exercises/sample_engine.h"
#include "exercises/student_lanes.h"
#include "variates/philox_simd.h"
#include "variates/pool.h"
#include "variates/variates.h"

namespace kv {

namespace {

// Draws a sum kernel call is given at a time (about a tenth of a millisecond of one core).
constexpr uint64_t kChunkDraws = 1 << 17;
constexpr size_t kMaxChunkTerms = 2048;
// Student variates whose sums of squares are taken side by side, and so the least a call holds
// where their terms are few: each sum is a chain of dependent additions.
constexpr size_t kStudentChains = kSquareSums;
// Least work worth a thread of its own, in draws.
constexpr uint64_t kDrawsPerThread = 1 << 18;
// Workers take batches of whole variates from a shared counter, so that a worker slowed down by
// the machine's other load takes fewer of them. A batch aims at this many draws, holds at most
// kMaxBatch variates, and there are at least kBatchesPerThread of them for each worker.
constexpr uint64_t kBatchDraws = 1 << 16;
constexpr uint64_t kMaxBatch = 4096;
constexpr uint64_t kBatchesPerThread = 8;
// Most draws and terms of a call made longer than kChunkDraws for its terms to fill the kernel's
// lanes.
constexpr uint64_t kMaxCallDraws = 1 << 21;
constexpr uint64_t kMaxCallTerms = 8192;
// Terms of at least this many draws are summed in slices of at most kSliceDraws, the terms of a
// batch kSliceLanes at a time side by side whatever variates they belong to, their running sums
// carried from slice to slice: all lanes stay busy however few and long the terms are.
constexpr uint64_t kLongTerm = 4096;
constexpr uint64_t kSliceDraws = 8192;
// Exponential variates between two looks at the stop signal.
constexpr int64_t kExponentialPoll = 1024;

double RootOfTwelveOver(int32_t draws) { return std::sqrt(store(12.0_ext / draws)); }

struct Plan {
    VariateLaw law;
    uint32_t seed = 0;
    uint64_t start = 0;              // stream position of the first draw
    uint64_t terms_per_variate = 0;  // normal terms (0: every variate is 0.0)
    int32_t draws_per_term = 0;      // uniform draws a term sums (1 for exponential variates)
    double root = 0.0;               // sqrt(12 / draws_per_term)
    uint64_t count = 0;
    uint64_t batch = 1;  // variates of a batch
    bool simd = true;
    bool reverse = false;
};

// Normal and Student variates whose terms make whole lane runs of the kernel, so that a call of a
// multiple of them leaves no term to the slower kernels; 1 where such a call would be too long
// or a variate takes calls of its own.
uint64_t VariatesOfWholeRuns(const Plan& p) {
    const uint64_t unit = fast::TermsOfWholeRuns(p.draws_per_term);
    const uint64_t m = unit / std::gcd(unit, p.terms_per_variate);
    const uint64_t per_call = kChunkDraws / static_cast<uint64_t>(p.draws_per_term);
    const bool fits =
        m * p.terms_per_variate <= kMaxCallTerms &&
        m * p.terms_per_variate * static_cast<uint64_t>(p.draws_per_term) <= kMaxCallDraws;
    return fits && p.terms_per_variate <= std::max<uint64_t>(per_call, 1) ? m : 1;
}

struct Shared {
    const Plan* plan = nullptr;
    double* values = nullptr;
    size_t value_bytes = 0;
    std::atomic<size_t> next_page{0};  // of the values' huge pages, to fault in
    IProgress* progress = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> next_batch{0};
    std::atomic<uint64_t> done{0};  // draws of the finished chunks
    std::atomic<int64_t> first_fail{std::numeric_limits<int64_t>::max()};
    std::mutex fail_mutex;
    int fault = 0;  // of first_fail, under fail_mutex
    std::mutex error_mutex;
    std::exception_ptr error;  // the first exception of a worker
    // For EngineOptions::in_order: which batches are finished (set, releasing them, after
    // their values and any failure they noted), and how far they have been passed on, by one
    // thread at a time under pass_mutex; closed once the command takes no more runs.
    std::unique_ptr<std::atomic<bool>[]> finished;
    std::atomic<uint64_t> passed{0};
    std::mutex pass_mutex;
    bool closed = false;
    const std::function<void(const double*, size_t, size_t)>* in_order = nullptr;
};

// Passes the finished batches that follow those already passed on to in_order, a batch a call,
// up to the first failing variate; under pass_mutex. Ends early at a stop, on which the command
// may be about to leave.
void PassFinished(Shared& sh) {
    const Plan& p = *sh.plan;
    const uint64_t batches = (p.count + p.batch - 1) / p.batch;
    for (uint64_t b = sh.passed.load(std::memory_order_relaxed);
         b < batches && !sh.closed && !sh.stop.load(std::memory_order_relaxed) &&
         sh.finished[b].load(std::memory_order_acquire);
         b = sh.passed.load(std::memory_order_relaxed)) {
        const auto fail = static_cast<uint64_t>(sh.first_fail.load());
        const uint64_t begin = b * p.batch;
        const uint64_t end = std::min({p.count, begin + p.batch, fail});
        if (end > begin) (*sh.in_order)(sh.values, begin, end);
        // Nothing after a failure is passed on.
        sh.passed.store(end < begin + p.batch && end < p.count ? batches : b + 1,
                        std::memory_order_relaxed);
    }
}

// After a batch: a worker that finds no other passing runs on passes on what has finished, so
// that the running sums follow the workers rather than wait for the last of them. It looks again
// once it has let go, for a batch whose worker found it busy (one that both miss goes on with
// the next batch to end, or with the command once the workers have ended). The flags that the
// runs raise are the hook's to note: they are cleared for this worker's variates.
void PassWhatFollows(Shared& sh) {
    const uint64_t batches = (sh.plan->count + sh.plan->batch - 1) / sh.plan->batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(sh.pass_mutex, std::try_to_lock);
            if (!lock.owns_lock()) return;
            PassFinished(sh);
        }
        ClearFaults();
        const uint64_t b = sh.passed.load();
        if (b >= batches || !sh.finished[b].load() || sh.stop.load(std::memory_order_relaxed))
            return;
    }
}

void NoteFailure(Shared& sh, int64_t v, int fault) {
    std::lock_guard<std::mutex> lock(sh.fail_mutex);
    if (v < sh.first_fail.load()) {
        sh.first_fail.store(v);
        sh.fault = fault;
    }
}

// The Student variates of w variates from their first terms z and sums of squares q, into out:
// how many come before the first that faults (its FE_* bit in fe), w where none does. The flags
// are tested once for all w unless one faults.
size_t StudentsOf(const double* z, const double* q, size_t w, int32_t degrees, double* out, int& fe,
                  bool simd) {
    StudentRatios(z, q, w, degrees, out, simd);
    if ((fe = PendingFault()) == 0) return w;
    ClearFaults();
    for (size_t j = 0; j < w; ++j) {
        StudentRatios(z + j, q + j, 1, degrees, out + j, false);
        if ((fe = PendingFault()) != 0) {
            ClearFaults();
            return j;
        }
    }
    return w;
}

// The Student variates v, v + 1, ... of the sums of their terms, c / terms whole variates in
// sequence order; v is left after the last one. Each variate's sum of squares is a chain of
// dependent additions: those of kStudentChains variates are taken side by side, so that they
// overlap. The ratios of all the call's variates follow at once, the fault flags tested once
// for them. False at the first variate that faults, noted in sh.
bool StudentsOfWholeVariates(Shared& sh, double* sums, size_t c, int64_t& v) {
    const Plan& p = *sh.plan;
    const auto terms = static_cast<size_t>(p.terms_per_variate);
    fast::NormalsOfSums(sums, c, p.draws_per_term, p.root, sums, p.simd);
    const size_t variates = c / terms;
    thread_local std::vector<double> z, q;
    z.resize(variates);
    q.assign(variates, 0.0);
    for (size_t j = 0; j < variates; ++j) z[j] = sums[j * terms];
    AddSquares(sums + 1, terms, terms - 1, variates, q.data(), p.simd);
    int fe = 0;
    const size_t done =
        StudentsOf(z.data(), q.data(), variates, p.law.degrees, sh.values + v, fe, p.simd);
    v += static_cast<int64_t>(done);
    if (done < variates) {
        NoteFailure(sh, v, fe);
        return false;
    }
    return true;
}

// Student variates too long for one kernel call, kInterleave of them side by side where the
// calls stay long enough: each round of calls gives the next slice of terms of each, and their
// sums of squares are taken in turn. False when the worker is to end (stop).
bool LongStudents(Shared& sh, int64_t v0, int64_t v1, std::vector<double>& sums,
                  const fast::Stop& stop, const std::function<void()>* tick) {
    constexpr auto kInterleave = static_cast<int64_t>(kStudentChains);
    const Plan& p = *sh.plan;
    const uint64_t per_term = static_cast<uint64_t>(p.draws_per_term);
    const int64_t width = sums.size() >= 64 * kInterleave ? kInterleave : 1;
    const size_t slice = sums.size() / static_cast<size_t>(width);
    for (int64_t vg = v0; vg < v1; vg += width) {
        const int64_t w = std::min(width, v1 - vg);
        double z[kInterleave] = {}, q[kInterleave] = {};
        for (uint64_t t0 = 0; t0 < p.terms_per_variate; t0 += slice) {
            if (tick) (*tick)();
            if (stop()) return false;
            if (sh.first_fail.load(std::memory_order_relaxed) < vg) return true;
            const size_t c =
                static_cast<size_t>(std::min<uint64_t>(slice, p.terms_per_variate - t0));
            for (int64_t j = 0; j < w; ++j) {
                double* y = sums.data() + static_cast<size_t>(j) * slice;
                const uint64_t first_term =
                    static_cast<uint64_t>(vg + j) * p.terms_per_variate + t0;
                fast::SumUniforms(p.seed, p.start + first_term * per_term, p.draws_per_term, c, y,
                                  p.simd, stop);
                if (stop()) return false;
                fast::NormalsOfSums(y, c, p.draws_per_term, p.root, y, p.simd);
                if (t0 == 0) z[j] = y[0];
            }
            sh.done.fetch_add(static_cast<uint64_t>(w) * c * per_term, std::memory_order_relaxed);
            const size_t first = t0 == 0 ? 1 : 0;
            AddSquares(sums.data() + first, slice, c - first, static_cast<size_t>(w), q, p.simd);
        }
        int fe = 0;
        const size_t done =
            StudentsOf(z, q, static_cast<size_t>(w), p.law.degrees, sh.values + vg, fe, p.simd);
        if (done < static_cast<size_t>(w)) {
            // The batches before it may still be to come.
            NoteFailure(sh, vg + static_cast<int64_t>(done), fe);
            return true;
        }
    }
    return true;
}

// Student variates too long for one call whose sums of squares cost more than their draws.
bool HasManyShortTerms(const Plan& p) {
    return p.law.kind == SampleKind::Student && p.draws_per_term <= 16 &&
           p.terms_per_variate > kMaxChunkTerms;
}

bool HasLongTerms(const Plan& p) {
    return p.law.kind != SampleKind::Exponential &&
           static_cast<uint64_t>(p.draws_per_term) >= kLongTerm;
}

// Variates [v0, v1) of long terms: their terms in sequence order, kSliceLanes of them at a time
// summed slice by slice. False when the worker is to end (stop).
bool RunLongTerms(Shared& sh, int64_t v0, int64_t v1, const fast::Stop& stop,
                  const std::function<void()>* tick) {
    const Plan& p = *sh.plan;
    const auto per_term = static_cast<uint64_t>(p.draws_per_term);
    const uint64_t t_end = static_cast<uint64_t>(v1) * p.terms_per_variate;
    double z = 0.0, q = 0.0;  // of the Student variate under way
    for (uint64_t t = static_cast<uint64_t>(v0) * p.terms_per_variate; t < t_end;) {
        // A variate before this batch faulted: its values are never read.
        if (sh.first_fail.load(std::memory_order_relaxed) < v0) return true;
        const auto c = static_cast<size_t>(std::min<uint64_t>(fast::kSliceLanes, t_end - t));
        uint64_t pos[fast::kSliceLanes];
        double y[fast::kSliceLanes] = {};
        for (size_t i = 0; i < c; ++i) pos[i] = p.start + (t + i) * per_term;
        for (uint64_t d = 0; d < per_term; d += kSliceDraws) {
            if (tick) (*tick)();
            if (stop()) return false;
            const uint64_t slice = std::min(kSliceDraws, per_term - d);
            fast::SumSlices(p.seed, pos, c, slice, y, p.simd);
            for (size_t i = 0; i < c; ++i) pos[i] += slice;
            sh.done.fetch_add(c * slice, std::memory_order_relaxed);
        }
        fast::NormalsOfSums(y, c, p.draws_per_term, p.root, y, p.simd);
        for (size_t i = 0; i < c; ++i, ++t) {
            const auto v = static_cast<int64_t>(t / p.terms_per_variate);
            if (p.law.kind == SampleKind::Normal) {
                sh.values[v] = y[i];
                continue;
            }
            const uint64_t term = t % p.terms_per_variate;
            if (term == 0) {
                z = y[i];
                q = 0.0;
            } else {
                q = store(ext{q} + ext{y[i]} * y[i]);
            }
            if (term + 1 < p.terms_per_variate) continue;
            int fe = 0;
            if (StudentsOf(&z, &q, 1, p.law.degrees, sh.values + v, fe, false) == 0) {
                NoteFailure(sh, v, fe);
                return true;
            }
        }
    }
    return true;
}

// Variates [v0, v1), all of them or up to the first that faults. False when the worker is to end
// (stop).
bool RunBatch(Shared& sh, int64_t v0, int64_t v1, std::vector<double>& sums, const fast::Stop& stop,
              const std::function<void()>* tick) {
    const Plan& p = *sh.plan;
    double* values = sh.values;
    if (p.law.kind == SampleKind::Exponential) {
        IntSource src(p.seed);
        src.Jump(p.start + static_cast<uint64_t>(v0));
        for (int64_t v = v0; v < v1; ++v) {
            if (((v - v0) & (kExponentialPoll - 1)) == kExponentialPoll - 1) {
                if (tick) (*tick)();
                if (stop()) return false;
            }
            values[v] = ExponentialVariate(src, p.law.rate);
        }
        sh.done.fetch_add(static_cast<uint64_t>(v1 - v0), std::memory_order_relaxed);
        return true;
    }
    if (HasLongTerms(p)) return RunLongTerms(sh, v0, v1, stop, tick);
    const uint64_t per_term = static_cast<uint64_t>(p.draws_per_term);
    const size_t chunk = sums.size();
    if (p.law.kind == SampleKind::Student &&
        (p.terms_per_variate > chunk || p.terms_per_variate > kMaxChunkTerms))
        return LongStudents(sh, v0, v1, sums, stop, tick);
    uint64_t t = static_cast<uint64_t>(v0) * p.terms_per_variate;
    const uint64_t t_end = static_cast<uint64_t>(v1) * p.terms_per_variate;
    int64_t v = v0;
    while (t < t_end) {
        if (tick) (*tick)();
        if (stop()) return false;
        // A variate before this batch faulted: its values are never read.
        if (sh.first_fail.load(std::memory_order_relaxed) < v0) return true;
        const size_t c = static_cast<size_t>(std::min<uint64_t>(chunk, t_end - t));
        const uint64_t pos = p.start + t * per_term;
        // Normal variates into their places, a Student variate's terms into sums.
        if (p.law.kind == SampleKind::Normal)
            fast::NormalsOfUniformSums(p.seed, pos, p.draws_per_term, c, p.root, values + v,
                                       sums.data(), p.simd, stop);
        else
            fast::SumUniforms(p.seed, pos, p.draws_per_term, c, sums.data(), p.simd, stop);
        if (stop()) return false;
        sh.done.fetch_add(c * per_term, std::memory_order_relaxed);
        t += c;
        if (p.law.kind == SampleKind::Normal) {
            v += static_cast<int64_t>(c);
            continue;
        }
        if (!StudentsOfWholeVariates(sh, sums.data(), c, v)) return true;  // a fault, noted
    }
    return true;
}

// One worker: batches from the shared counter until none is left, one before them failed, or
// the stop signal. tick, when given, is called between chunks (on the command's thread); cancel,
// when given, is polled with the stop flag (by the command's thread: the others see the flag).
void Work(Shared& sh, const std::function<void()>* tick, const IProgress* cancel) {
    const Plan& p = *sh.plan;
    ClearFaults();
    // The values' huge pages, a worker each while some are left: zeroed side by side rather than
    // each in turn by the first worker to reach it while the others wait.
    while (FaultInHugePage(sh.values, sh.value_bytes,
                           sh.next_page.fetch_add(1, std::memory_order_relaxed))) {
    }
    const fast::Stop stop{&sh.stop, cancel};
    std::vector<double> sums;
    if (p.law.kind != SampleKind::Exponential && !HasLongTerms(p)) {
        // A whole number of the kernel's 8 lanes, so that only a batch's last call leaves some
        // idle.
        const uint64_t per_call = std::clamp<uint64_t>(
            kChunkDraws / static_cast<uint64_t>(p.draws_per_term), 16, kMaxChunkTerms);
        sums.resize(static_cast<size_t>(per_call / 8 * 8));
        // Whole Student variates in a call where they fit, and whole runs of the kernel's lanes.
        if (const uint64_t m = VariatesOfWholeRuns(p); m > 1)
            sums.resize(static_cast<size_t>(std::max(m, per_call / p.terms_per_variate / m * m) *
                                            p.terms_per_variate));
        else if (p.law.kind == SampleKind::Student && p.terms_per_variate <= sums.size())
            sums.resize(
                static_cast<size_t>(sums.size() / p.terms_per_variate * p.terms_per_variate));
        // Student variates too long for a call, of short terms: a slice of each of kStudentChains
        // in a call.
        if (HasManyShortTerms(p)) sums.resize(sums.size() * kStudentChains);
        // Enough Student variates of short terms in a call for their chains to overlap.
        if (p.law.kind == SampleKind::Student && p.terms_per_variate <= kMaxChunkTerms) {
            const uint64_t unit = VariatesOfWholeRuns(p) * p.terms_per_variate;
            const uint64_t least = (kStudentChains * p.terms_per_variate + unit - 1) / unit * unit;
            if (least > sums.size() &&
                least * static_cast<uint64_t>(p.draws_per_term) <= kMaxCallDraws)
                sums.resize(static_cast<size_t>(least));
        }
    }
    const uint64_t batches = (p.count + p.batch - 1) / p.batch;
    for (;;) {
        const uint64_t taken = sh.next_batch.fetch_add(1, std::memory_order_relaxed);
        if (taken >= batches) return;
        const uint64_t b = p.reverse ? batches - 1 - taken : taken;
        const auto v0 = static_cast<int64_t>(b * p.batch);
        const auto v1 = static_cast<int64_t>(std::min(p.count, (b + 1) * p.batch));
        if (sh.first_fail.load(std::memory_order_relaxed) < v0 || stop()) return;
        if (!RunBatch(sh, v0, v1, sums, stop, tick)) return;
        if (sh.in_order) {
            sh.finished[b].store(true);
            PassWhatFollows(sh);
        }
    }
}

// What the workers touch, owned by the pool's job: after a cancel or an error the command ends
// without waiting for the workers still in a batch, and they write only here.
struct Job {
    Plan plan;
    VariateValues values;
    Shared sh;
};

// Runs `threads` workers (on this thread where it is one), this thread reporting progress and
// passing cancel on; returns when all have ended or the stop flag is up.
void RunWorkers(const std::shared_ptr<Job>& job, size_t threads, ProgressSpan span) {
    Shared& sh = job->sh;
    std::exception_ptr tick_error;
    auto last = std::chrono::steady_clock::now();
    const std::function<void()> tick = [&] {
        if (!sh.progress || tick_error) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(50)) return;
        last = now;
        try {
            if (sh.progress->CancelRequested()) sh.stop.store(true);
            sh.progress->Report(
                std::min(span.base + sh.done.load(std::memory_order_relaxed), span.total),
                span.total);
        } catch (...) {
            tick_error = std::current_exception();
            sh.stop.store(true);
        }
    };
    // The command's thread ticks and polls cancel between its chunks where it is the one
    // worker; the pool's workers see the stop flag.
    const std::function<void()>* const own_tick = &tick;
    const std::thread::id caller = std::this_thread::get_id();
    Pool::Get().Run(
        threads,
        [job, own_tick, caller](size_t) {
            Shared& sh = job->sh;
            const bool here = std::this_thread::get_id() == caller;
            try {
                Work(sh, here ? own_tick : nullptr, here ? sh.progress : nullptr);
            } catch (...) {
                std::lock_guard<std::mutex> lock(sh.error_mutex);
                if (!sh.error) sh.error = std::current_exception();
                sh.stop.store(true);
            }
            // This thread's flags belong to the command: a variate's fault is in sh.
            if (here) ClearFaults();
        },
        tick,
        [&sh] {
            if (!sh.stop.load() && sh.progress && sh.progress->CancelRequested())
                sh.stop.store(true);
            return sh.stop.load();
        });
    if (tick_error) std::rethrow_exception(tick_error);
}

// a * b saturated at the largest uint64.
uint64_t SaturatedProduct(uint64_t a, uint64_t b) {
    const unsigned __int128 d = static_cast<unsigned __int128>(a) * b;
    return d > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                    : static_cast<uint64_t>(d);
}

}  // namespace

uint64_t DrawsPerVariate(const VariateLaw& law) {
    switch (law.kind) {
        case SampleKind::Normal:
            return law.draws_per_term >= 1 ? static_cast<uint64_t>(law.draws_per_term) : 0;
        case SampleKind::Student:
            return law.degrees >= 1 && law.draws_per_term >= 1
                       ? (static_cast<uint64_t>(law.degrees) + 1) *
                             static_cast<uint64_t>(law.draws_per_term)
                       : 0;
        default: return std::isgreater(law.rate, 0.0) ? 1 : 0;
    }
}

uint64_t DrawsOfVariates(const VariateLaw& law, uint64_t count) {
    return SaturatedProduct(count, DrawsPerVariate(law));
}

ComputedVariates ComputeVariates(IntSource& src, const VariateLaw& law, size_t count,
                                 IProgress* progress, ProgressSpan span, EngineOptions options) {
    ComputedVariates r;
    const uint64_t per_variate = DrawsPerVariate(law);
    if (per_variate == 0 || count == 0) {
        r.values.assign(count, 0.0);
        if (options.in_order && count > 0) (*options.in_order)(r.values.data(), 0, count);
        return r;
    }
    r.values.resize(count);
    Plan p;
    p.law = law;
    p.seed = src.SeedValue();
    p.start = src.Position();
    p.simd = options.simd;
    p.reverse = options.reverse;
    p.count = count;
    if (law.kind == SampleKind::Student) {
        p.terms_per_variate = static_cast<uint64_t>(law.degrees) + 1;
        p.draws_per_term = law.draws_per_term;
    } else {
        p.terms_per_variate = 1;
        p.draws_per_term = law.kind == SampleKind::Normal ? law.draws_per_term : 1;
    }
    p.root = RootOfTwelveOver(p.draws_per_term);
    // An exponential variate costs about as much as 32 uniform draws.
    const uint64_t work =
        SaturatedProduct(count, law.kind == SampleKind::Exponential ? 32 : per_variate);
    const uint64_t cores = static_cast<uint64_t>(AvailableCores());
    const uint64_t threads = options.threads > 0
                                 ? static_cast<uint64_t>(options.threads)
                                 : std::clamp<uint64_t>(work / kDrawsPerThread, 1, cores);
    p.batch = std::clamp<uint64_t>(kBatchDraws / std::min(per_variate, kBatchDraws), 1, kMaxBatch);
    p.batch = std::max<uint64_t>(1, std::min(p.batch, count / (kBatchesPerThread * threads)));
    // Long Student variates of short terms, whose sums of squares cost more than their draws, go
    // kStudentChains to a batch to be interleaved.
    if (HasManyShortTerms(p))
        p.batch = std::max<uint64_t>(p.batch, std::min<uint64_t>(kStudentChains, count / threads));
    if (HasLongTerms(p)) {
        // Batches of whole groups of the slices' lanes, while there are several for each worker;
        // otherwise the workers share the variates (a term takes a lane of one of them).
        const uint64_t m =
            fast::kSliceLanes / std::gcd(uint64_t{fast::kSliceLanes}, p.terms_per_variate);
        p.batch = count >= 4 * m * threads ? m : std::max<uint64_t>(1, count / threads);
    } else if (law.kind != SampleKind::Exponential) {
        // Batches of whole lane runs, as the calls are.
        const uint64_t m = VariatesOfWholeRuns(p);
        p.batch = (p.batch + m - 1) / m * m;
    }

    const auto job = std::make_shared<Job>();
    job->plan = p;
    job->values = std::move(r.values);
    Shared& sh = job->sh;
    sh.plan = &job->plan;
    sh.values = job->values.data();
    sh.value_bytes = count * sizeof(double);
    sh.progress = progress;
    const uint64_t batches = (count + p.batch - 1) / p.batch;
    if (options.in_order) {
        sh.in_order = options.in_order;
        sh.finished = std::make_unique<std::atomic<bool>[]>(batches);
    }
    // However the run ends, nothing is passed on once this returns: the hook is the caller's,
    // and after a stop the workers may go on for a while.
    struct CloseRuns {
        Shared& sh;
        ~CloseRuns() {
            if (!sh.in_order) return;
            std::lock_guard<std::mutex> lock(sh.pass_mutex);
            sh.closed = true;
        }
    } close_runs{sh};
    RunWorkers(job, static_cast<size_t>(std::min(threads, batches)), span);
    {
        std::lock_guard<std::mutex> lock(sh.error_mutex);
        if (sh.error) std::rethrow_exception(sh.error);
    }
    if (sh.stop.load()) throw Error(kCancelled);
    // Every worker has ended.
    if (sh.in_order) {
        std::lock_guard<std::mutex> lock(sh.pass_mutex);
        PassFinished(sh);
    }
    r.values = std::move(job->values);
    const int64_t fail = sh.first_fail.load();
    const uint64_t computed = fail < static_cast<int64_t>(count) ? static_cast<uint64_t>(fail) + 1
                                                                 : static_cast<uint64_t>(count);
    if (fail < static_cast<int64_t>(count)) {
        r.fail = fail;
        r.fault = sh.fault;
    }
    src.Jump(p.start + computed * per_variate);
    if (progress)
        progress->Report(std::min(span.base + SaturatedProduct(computed, per_variate), span.total),
                         span.total);
    return r;
}

}  // namespace kv
