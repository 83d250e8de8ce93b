// The fast path of the large-sample histogram. Variate v of the sample starts at its own
// position of the counter-based stream, so the 30000 variates split into contiguous ranges, one
// per core, and within a range the normal terms run side by side in SIMD lanes. What is done in
// the lanes is the hot loop of every term (generate, reduce to j, u = j / 32000, s += u in
// double); everything from the stored sum on is the scalar extended-precision arithmetic of the
// variates themselves, once per term, in sequence order.
#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "exercises/histogram.h"
#include "variates/variates.h"

namespace kv {

namespace fast {

namespace {

constexpr uint32_t kM0 = 0xD2511F53u;
constexpr uint32_t kM1 = 0xCD9E8D57u;
constexpr uint32_t kW0 = 0x9E3779B9u;
constexpr uint32_t kW1 = 0xBB67AE85u;
// Block numbers of 64-bit positions.
constexpr uint64_t kBlockMask = (uint64_t{1} << 62) - 1;
// Kernel steps (one block per lane) between two looks at the stop flag.
constexpr uint64_t kPollSteps = 1 << 12;

bool Stopped(const std::atomic<bool>* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

// The key of each of the ten rounds, each word in the low half of a 64-bit lane.
struct RoundKeys {
    uint64_t k0[10];
    uint64_t k1[10];
};

RoundKeys MakeKeys(uint32_t seed) {
    RoundKeys keys;
    uint32_t a = seed, b = 0;
    for (int r = 0; r < 10; ++r, a += kW0, b += kW1) {
        keys.k0[r] = a;
        keys.k1[r] = b;
    }
    return keys;
}

// j / 32000 rounded once, which is store(j * 3.125e-5L) for every j.
double UniformOfWord(uint32_t w) { return static_cast<double>((w >> 1) % 32000u) / 32000.0; }

void SumUniformsPortable(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                         const std::atomic<bool>* stop) {
    for (size_t i = 0; i < count; ++i) {
        uint64_t p = pos + i * static_cast<uint64_t>(n);
        uint64_t left = static_cast<uint64_t>(n);
        double s = 0.0;
        while (left > 0) {
            const uint64_t block = p >> 2;
            const std::array<uint32_t, 4> w = PhiloxBlock(seed, block);
            for (unsigned q = p & 3; q < 4 && left > 0; ++q, --left, ++p) s += UniformOfWord(w[q]);
            if ((block & (kPollSteps - 1)) == 0 && Stopped(stop)) return;
        }
        out[i] = s;
    }
}

#define KV_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

// Philox4x32-10 of G x 4 blocks at once: lane l of c[g][w] holds word w of a block in its low
// 32 bits (the high halves carry garbage that no step reads).
template <int G>
KV_AVX2 void PhiloxRounds(__m256i (&c)[G][4], const RoundKeys& keys) {
    const __m256i m0 = _mm256_set1_epi64x(kM0);
    const __m256i m1 = _mm256_set1_epi64x(kM1);
#pragma GCC unroll 10
    for (int r = 0; r < 10; ++r) {
        const __m256i k0 = _mm256_set1_epi64x(static_cast<int64_t>(keys.k0[r]));
        const __m256i k1 = _mm256_set1_epi64x(static_cast<int64_t>(keys.k1[r]));
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const __m256i p0 = _mm256_mul_epu32(c[g][0], m0);
            const __m256i p1 = _mm256_mul_epu32(c[g][2], m1);
            // The key joins the other word while the products are under way.
            c[g][0] = _mm256_xor_si256(_mm256_srli_epi64(p1, 32), _mm256_xor_si256(c[g][1], k0));
            c[g][2] = _mm256_xor_si256(_mm256_srli_epi64(p0, 32), _mm256_xor_si256(c[g][3], k1));
            c[g][1] = p1;
            c[g][3] = p0;
        }
    }
}

// The counter of block numbers b (64-bit lanes): {lo32(b), hi32(b), 0, 0}.
KV_AVX2 void SetCounter(__m256i (&c)[4], __m256i b) {
    c[0] = b;
    c[1] = _mm256_srli_epi64(b, 32);
    c[2] = _mm256_setzero_si256();
    c[3] = _mm256_setzero_si256();
}

// The 31-bit integer of a word, as a double (exact).
KV_AVX2 __m256d IntegerOfWord(__m256i w) {
    // The shifted low half under the exponent of 2^52 is the double 2^52 + x.
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    const __m256i x = _mm256_blend_epi32(_mm256_castpd_si256(two52), _mm256_srli_epi32(w, 1), 0x55);
    return _mm256_sub_pd(_mm256_castsi256_pd(x), two52);
}

// j / 32000 rounded once (the division is exact rounding), for j = x mod 32000, x < 2^31. The
// double nearest 1/32000 lies above it, so x * inv never falls below the integer part of
// x / 32000, and its error (below 2^-36) is far less than the 1/32000 by which a fractional part
// falls short of 1: the floor is exact. The tests check every residue and every multiple of
// 32000.
KV_AVX2 __m256d UniformOfInteger(__m256d x) {
    const __m256d inv = _mm256_set1_pd(1.0 / 32000);
    const __m256d d = _mm256_set1_pd(32000.0);
    const __m256d q =
        _mm256_round_pd(_mm256_mul_pd(x, inv), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d j = _mm256_fnmadd_pd(q, d, x);
    return _mm256_div_pd(j, d);
}

// One kernel step: block b + st of every lane, its four words added to the lane's sum in
// stream order. Masked steps add 0.0 (which leaves a sum of non-negative numbers unchanged)
// for the words outside [lane start, lane start + n).
template <int G, bool kMasked>
KV_AVX2 void Step(const __m256i (&b)[G], const __m256i (&off)[G], __m256d (&s)[G], uint64_t st,
                  __m256i nv, const RoundKeys& keys) {
    __m256i c[G][4];
    const __m256i stv = _mm256_set1_epi64x(static_cast<int64_t>(st));
    const __m256i mask = _mm256_set1_epi64x(static_cast<int64_t>(kBlockMask));
    for (int g = 0; g < G; ++g)
        SetCounter(c[g], _mm256_and_si256(_mm256_add_epi64(b[g], stv), mask));
    PhiloxRounds<G>(c, keys);
#pragma GCC unroll 4
    for (int w = 0; w < 4; ++w) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            __m256d u = UniformOfInteger(IntegerOfWord(c[g][w]));
            if constexpr (kMasked) {
                const __m256i rel =
                    _mm256_sub_epi64(_mm256_set1_epi64x(static_cast<int64_t>(4 * st + w)), off[g]);
                const __m256i valid = _mm256_andnot_si256(
                    _mm256_cmpgt_epi64(_mm256_setzero_si256(), rel), _mm256_cmpgt_epi64(nv, rel));
                u = _mm256_and_pd(u, _mm256_castsi256_pd(valid));
            }
            s[g] = _mm256_add_pd(s[g], u);
        }
    }
}

#undef KV_AVX2
#define KV_AVX2_FN __attribute__((target("avx2,fma")))

// 4G terms side by side, lane l taking term first + l; each lane walks the blocks from the one
// holding its first draw to the one holding its last.
template <int G>
KV_AVX2_FN void SumUniformsAvx2(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out,
                                const std::atomic<bool>* stop) {
    constexpr size_t L = 4 * G;
    const RoundKeys keys = MakeKeys(seed);
    const uint64_t un = static_cast<uint64_t>(n);
    const __m256i nv = _mm256_set1_epi64x(n);
    // Steps 1 .. full - 1 hold only draws of the lane's own term in every lane.
    const uint64_t full = std::max<uint64_t>(1, un / 4);
    for (size_t first = 0; first < count; first += L) {
        alignas(32) uint64_t blk[L];
        alignas(32) uint64_t off[L];
        uint64_t steps = 0;
        for (size_t l = 0; l < L; ++l) {
            const uint64_t p = pos + (first + l) * un;
            blk[l] = p >> 2;
            off[l] = p & 3;
            steps = std::max(steps, ((off[l] + un - 1) >> 2) + 1);
        }
        __m256i b[G], o[G];
        __m256d s[G];
        for (int g = 0; g < G; ++g) {
            b[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(blk + 4 * g));
            o[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(off + 4 * g));
            s[g] = _mm256_setzero_pd();
        }
        Step<G, true>(b, o, s, 0, nv, keys);
        for (uint64_t st = 1; st < full; ++st) {
            Step<G, false>(b, o, s, st, nv, keys);
            if ((st & (kPollSteps - 1)) == 0 && Stopped(stop)) return;
        }
        for (uint64_t st = full; st < steps; ++st) Step<G, true>(b, o, s, st, nv, keys);
        alignas(32) double sums[L];
        for (int g = 0; g < G; ++g) _mm256_store_pd(sums + 4 * g, s[g]);
        std::copy_n(sums, std::min(L, count - first), out + first);
    }
}

KV_AVX2_FN void UniformsOfWordsAvx2(const uint32_t* w, size_t count, double* out) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i x =
            _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
        _mm256_storeu_pd(out + i, UniformOfInteger(IntegerOfWord(x)));
    }
    for (; i < count; ++i) out[i] = UniformOfWord(w[i]);
}

