#include "exercises/moments.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "variates/philox_simd.h"
#define KV_MOMENTS_AVX2 1
#endif

namespace kv {

namespace {

// Both sums add, step after step, a term t to a double a, t rounded first to ext and the sum
// then to double. The chains below add hi, t rounded to double, in double arithmetic, and check
// each step: for t a double (the running sum) hi = t. For a square t = (x − mean)², the difference
// and the square each rounded to ext, hi is the same square formed in double arithmetic; where
// the difference is zero or at least 2^-450 and below 2^511, so that nothing under- or
// overflows, |t − hi| < 3.02 · 2^-53 · hi (two roundings to 64 bits and two to 53, each
// relative), below 7 half units of hi, and the checks take 16. Other squares are given as
// infinity, so that their steps go in ext.
//
// A step is right when s = a + hi (double) is also the step's value. Its exact value is
// r = s + err + (t − hi), err the rounding error of s, recovered exactly. When |err| plus the
// bound on |t − hi| stays clear of half a unit of s by more than the ext rounding can move r, and
// s is no power of two (below which the units halve), both roundings land on s. For a double t,
// s is r rounded once; where r has at most 64 significant bits (err a multiple of a 2048th of a
// unit, as in most sums of values of like size) the ext rounding leaves r as it is, and s is the
// answer too. Otherwise (about one step in a thousand, near the smallest normals, and for an s or
// hi that is no finite number) the step goes in ext. The check works on zeros in place of an s
// that is no finite number, so that it raises no flag of its own.

constexpr uint64_t kExponentBits = 0x7ff0000000000000;

// Whether the step from a by hi to s is right; kSquare: t is an ext, hi its rounding.
template <bool kSquare>
inline bool StepHolds(double a, double hi, double s) {
    // 2^e for s in [2^e, 2^(e+1)): half a unit of s is 2^(e-53).
    const uint64_t power_bits = std::bit_cast<uint64_t>(s) & kExponentBits;
    const double power = std::bit_cast<double>(power_bits);
    if (!(std::fabs(s) < std::numeric_limits<double>::infinity())) return false;
    const double back = s - a;
    const double err = (a - (s - back)) + (hi - back);
    const double rest =
        kSquare ? std::bit_cast<double>(std::bit_cast<uint64_t>(hi) & kExponentBits) * 0x1p-49
                : 0.0;
    const bool clear =
        (std::fabs(s) != power) & (std::fabs(err) + rest <= power * (0x1p-53 - 0x1p-63));
    if constexpr (kSquare) {
        return (power >= 0x1p-959) & clear;
    } else {
        // err in 2048ths of a unit, 2^(63-e) built from the exponent field.
        const double y = err * std::bit_cast<double>((uint64_t{2109} << 52) - power_bits);
        return (power >= 0x1p-959) & (clear | ((y + 0x1.8p52) - 0x1.8p52 == y));
    }
}

#if defined(__SSE2__)
// StepHolds on two steps at once, on SSE2 lanes, from the sums before and after each: the mask
// of those that hold, as _mm_movemask_pd reads it.
template <bool kSquare>
inline __m128d StepsHold(const double* sums, const double* hi) {
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(~(int64_t{1} << 63)));
    const __m128d exponent = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<int64_t>(kExponentBits)));
    const __m128d sum = _mm_loadu_pd(sums + 1);
    const __m128d power = _mm_and_pd(sum, exponent);
    const __m128d finite = _mm_cmplt_pd(_mm_and_pd(sum, magnitude),
                                        _mm_set1_pd(std::numeric_limits<double>::infinity()));
    const __m128d a = _mm_and_pd(_mm_loadu_pd(sums), finite);
    const __m128d s = _mm_and_pd(sum, finite);
    const __m128d h = _mm_and_pd(_mm_loadu_pd(hi), finite);
    const __m128d back = _mm_sub_pd(s, a);
    const __m128d err = _mm_add_pd(_mm_sub_pd(a, _mm_sub_pd(s, back)), _mm_sub_pd(h, back));
    __m128d off = _mm_and_pd(err, magnitude);
    if constexpr (kSquare)
        off = _mm_add_pd(off, _mm_mul_pd(_mm_and_pd(h, exponent), _mm_set1_pd(0x1p-49)));
    const __m128d clear =
        _mm_and_pd(_mm_cmpneq_pd(_mm_and_pd(s, magnitude), power),
                   _mm_cmple_pd(off, _mm_mul_pd(power, _mm_set1_pd(0x1p-53 - 0x1p-63))));
    const __m128d normal = _mm_and_pd(finite, _mm_cmpge_pd(power, _mm_set1_pd(0x1p-959)));
    if constexpr (kSquare) {
        return _mm_and_pd(normal, clear);
    } else {
        const __m128d y =
            _mm_mul_pd(err, _mm_castsi128_pd(_mm_sub_epi64(
                                _mm_set1_epi64x(static_cast<int64_t>(uint64_t{2109} << 52)),
                                _mm_castpd_si128(power))));
        const __m128d magic = _mm_set1_pd(0x1.8p52);
        const __m128d whole = _mm_cmpeq_pd(_mm_sub_pd(_mm_add_pd(y, magic), magic), y);
        return _mm_and_pd(normal, _mm_or_pd(clear, whole));
    }
}
#endif

