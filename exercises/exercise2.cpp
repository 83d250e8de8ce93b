#include "exercises/exercise2.h"

#include <charconv>
#include <iterator>
#include <string>
#include <vector>

#include "exercises/exercises.h"
#include "variates/variates.h"

namespace kv {

namespace {

constexpr int kIntervals = 10;
constexpr int kBarWidth = 50;  // pixels per interval length
constexpr int kBarStep = 5;    // pixels per sample member

// B in decimal. The bound exceeds the 32-bit range only for k above about 2.07e8; the text is
// the one IntToStr would give.
std::string BoundText(int64_t b) {
    if (b >= INT32_MIN && b <= INT32_MAX) return IntToStr(static_cast<int32_t>(b));
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, b);
    return std::string(buf, r.ptr);
}

}  // namespace

void StartExercise2(FormState& f) {
    f.Memo1.Clear();
    TCanvas& c = f.Canvas();
    ClearPicture(c);
    c.PenColor = clBlack;
    c.BrushColor = clLime;
    const int32_t y0 = f.Image1.Height() - 25;
    c.MoveTo(0, y0);
    c.LineTo(500, y0);
    f.Memo1.Lines.Add("   Задача 2.");
}

// Counts of thousandths and the bound are 64-bit: with k above 207016 the largest draws hold
// more than 2^31 thousandths, and with k near 2^31 the bound itself passes 2^31. Every other
// quantity stays in range for every 32-bit k, so the results are right for all of them.
void GroupAndDraw(FormState& f, const double (&x)[kExercise2Size]) {
    TMemoLines& lines = f.Memo1.Lines;
    TCanvas& c = f.Canvas();
    const int32_t y0 = f.Image1.Height() - 25;

    // A value strictly above B raises it to the value plus one, truncated; a later value equal
    // to B leaves it.
    int64_t bound = 0;
    for (const double v : x)
        if (v > static_cast<ext>(bound)) bound = Trunc64(ext{v} + 1);

    f.Samples.push_back({"x", UninitializedVector<double>(std::begin(x), std::end(x))});
    for (int r = 0; r < kExercise2Size / 10; ++r) {
        std::string row;
        for (int j = 0; j < 10; ++j) row += f.FloatText(x[10 * r + j]) + "; ";
        lines.Add(row);
    }
    lines.Add("N=" + BoundText(bound));

    const double l = store(static_cast<ext>(bound) * 0.1_ext);
    // Relative frequencies after the labels are drawn; whole counts until then.
    double freq[kIntervals] = {};
    std::string counts;
    for (int i = 0; i < kIntervals; ++i) {
        const ext lo = static_cast<ext>(i) * l;  // interval i is [lo, hi)
        const ext hi = static_cast<ext>(i + 1) * l;
        for (const double v : x)
            if (lo <= v && v < hi) freq[i] = store(ext{freq[i]} + 1);
        counts += " " + f.FloatText(freq[i]);
        const int32_t h = Trunc(static_cast<ext>(y0) - kBarStep * ext{freq[i]});
        c.MoveTo(kBarWidth * i, y0);
        c.LineTo(kBarWidth * i, h);
        c.LineTo(kBarWidth * i + kBarWidth, h);
        c.LineTo(kBarWidth * i + kBarWidth, y0);
    }
    for (int i = 0; i < kIntervals; ++i)
        if (freq[i] > 0) c.FloodFill(kBarWidth * i + 1, y0 - 1, clBlack);
    lines.Add(counts);

    c.BrushColor = clWhite;
    for (int i = 0; i < kIntervals; ++i) {
        // The right end of the interval cut toward zero to one decimal.
        c.TextOut(kBarWidth * i + 30, y0 + 5,
                  f.FloatText(CutDecimals64(static_cast<ext>(i + 1) * l, 1)));
        c.TextOut(kBarWidth * i + 15, Trunc(static_cast<ext>(y0) - kBarStep * ext{freq[i]} - 20),
                  f.FloatText(ext{freq[i]} * 0.01_ext));
    }

    // Grouped mean: interval midpoints weighted by relative frequencies.
    double mx = 0.0;
    for (int i = 0; i < kIntervals; ++i) {
        freq[i] = store(ext{freq[i]} * 0.01_ext);
        mx = store(ext{mx} + (static_cast<ext>(i) * l + 0.5_ext * l) * freq[i]);
    }
    const ext rate_shown = 1.0_ext / mx;
    CheckFaults();
    lines.Add("<MX>=" + f.FloatText(mx) + " L=" + f.FloatText(rate_shown) + " l=" + f.FloatText(l));
    const double rate = store(rate_shown);

    // Interval probabilities of the fitted law; the last one is the whole tail beyond 9*l.
    double p[kIntervals];
    std::string probs = "p*[i]=";
    for (int i = 0; i < kIntervals; ++i) {
        if (i < kIntervals - 1) {
            const double a = RtlExp(store(-(ext{rate} * i * l)), *f.math_box);
            const double b = RtlExp(store(-(ext{rate} * (i + 1) * l)), *f.math_box);
            p[i] = store(ext{a} - b);
        } else {
            p[i] = RtlExp(store(-(9 * ext{rate} * l)), *f.math_box);
        }
        // Cut to four decimals with the product stored before it is truncated, which
        // CutDecimals32 does not do.
        const double scaled = store(ext{p[i]} * 10000);
        const int32_t t = Trunc(scaled);
        probs += " " + f.FloatText(store(static_cast<ext>(t) * 0.0001_ext));
    }
    lines.Add(probs);

    double chi2 = 0.0;
    for (int i = 0; i < kIntervals; ++i) {
        const ext d = ext{p[i]} - freq[i];
        const double term = store(d * d / p[i]);
        CheckFaults();
        chi2 = store(ext{chi2} + term);
    }
    chi2 = store(100 * ext{chi2});
    CheckFaults();
    lines.Add("Критерий хи-квадрат=" + f.FloatText(chi2));

    // The fitted density at 50 pixels per interval length across and 500*l pixels per unit of
    // density up.
    c.PenColor = clRed;
    const double g = store(10 * ext{l});
    const double s = store(500 / ext{g});
    CheckFaults();
    for (int32_t px = 0; px < 500; ++px) {
        const double t = store(static_cast<ext>(px) / s);
        CheckFaults();
        const double d = store(ext{rate} * RtlExp(store(-(ext{rate} * t)), *f.math_box));
        CheckFaults();
        const int32_t y = Trunc(static_cast<ext>(y0) - ext{d} * 500 * l);
        if (px == 0) c.MoveTo(0, y);
        c.LineTo(px, y);
    }

    // The scale of the density at the right edge, cut toward zero to three decimals.
    c.PenColor = clBlack;
    for (int32_t v = 50; v <= 250; v += 50) {
        c.MoveTo(495, y0 - v);
        c.LineTo(500, y0 - v);
        const double q = store(static_cast<ext>(v) / (500 * ext{l}));
        CheckFaults();
        c.TextOut(465, y0 - v - 6, f.FloatText(CutDecimals32(q, 3)));
    }
}

void N21Click(FormState& f) {
    f.Reseed();
    StartExercise2(f);
    const int32_t k = f.CSpinEdit1.GetValue();
    const double rate = store(1.0_ext / k);
    CheckFaults();

    double x[kExercise2Size];
    for (double& v : x) {
        const double e = ExponentialVariate(f.Source, rate);
        CheckFaults();
        v = CutDecimals64(e, 3);
    }
    GroupAndDraw(f, x);

    if (f.CheckBox1.Checked) DrawLargeSampleHistogram(f, SampleKind::Exponential);
}

}  // namespace kv