KV_AVX2_FN __m256i FourBlocks(uint64_t first) {
    return _mm256_and_si256(_mm256_add_epi64(_mm256_set1_epi64x(static_cast<int64_t>(first)),
                                             _mm256_set_epi64x(3, 2, 1, 0)),
                            _mm256_set1_epi64x(static_cast<int64_t>(kBlockMask)));
}

KV_AVX2_FN void PhiloxWordsAvx2(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out) {
    const RoundKeys keys = MakeKeys(seed);
    for (size_t i = 0; i < blocks; i += 4) {
        __m256i c[1][4];
        SetCounter(c[0], FourBlocks(block0 + i));
        PhiloxRounds<1>(c, keys);
        alignas(32) uint64_t words[4][4];
        for (int w = 0; w < 4; ++w)
            _mm256_store_si256(reinterpret_cast<__m256i*>(words[w]), c[0][w]);
        for (size_t l = 0; l < 4 && i + l < blocks; ++l)
            for (int w = 0; w < 4; ++w) out[4 * (i + l) + w] = static_cast<uint32_t>(words[w][l]);
    }
}

KV_AVX2_FN uint32_t XorOfIntegersAvx2(uint32_t seed, uint64_t block0, size_t blocks) {
    const RoundKeys keys = MakeKeys(seed);
    __m256i acc = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= blocks; i += 8) {
        __m256i c[2][4];
        SetCounter(c[0], FourBlocks(block0 + i));
        SetCounter(c[1], FourBlocks(block0 + i + 4));
        PhiloxRounds<2>(c, keys);
        for (int g = 0; g < 2; ++g)
            for (int w = 0; w < 4; ++w) acc = _mm256_xor_si256(acc, _mm256_srli_epi32(c[g][w], 1));
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    uint32_t x = lanes[0] ^ lanes[2] ^ lanes[4] ^ lanes[6];
    for (; i < blocks; ++i)
        for (const uint32_t w : PhiloxBlock(seed, (block0 + i) & kBlockMask)) x ^= w >> 1;
    return x;
}

