#include "exercises/histogram.h"

#include <algorithm>
#include <vector>

#include "exercises/exercises.h"
#include "exercises/moments.h"
#include "variates/variates.h"

namespace kv {

namespace {

// The mean and D are the sums times this constant, carried at extended precision.
constexpr ext kOneThirtyThousandth = 1.0_ext / 30000;

// The row of the axis.
int32_t Base(const FormState& f) { return f.Image1.Height() - 25; }

}  // namespace

LargeSample FinishLargeSample(const double* values, double S, SampleKind kind, bool fast_counting) {
    LargeSample s;
    s.mean = store(ext{S} * kOneThirtyThousandth);
    CheckFaults();
    const double Q = SumOfSquaredDeviations({values, kLargeSampleSize}, s.mean);
    CheckFaults();
    s.D = store(ext{Q} * kOneThirtyThousandth);
    CheckFaults();
    s.scale = kind == SampleKind::Exponential ? store(500.0_ext / s.D)
                                              : store(500.0_ext / (10.0_ext * s.D));
    CheckFaults();
    s.counts = fast_counting ? CountBinsFast(values, kLargeSampleSize, s.scale)
                             : CountBinsReference(values, kLargeSampleSize, s.scale);
    return s;
}

std::array<int32_t, kHistogramBins> CountBinsReference(const double* v, size_t count,
                                                       double scale) {
    std::array<int32_t, kHistogramBins> counts{};
    for (int b = 0; b < kHistogramBins; ++b) {
        const double lo = store(static_cast<ext>(b - 250) / scale);
        const double hi = store(static_cast<ext>(b - 249) / scale);
        for (size_t i = 0; i < count; ++i)
            if (lo <= v[i] && v[i] < hi) ++counts[b];
    }
    return counts;
}

LargeSample FastLargeSample(IntSource& src, SampleKind kind, int32_t k, int32_t n,
                            IProgress* progress, EngineOptions options) {
    VariateLaw law = kind == SampleKind::Normal ? VariateLaw::Normal(k) : VariateLaw::Student(k, n);
    if (kind == SampleKind::Exponential) {
        law = VariateLaw::Exponential(store(1.0_ext / k));
        CheckFaults();
    }
    const uint64_t total = DrawsOfVariates(law, kLargeSampleSize);
    const ComputedVariates r =
        ComputeVariates(src, law, kLargeSampleSize, progress, {0, total}, options);
    const int64_t done = r.fail >= 0 ? r.fail : kLargeSampleSize;
    const double S = RunningSum({r.values.data(), static_cast<size_t>(done)});
    CheckFaults();
    if (r.fail >= 0) RaiseFault(r.fault);
    return FinishLargeSample(r.values.data(), S, kind, true);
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

LargeSample ReferenceLargeSample(FormState& f, SampleKind kind) {
    std::vector<double> values(kLargeSampleSize);
    double S = 0.0;
    for (int i = 0; i < kLargeSampleSize; ++i) {
        if ((i & 63) == 0) {
            f.Poll();
            f.Report(i, kLargeSampleSize);
        }
        double v;
        if (kind == SampleKind::Normal) {
            v = NormalBySum(f.Source, f.CSpinEdit1.GetValue(), f.progress);
        } else if (kind == SampleKind::Student) {
            const int32_t k = f.CSpinEdit1.GetValue();
            v = StudentVariate(f.Source, k, f.CSpinEdit3.GetValue(), f.progress);
        } else {
            const double rate = store(1.0_ext / f.CSpinEdit1.GetValue());
            CheckFaults();
            v = ExponentialVariate(f.Source, rate);
        }
        values[i] = v;
        S = store(ext{S} + v);
        CheckFaults();
    }
    f.Report(kLargeSampleSize, kLargeSampleSize);
    return FinishLargeSample(values.data(), S, kind, false);
}

// The label in tenths, formed from the quotient itself rather than from a value cut to one
// decimal (CutDecimals64 would multiply a stored quotient by 10). L is truncated in 64 bits: a
// wide sample (a large D) puts L beyond the 32-bit range, where keeping the low 32 bits would
// print a wrapped label.
double TickLabel(int t, double scale) {
    const int64_t L = Trunc64(static_cast<ext>(500 * t - 2500) / scale);
    return store(static_cast<ext>(L) * 0.1_ext);
}

void DrawLargeSample(FormState& f, const LargeSample& s) {
    TCanvas& c = f.Canvas();
    const int32_t base = Base(f);
    c.PenColor = clBlack;
    c.MoveTo(0, base);
    c.LineTo(500, base);
    for (int t = 0; t < 10; ++t) {
        const int32_t col = 50 * t;
        c.MoveTo(col, base + 10);
        c.LineTo(col, base);
        c.TextOut(col, base + 10, f.FloatText(TickLabel(t, s.scale)));
    }
    c.PenColor = clLime;
    const bool reduce = f.CheckBox2.Checked;
    for (int b = 0; b < kHistogramBins; ++b) {
        const int32_t h = reduce ? s.counts[b] / 3 : s.counts[b];
        c.MoveTo(b, base - 1);
        c.LineTo(b, base - 1 - h);
    }
    c.TextOut(2, 5, "  N=30000");
    c.TextOut(2, 25, "<X>=" + f.FloatText(s.mean));
    c.TextOut(2, 45, "<D>=" + f.FloatText(s.D));
}

// The bins are counted before the axis is drawn: counting cannot fault, so the order does not
// show.
void DrawLargeSampleHistogramReference(FormState& f, SampleKind kind) {
    ClearPicture(f.Canvas());
    DrawLargeSample(f, ReferenceLargeSample(f, kind));
}

void DrawLargeSampleHistogram(FormState& f, SampleKind kind) {
    ClearPicture(f.Canvas());
    const int32_t k = f.CSpinEdit1.GetValue();
    const int32_t n = kind == SampleKind::Student ? f.CSpinEdit3.GetValue() : 0;
    DrawLargeSample(f, FastLargeSample(f.Source, kind, k, n, f.progress));
}

}  // namespace kv