#if defined(__SSE2__)
constexpr size_t kBlock = 64;

// One whole block of the chain below: the sums of the next block from cur[kBlock] into next[],
// and the checks of the steps of this one (sums cur[], terms hi[at ..]), those on the lanes
// filling the latency of these. True where every step of this block holds.
template <bool kSquare>
inline bool ChainAndCheck(const double* cur, double* next, const double* hi, size_t at) {
    const size_t after = at + kBlock;
    __m128d all = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    __m128d sum = _mm_set_sd(cur[kBlock]);
    next[0] = cur[kBlock];
    for (size_t j = 0; j < kBlock; j += 2) {
        sum = _mm_add_sd(sum, _mm_load_sd(hi + after + j));
        _mm_store_sd(next + j + 1, sum);
        sum = _mm_add_sd(sum, _mm_load_sd(hi + after + j + 1));
        _mm_store_sd(next + j + 2, sum);
        all = _mm_and_pd(all, StepsHold<kSquare>(cur + j, hi + at + j));
    }
    return _mm_movemask_pd(all) == 3;
}
#endif

#if defined(KV_MOMENTS_AVX2)
// StepsHold on four steps at once, on AVX lanes: the same operations, comparisons of the same
// predicates (the signalling ones where SSE2's are), and so the same answers and flags.
template <bool kSquare>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d StepsHold4(const double* sums,
                                                                      const double* hi) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(~(int64_t{1} << 63)));
    const __m256d exponent =
        _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<int64_t>(kExponentBits)));
    const __m256d sum = _mm256_loadu_pd(sums + 1);
    const __m256d power = _mm256_and_pd(sum, exponent);
    const __m256d finite =
        _mm256_cmp_pd(_mm256_and_pd(sum, magnitude),
                      _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OS);
    const __m256d a = _mm256_and_pd(_mm256_loadu_pd(sums), finite);
    const __m256d s = _mm256_and_pd(sum, finite);
    const __m256d h = _mm256_and_pd(_mm256_loadu_pd(hi), finite);
    const __m256d back = _mm256_sub_pd(s, a);
    const __m256d err =
        _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, back)), _mm256_sub_pd(h, back));
    __m256d off = _mm256_and_pd(err, magnitude);
    if constexpr (kSquare)
        off =
            _mm256_add_pd(off, _mm256_mul_pd(_mm256_and_pd(h, exponent), _mm256_set1_pd(0x1p-49)));
    const __m256d clear = _mm256_and_pd(
        _mm256_cmp_pd(_mm256_and_pd(s, magnitude), power, _CMP_NEQ_UQ),
        _mm256_cmp_pd(off, _mm256_mul_pd(power, _mm256_set1_pd(0x1p-53 - 0x1p-63)), _CMP_LE_OS));
    const __m256d normal =
        _mm256_and_pd(finite, _mm256_cmp_pd(power, _mm256_set1_pd(0x1p-959), _CMP_GE_OS));
    if constexpr (kSquare) {
        return _mm256_and_pd(normal, clear);
    } else {
        const __m256d y =
            _mm256_mul_pd(err, _mm256_castsi256_pd(_mm256_sub_epi64(
                                   _mm256_set1_epi64x(static_cast<int64_t>(uint64_t{2109} << 52)),
                                   _mm256_castpd_si256(power))));
        const __m256d magic = _mm256_set1_pd(0x1.8p52);
        const __m256d whole =
            _mm256_cmp_pd(_mm256_sub_pd(_mm256_add_pd(y, magic), magic), y, _CMP_EQ_OQ);
        return _mm256_and_pd(normal, _mm256_or_pd(clear, whole));
    }
}