#undef KV_AVX2_FN

}  // namespace

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

int AvailableCores() {
    int n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    if (n <= 0) n = hw;
    if (hw > 0) n = std::min(n, hw);
    return std::max(1, n);
}

void SumUniforms(uint32_t seed, uint64_t pos, int32_t n, size_t count, double* out, bool simd,
                 const std::atomic<bool>* stop) {
    if (simd && HasAvx2())
        SumUniformsAvx2<2>(seed, pos, n, count, out, stop);
    else
        SumUniformsPortable(seed, pos, n, count, out, stop);
}

void UniformsOfWords(const uint32_t* w, size_t count, double* out, bool simd) {
    if (simd && HasAvx2()) {
        UniformsOfWordsAvx2(w, count, out);
        return;
    }
    for (size_t i = 0; i < count; ++i) out[i] = UniformOfWord(w[i]);
}

void PhiloxWords(uint32_t seed, uint64_t block0, size_t blocks, uint32_t* out, bool simd) {
    if (simd && HasAvx2()) {
        PhiloxWordsAvx2(seed, block0, blocks, out);
        return;
    }
    for (size_t i = 0; i < blocks; ++i) {
        const std::array<uint32_t, 4> w = PhiloxBlock(seed, (block0 + i) & kBlockMask);
        std::copy(w.begin(), w.end(), out + 4 * i);
    }
}

