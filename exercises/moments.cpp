#include "exercises/moments.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace kv {

namespace {

constexpr uint64_t kExponentBits = 0x7ff0000000000000;
constexpr uint64_t kFractionBits = 0x000fffffffffffff;

// Whether s, the double sum a + hi, is also a + hi + lo rounded first to ext and then to double.
// The step's exact value is s + err + lo with err the rounding error of s (recovered exactly).
// When |err + lo| stays clear of half a unit of s by more than the ext rounding can move it,
// and s is no power of two (below which the units halve), both roundings land on s. Otherwise
// (about one step in a thousand where the sum rounds at all, near the smallest normals, and for
// an infinite s, whose fraction is zero like a power of two's) the caller takes the step in ext.
inline bool RoundsToSum(double a, double hi, double lo, double s) {
    const uint64_t bits = std::bit_cast<uint64_t>(s);
    const uint64_t exponent = bits & kExponentBits;
    if ((bits & kFractionBits) == 0 || exponent < (uint64_t{64} << 52)) return false;
    const double back = s - a;
    const double err = (a - (s - back)) + (hi - back);
    const double unit = std::bit_cast<double>(exponent - (uint64_t{52} << 52));
    return std::fabs(err + lo) <= unit * (0.5 - 0x1p-10);
}

// a = a + t_i for i in [0, n), each step formed in ext and stored, where t_i = hi[i] + lo[i]
// exactly (lo absent: 0) and step(a, i) takes step i in ext. The steps' double additions form
// the one chain of dependent operations; the check of each runs beside the next.
template <bool kLo, class StepAt>
double ChainSum(double a, const double* hi, const double* lo, size_t n, StepAt step) {
    for (size_t i = 0; i < n; ++i) {
        const double h = hi[i];
        const double l = kLo ? lo[i] : 0.0;
        const double s = a + h;
        if (RoundsToSum(a, h, l, s)) [[likely]]
            a = s;
        else
            a = step(a, i);
    }
    return a;
}

[[gnu::noinline]] double SumStep(double a, double v) { return store(ext{a} + v); }

[[gnu::noinline]] double SquareStep(double a, double v, double mean) {
    const ext d = ext{v} - mean;
    return store(ext{a} + d * d);
}

// The squares are split a block at a time, ahead of the chain that adds them.
constexpr size_t kSquareBlock = 512;

}  // namespace

double RunningSum(std::span<const double> x) {
    return ChainSum<false>(0.0, x.data(), nullptr, x.size(),
                           [x](double a, size_t i) { return SumStep(a, x[i]); });
}

double SumOfSquaredDeviations(std::span<const double> x, double mean) {
    double hi[kSquareBlock];
    double lo[kSquareBlock];
    double q = 0.0;
    for (size_t begin = 0; begin < x.size(); begin += kSquareBlock) {
        const double* v = x.data() + begin;
        const size_t n = std::min(kSquareBlock, x.size() - begin);
        bool split = true;
        for (size_t i = 0; i < n; ++i) {
            const ext d = ext{v[i]} - mean;
            const ext t = d * d;
            hi[i] = store(t);
            // t − hi is exact in ext and, but for what falls below the smallest subnormal, a
            // double: far less than the margin of the check, whose sums are normal. Near overflow
            // (where an infinite t must not meet t − hi) the block takes the plain loop.
            if (hi[i] < 0x1p990) [[likely]]
                lo[i] = store(t - hi[i]);
            else
                split = false;
        }
        const auto step = [v, mean](double a, size_t i) { return SquareStep(a, v[i], mean); };
        if (split) {
            q = ChainSum<true>(q, hi, lo, n, step);
        } else {
            for (size_t i = 0; i < n; ++i) q = step(q, i);
        }
    }
    return q;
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

const std::vector<double>& AddValueLines(FormState& f, const char* name, std::vector<double>&& x,
                                         size_t count) {
    std::vector<double>& column = f.Samples.emplace_back(SampleColumn{name, {}}).values;
    x.resize(count);
    if (f.report_unread) {
        column = std::move(x);
        return column;
    }
    constexpr size_t kBlock = 1 << 14;
    std::vector<std::string> text(std::min(count, kBlock));
    column.reserve(count);
    for (size_t begin = 0; begin < count; begin += kBlock) {
        f.Poll();
        const size_t size = std::min(kBlock, count - begin);
        ParallelFor(size, 256, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) text[i] = f.FloatText(x[begin + i]);
        });
        for (size_t i = 0; i < size; ++i) f.Memo1.Lines.Add(text[i]);
        column.insert(column.end(), x.begin() + begin, x.begin() + begin + size);
    }
    return column;
}

}  // namespace kv