// ChainAndCheck with the checks four to a lane group: half the operations, so that the block
// goes at the pace of its chain of additions.
template <bool kSquare>
[[gnu::target("avx2"), gnu::noinline]] bool ChainAndCheckAvx2(const double* cur, double* next,
                                                              const double* hi, size_t at) {
    const size_t after = at + kBlock;
    __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m128d sum = _mm_set_sd(cur[kBlock]);
    next[0] = cur[kBlock];
    for (size_t j = 0; j < kBlock; j += 4) {
        for (size_t i = 0; i < 4; ++i) {
            sum = _mm_add_sd(sum, _mm_load_sd(hi + after + j + i));
            _mm_store_sd(next + j + i + 1, sum);
        }
        all = _mm256_and_pd(all, StepsHold4<kSquare>(cur + j, hi + at + j));
    }
    return _mm256_movemask_pd(all) == 15;
}
#endif

// total = total + t_i for i in [0, n), each step as above, hi[i] being t_i rounded to double and
// step(a, i) taking step i in ext. The steps' double additions are the one chain of dependent
// operations. On SSE2 they run a block ahead of their checks, which go on vector lanes in the
// same loop, so that the checks of one block fill the latency of the next block's chain. A block
// stands up to its first failing step; that step goes in ext and the chain starts again after it.
template <bool kSquare, class StepAt>
double ChainSum(double total, const double* hi, size_t n, StepAt step) {
#if defined(__SSE2__)
#if defined(KV_MOMENTS_AVX2)
    static const bool avx2 = fast::HasAvx2();
#endif
    double buffers[2][kBlock + 1];
    double* cur = buffers[0];
    double* next = buffers[1];
    const auto chain = [hi](double* sums, double start, size_t at, size_t m) {
        sums[0] = start;
        for (size_t j = 0; j < m; ++j) sums[j + 1] = sums[j] + hi[at + j];
    };
    const auto check = [hi](const double* sums, size_t at, size_t m) {
        __m128d ok = _mm_castsi128_pd(_mm_set1_epi64x(-1));
        size_t j = 0;
        for (; j + 2 <= m; j += 2) ok = _mm_and_pd(ok, StepsHold<kSquare>(sums + j, hi + at + j));
        bool all = _mm_movemask_pd(ok) == 3;
        for (; j < m; ++j) all &= StepHolds<kSquare>(sums[j], hi[at + j], sums[j + 1]);
        return all;
    };
    size_t at = 0;
    size_t m = std::min(kBlock, n);
    chain(cur, total, at, m);
    while (m > 0) {
        const size_t after = at + m;
        const size_t m_next = std::min(kBlock, n - after);
        bool ok;
        if (m == kBlock && m_next == kBlock) {
#if defined(KV_MOMENTS_AVX2)
            ok = avx2 ? ChainAndCheckAvx2<kSquare>(cur, next, hi, at)
                      : ChainAndCheck<kSquare>(cur, next, hi, at);
#else
            ok = ChainAndCheck<kSquare>(cur, next, hi, at);
#endif
        } else {
            ok = check(cur, at, m);
            if (ok) chain(next, cur[m], after, m_next);
        }
        if (ok) [[likely]] {
            total = cur[m];
            std::swap(cur, next);
            at = after;
            m = m_next;
            continue;
        }
        // The first failing step goes in ext (the scalar and the lane checks agree; were none
        // to fail here, the block would stand).
        size_t j = 0;
        while (j < m && StepHolds<kSquare>(cur[j], hi[at + j], cur[j + 1])) ++j;
        total = j < m ? step(cur[j], at + j) : cur[m];
        at += std::min(j + 1, m);
        m = std::min(kBlock, n - at);
        chain(cur, total, at, m);
    }
    return total;
#else
    for (size_t i = 0; i < n; ++i) {
        const double s = total + hi[i];
        if (StepHolds<kSquare>(total, hi[i], s)) [[likely]]
            total = s;
        else
            total = step(total, i);
    }
    return total;
#endif
}

[[gnu::noinline]] double SumStep(double a, double v) { return store(ext{a} + v); }

[[gnu::noinline]] double SquareStep(double a, double v, double mean) {
    const ext d = ext{v} - mean;
    return store(ext{a} + d * d);
}

// (x − mean)² in double arithmetic, as the checks take it: where the difference is zero or at
// least 2^-450 and below 2^511 (its bits compared as integers, so that no comparison raises a
// flag), otherwise infinity. A difference that overflows is infinite, and its step in ext
// overflows too.
inline double SquareInDoubles(double x, double mean) {
    const double d = x - mean;
    const uint64_t bits = std::bit_cast<uint64_t>(d) & ~(uint64_t{1} << 63);
    const bool fits = bits == 0 || (bits >= std::bit_cast<uint64_t>(0x1p-450) &&
                                    bits < std::bit_cast<uint64_t>(0x1p511));
    return fits ? d * d : std::numeric_limits<double>::infinity();
}