uint32_t XorOfIntegers(uint32_t seed, uint64_t block0, size_t blocks, bool simd) {
    if (simd && HasAvx2()) return XorOfIntegersAvx2(seed, block0, blocks);
    uint32_t x = 0;
    for (size_t i = 0; i < blocks; ++i)
        for (const uint32_t w : PhiloxBlock(seed, (block0 + i) & kBlockMask)) x ^= w >> 1;
    return x;
}

}  // namespace fast

namespace {

// Draws a sum kernel call is given at a time (about a tenth of a millisecond of one core).
constexpr uint64_t kChunkDraws = 1 << 17;
constexpr size_t kMaxChunkTerms = 2048;
// Least work worth a thread of its own, in draws.
constexpr uint64_t kDrawsPerThread = 1 << 18;

// The tail of NormalBySum(k) from its stored running sum; root = sqrt(store(12 / k)).
double NormalOfSum(double s, int32_t k, double root) {
    const double c = store(ext{s} - static_cast<ext>(k) * 0.5L);
    return store(ext{root} * c);
}

double RootOfTwelveOver(int32_t k) { return std::sqrt(store(12.0L / k)); }

struct Plan {
    int kind = 1;
    int32_t k = 0;
    int32_t n = 0;
    uint32_t seed = 0;
    uint64_t start = 0;  // stream position of the first draw
    uint64_t terms = 0;  // sums of `len` draws per variate (0: every variate is 0.0)
    int32_t len = 0;
    double root = 0.0;  // sqrt(12 / len)
    double rate = 0.0;  // kind 3
    bool simd = true;
};

struct Shared {
    const Plan* plan;
    double* values;
    IProgress* progress;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> done{0};  // draws of the finished chunks
    std::atomic<int64_t> first_fail{std::numeric_limits<int64_t>::max()};
};

struct Range {
    int64_t begin = 0;
    int64_t end = 0;
    int64_t fail = -1;  // the first variate of the range whose arithmetic faulted
    int fault = 0;
    std::exception_ptr error;
};

void NoteFailure(Shared& sh, Range& r, int64_t v, int fault) {
    r.fail = v;
    r.fault = fault;
    int64_t cur = sh.first_fail.load();
    while (v < cur && !sh.first_fail.compare_exchange_weak(cur, v)) {
    }
}

// Whether the worker at variate v should end: cancel asked, or a variate before v failed.
bool ShouldEnd(Shared& sh, int64_t v) {
    if (sh.progress && sh.progress->CancelRequested())
        sh.stop.store(true, std::memory_order_relaxed);
    return sh.stop.load(std::memory_order_relaxed) ||
           sh.first_fail.load(std::memory_order_relaxed) < v;
}

// tick, when given, is called between chunks (on the command's thread).
void RunRange(Shared& sh, Range& r, const std::function<void()>* tick) {
    const Plan& p = *sh.plan;
    ClearFaults();
    double* values = sh.values;
    if (p.kind == 3) {
        IntSource src(p.seed);
        src.Jump(p.start + static_cast<uint64_t>(r.begin));
        for (int64_t v = r.begin; v < r.end; ++v) {
            if ((v & 1023) == 0) {
                if (tick) (*tick)();
                if (ShouldEnd(sh, v)) return;
                sh.done.fetch_add(v == r.begin ? 0 : 1024, std::memory_order_relaxed);
            }
            values[v] = ExponentialVariate(src, p.rate);
        }
        return;
    }
    const uint64_t len = static_cast<uint64_t>(p.len);
    // A whole number of the kernel's 8 lanes, so that only a range's last call leaves some idle.
    const size_t chunk =
        static_cast<size_t>(std::clamp<uint64_t>(kChunkDraws / len, 16, kMaxChunkTerms)) / 8 * 8;
    std::vector<double> sums(chunk);
    uint64_t t = static_cast<uint64_t>(r.begin) * p.terms;
    const uint64_t t_end = static_cast<uint64_t>(r.end) * p.terms;
    int64_t v = r.begin;
    uint64_t term_of_variate = 0;
    double z = 0.0, q = 0.0;
    while (t < t_end) {
        if (tick) (*tick)();
        if (ShouldEnd(sh, v)) return;
        const size_t c = static_cast<size_t>(std::min<uint64_t>(chunk, t_end - t));
        fast::SumUniforms(p.seed, p.start + t * len, p.len, c, sums.data(), p.simd, &sh.stop);
        if (sh.stop.load(std::memory_order_relaxed)) return;
        sh.done.fetch_add(c * len, std::memory_order_relaxed);
        t += c;
        if (p.kind == 1) {
            for (size_t i = 0; i < c; ++i) values[v++] = NormalOfSum(sums[i], p.len, p.root);
            continue;
        }
        for (size_t i = 0; i < c; ++i) {
            const double y = NormalOfSum(sums[i], p.len, p.root);
            if (term_of_variate == 0) {
                z = y;
                q = 0.0;
            } else {
                q = store(ext{q} + ext{y} * y);
            }
            if (++term_of_variate < p.terms) continue;
            term_of_variate = 0;
            const double root = std::sqrt(store(ext{q} / p.k));
            const double value = store(ext{z} / root);
            if (const int fe = PendingFault()) {
                NoteFailure(sh, r, v, fe);
                return;
            }
            values[v++] = value;
        }
    }
}

// Draws of the whole sample, saturated at the largest uint64 (progress only).
uint64_t TotalDraws(const Plan& p) {
    const unsigned __int128 d =
        static_cast<unsigned __int128>(kLargeSampleSize) * p.terms * (p.kind == 3 ? 1 : p.len);
    return d > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                    : static_cast<uint64_t>(d);
}

// Threads that live as long as the process, woken for each sample. The pool is never
// destroyed: its threads wait on its condition variable when the program ends, so exit neither
// joins them (a run in progress cannot hold static destruction up) nor destroys what they wait
// on. One sample runs at a time.
class Pool {
public:
    static Pool& Get() {
        static Pool* const pool = new Pool;
        return *pool;
    }