// SquareInDoubles of v[i] for i < n, into hi; on SSE2 two at a time, the bounds compared on the
// high words of the differences (the bounds' low words are zero).
void SquaresInDoubles(const double* v, size_t n, double mean, double* hi) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128d m = _mm_set1_pd(mean);
    const __m128i magnitude = _mm_set1_epi64x(~(int64_t{1} << 63));
    const auto high = [](double b) {
        return _mm_set1_epi32(static_cast<int32_t>(std::bit_cast<uint64_t>(b) >> 32));
    };
    const __m128i least = high(0x1p-450);
    const __m128i most = high(0x1p511);
    const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
    for (; i + 2 <= n; i += 2) {
        const __m128d d = _mm_sub_pd(_mm_loadu_pd(v + i), m);
        const __m128i words = _mm_shuffle_epi32(_mm_and_si128(_mm_castpd_si128(d), magnitude),
                                                _MM_SHUFFLE(3, 3, 1, 1));
        const __m128i in_range =
            _mm_andnot_si128(_mm_cmpgt_epi32(least, words), _mm_cmpgt_epi32(most, words));
        const __m128d fits =
            _mm_or_pd(_mm_castsi128_pd(in_range), _mm_cmpeq_pd(d, _mm_setzero_pd()));
        // Squared only where they fit, so that no other raises a flag.
        const __m128d kept = _mm_and_pd(fits, d);
        _mm_storeu_pd(
            hi + i, _mm_or_pd(_mm_and_pd(fits, _mm_mul_pd(kept, kept)), _mm_andnot_pd(fits, inf)));
    }
#endif
    for (; i < n; ++i) hi[i] = SquareInDoubles(v[i], mean);
}

// The squares are formed a block at a time, ahead of the chain that adds them.
constexpr size_t kSquareBlock = 2048;

}  // namespace

double RunningSum(std::span<const double> x, double from) {
    return ChainSum<false>(from, x.data(), x.size(),
                           [x](double a, size_t i) { return SumStep(a, x[i]); });
}

double SumOfSquaredDeviations(std::span<const double> x, double mean) {
    double hi[kSquareBlock];
    double q = 0.0;
    for (size_t begin = 0; begin < x.size(); begin += kSquareBlock) {
        const double* v = x.data() + begin;
        const size_t n = std::min(kSquareBlock, x.size() - begin);
        SquaresInDoubles(v, n, mean, hi);
        q = ChainSum<true>(q, hi, n,
                           [v, mean](double a, size_t i) { return SquareStep(a, v[i], mean); });
    }
    return q;
}

SquaresAside::SquaresAside(std::span<const double> x, double mean) : x_(x), mean_(mean) {
#if defined(__linux__)
    // Samples from this size on have their squares added on a thread of their own, whose stack
    // holds a few blocks of squares.
    constexpr size_t kSquaresAside = size_t{1} << 16;
    constexpr size_t kAsideStack = size_t{256} << 10;
    if (x.size() < kSquaresAside || AvailableCores() < 2) return;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    started_ = pthread_attr_setstacksize(&attr, kAsideStack) == 0 &&
               pthread_create(&thread_, &attr, &SquaresAside::Run, this) == 0;
    pthread_attr_destroy(&attr);
#endif
}

void* SquaresAside::Run(void* self) {
    auto& s = *static_cast<SquaresAside*>(self);
    ClearFaults();
    s.q_ = SumOfSquaredDeviations(s.x_, s.mean_);
    s.flagged_ = PendingFault() != 0;
    return nullptr;
}

double SquaresAside::Get() {
    if (started_) {
        pthread_join(thread_, nullptr);
        started_ = false;
        if (!flagged_) return q_;
    }
    return SumOfSquaredDeviations(x_, mean_);
}

SquaresAside::~SquaresAside() {
    if (started_) pthread_join(thread_, nullptr);
}

double RunningSumReference(std::span<const double> x) {
    double s = 0.0;
    for (const double v : x) s = store(ext{s} + v);
    return s;
}

double SumOfSquaredDeviationsReference(std::span<const double> x, double mean) {
    double q = 0.0;
    for (const double v : x) {
        const ext d = ext{v} - mean;
        q = store(ext{q} + d * d);
    }
    return q;
}

const VariateValues& AddValueLines(FormState& f, const char* name, VariateValues&& x,
                                   size_t count) {
    VariateValues& column = f.Samples.emplace_back(SampleColumn{name, {}}).values;
    x.resize(count);
    if (f.report_unread) {
        column = std::move(x);
        return column;
    }
    f.AddFloatLines(std::span<const double>(x.data(), count));
    column = std::move(x);
    return column;
}

}  // namespace kv