    // Runs work(i) for 0 < i < count on the pool's threads and work(0) on this one; then, while
    // the others run, calls tick() every 50 ms. Neither may throw.
    template <class Work, class Tick>
    void Run(size_t count, const Work& work, const Tick& tick) {
        std::lock_guard<std::mutex> run(run_);
        std::unique_lock<std::mutex> lock(m_);
        // Grown before the job is posted: a thread that cannot start leaves nothing running.
        while (threads_ + 1 < count) {
            std::thread(&Pool::Loop, this, threads_ + 1, generation_).detach();
            ++threads_;
        }
        job_ = [&work](size_t i) { work(i); };
        active_ = count;
        left_ = count - 1;
        ++generation_;
        wake_.notify_all();
        lock.unlock();
        work(0);
        lock.lock();
        while (!done_.wait_for(lock, std::chrono::milliseconds(50), [&] { return left_ == 0; })) {
            lock.unlock();
            tick();
            lock.lock();
        }
        job_ = nullptr;
    }

private:
    Pool() = default;

    // seen: the generation before the first job the thread is to look at.
    void Loop(size_t index, uint64_t seen) {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (index >= active_) continue;
            const std::function<void(size_t)>& job = job_;
            lock.unlock();
            job(index);
            lock.lock();
            if (--left_ == 0) done_.notify_one();
        }
    }

    std::mutex run_;
    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void(size_t)> job_;
    size_t threads_ = 0;  // index 1 .. threads_
    size_t active_ = 0;
    size_t left_ = 0;
    uint64_t generation_ = 0;
};

// Runs the ranges, the first on this thread, which also reports progress and passes cancel on.
void RunThreads(Shared& sh, std::vector<Range>& ranges, uint64_t total) {
    std::exception_ptr tick_error;
    auto last = std::chrono::steady_clock::now();
    const std::function<void()> tick = [&] {
        if (!sh.progress || tick_error) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(50)) return;
        last = now;
        try {
            if (sh.progress->CancelRequested()) sh.stop.store(true);
            sh.progress->Report(std::min(sh.done.load(std::memory_order_relaxed), total), total);
        } catch (...) {
            tick_error = std::current_exception();
            sh.stop.store(true);
        }
    };
    Pool::Get().Run(
        ranges.size(),
        [&](size_t i) {
            Range& r = ranges[i];
            try {
                RunRange(sh, r, i == 0 ? &tick : nullptr);
            } catch (...) {
                r.error = std::current_exception();
                sh.stop.store(true);
            }
            // This thread's flags belong to the command: the range's fault is in r.
            if (i == 0) ClearFaults();
        },
        tick);
    if (tick_error) std::rethrow_exception(tick_error);
}

}  // namespace

LargeSample FastLargeSample(IntSource& src, int kind, int32_t k, int32_t n, IProgress* progress,
                            FastOptions options) {
    Plan p;
    p.kind = kind;
    p.k = k;
    p.n = n;
    p.seed = src.SeedValue();
    p.start = src.Position();
    p.simd = options.simd;
    if (kind == 1 && k >= 1) {
        p.terms = 1;
        p.len = k;
    } else if (kind == 2 && k >= 1 && n >= 1) {
        p.terms = static_cast<uint64_t>(k) + 1;
        p.len = n;
    } else if (kind == 3) {
        p.rate = store(1.0L / k);
        CheckFaults();
        if (std::isgreater(p.rate, 0.0)) {
            p.terms = 1;
            p.len = 1;
        }
    }
    std::vector<double> values(kLargeSampleSize, 0.0);
    int64_t fail = -1;
    int fault = 0;
    if (p.terms > 0) {
        if (p.len > 0) p.root = RootOfTwelveOver(p.len);
        const uint64_t total = TotalDraws(p);
        const uint64_t work = kind == 3 ? uint64_t{32} * kLargeSampleSize : total;
        int threads =
            options.threads > 0
                ? options.threads
                : static_cast<int>(std::clamp<uint64_t>(
                      work / kDrawsPerThread, 1, static_cast<uint64_t>(fast::AvailableCores())));
        threads = std::min(threads, kLargeSampleSize);
        Shared sh;
        sh.plan = &p;
        sh.values = values.data();
        sh.progress = progress;
        std::vector<Range> ranges(static_cast<size_t>(threads));
        for (int t = 0; t < threads; ++t) {
            ranges[t].begin = int64_t{kLargeSampleSize} * t / threads;
            ranges[t].end = int64_t{kLargeSampleSize} * (t + 1) / threads;
        }
        RunThreads(sh, ranges, total);
        for (const Range& r : ranges)
            if (r.error) std::rethrow_exception(r.error);
        if (sh.stop.load()) throw Error(kCancelled);
        for (const Range& r : ranges)
            if (r.fail >= 0) {
                fail = r.fail;
                fault = r.fault;
                break;
            }
        if (progress) progress->Report(total, total);
    }
    double S = 0.0;
    const int64_t done = fail >= 0 ? fail : kLargeSampleSize;
    for (int64_t i = 0; i < done; ++i) S = store(ext{S} + values[i]);
    CheckFaults();
    if (fail >= 0) RaiseFault(fault);
    if (p.terms > 0) src.Jump(p.start + kLargeSampleSize * p.terms * static_cast<uint64_t>(p.len));
    return FinishLargeSample(values.data(), S, kind, true);
}

std::array<int32_t, kHistogramBins> CountBinsFast(const double* v, size_t count, double scale) {
    // edge[b] is the lower bound of bin b and the upper bound of bin b - 1; they never decrease
    // with b, so every value of [edge[0], edge[500]) lies in exactly one bin.
    double edge[kHistogramBins + 1];
    for (int b = 0; b <= kHistogramBins; ++b) edge[b] = store(static_cast<ext>(b - 250) / scale);
    std::array<int32_t, kHistogramBins> counts{};
    for (size_t i = 0; i < count; ++i) {
        const double x = v[i];
        if (!(x >= edge[0] && x < edge[kHistogramBins])) continue;
        // A first guess; the bounds decide.
        int b = std::clamp(static_cast<int>(x * scale + 250.0), 0, kHistogramBins - 1);
        while (x < edge[b]) --b;
        while (x >= edge[b + 1]) ++b;
        ++counts[b];
    }
    return counts;
}

}  // namespace kv
