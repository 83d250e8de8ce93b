#include "exercises/exercise4.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "exercises/exercises.h"
#include "variates/variates.h"

namespace kv {

ResidualGroups GroupResiduals(const double* e, int size, double R) {
    ResidualGroups g;
    for (int l = 0; l < kResidualIntervals; ++l) {
        g.width = store(ext{R} * 2 * 0.2_ext);
        g.left[l] = store(static_cast<ext>(l) * g.width - R);
        const ext right = ext{g.left[l]} + g.width;
        for (int j = 0; j < size; ++j)
            if (e[j] >= g.left[l] && e[j] < right) ++g.count[l];
    }
    return g;
}

void N41Click(FormState& f) {
    f.Reseed();
    TMemoLines& lines = f.Memo1.Lines;
    TCanvas& c = f.Canvas();
    f.Memo1.Clear();
    ClearPicture(c);
    lines.Add("   Задача 4.");
    const int32_t k = f.CSpinEdit1.GetValue();
    const int32_t n = f.CSpinEdit3.GetValue();
    std::array<double, kExercise4Size> x, y, e;
    // The points and their residuals, as far as the report lists them.
    f.Samples.assign({{"x", {}}, {"y", {}}, {"residual", {}}});
    UninitializedVector<double>& x_shown = f.Samples[0].values;
    UninitializedVector<double>& y_shown = f.Samples[1].values;
    UninitializedVector<double>& e_shown = f.Samples[2].values;

    // x: the uniform residue scaled by k, the product j·k formed before the scaling by 1/32000.
    double sx = 0.0, sx2 = 0.0;
    for (double& xi : x) {
        const uint32_t j = f.Source.Next() % 32000u;
        xi = store(static_cast<ext>(j) * k * 3.125e-5_ext);
        sx = store(ext{xi} + sx);
        sx2 = store(ext{xi} * xi + sx2);
        lines.Add(f.FloatText(xi));
        x_shown.push_back(xi);
    }
    lines.Add(" ");

    // y: exponential with mean n + x; a rate that is not positive gives 0 without a draw.
    double sy = 0.0, sxy = 0.0;
    for (int i = 0; i < kExercise4Size; ++i) {
        const double rate = store(1.0_ext / (static_cast<ext>(n) + x[i]));
        CheckFaults();
        y[i] = ExponentialVariate(f.Source, rate);
        CheckFaults();
        sy = store(ext{y[i]} + sy);
        sxy = store(ext{x[i]} * y[i] + sxy);
        CheckFaults();
        lines.Add(f.FloatText(y[i]));
        y_shown.push_back(y[i]);
    }

    const double mx = store(ext{sx} * 0.02_ext);
    const double my = store(ext{sy} * 0.02_ext);
    const double mx2 = store(ext{sx2} * 0.02_ext);
    const double mxy = store(ext{sxy} * 0.02_ext);
    lines.Add(" ");
    lines.Add("<X>=" + f.FloatText(mx));
    lines.Add("<Y>=" + f.FloatText(my));
    lines.Add("<X2>=" + f.FloatText(mx2));
    lines.Add("<XY>=" + f.FloatText(mxy));

    // With k = 0 every x is 0 and the slope is 0/0.
    const double a = store((ext{mxy} - ext{mx} * my) / (ext{mx2} - ext{mx} * mx));
    CheckFaults();
    const double b = store(ext{my} - ext{a} * mx);
    CheckFaults();
    lines.Add("a=" + f.FloatText(a));
    lines.Add("b=" + f.FloatText(b));

    // Scatter plot: 500 pixels span x from 0 to k, 2 pixels per unit of y, base line y0.
    const int32_t y0 = f.Image1.Height() - 20;
    const double s = store(500.0_ext / k);
    CheckFaults();
    c.PenColor = clBlack;
    c.MoveTo(0, y0);
    c.LineTo(500, y0);
    // The tick labels stand on the brush the command started with. Hundredths are counted in
    // 64 bits: for k above about 2.4e7 they pass the 32-bit range.
    for (int32_t X = 0; X < 500; X += 50) {
        c.MoveTo(X, y0);
        c.LineTo(X, y0 + 5);
        const double q = store(static_cast<ext>(X) / s);
        c.TextOut(X, y0 + 5, f.FloatText(CutDecimals64(q, 2)));
    }
    for (int32_t Y = 50; Y < 300; Y += 50) {
        c.MoveTo(495, y0 - Y);
        c.LineTo(500, y0 - Y);
        c.TextOut(480, y0 - Y, f.FloatText(Y / 2));
    }

    c.PenColor = clRed;
    c.BrushColor = clRed;
    for (int i = 0; i < kExercise4Size; ++i) {
        const int64_t px = Trunc(ext{x[i]} * s);
        const int64_t py = Trunc(static_cast<ext>(y0) - 2 * ext{y[i]});
        // Corners near the ends of the 32-bit range wrap, as the truncated coordinates do.
        c.Ellipse(Low32(px - 2), Low32(py - 2), Low32(px + 1), Low32(py + 1));
    }

    c.BrushColor = clWhite;
    c.PenColor = clBlue;
    for (int32_t X = 0; X < 500; ++X) {
        const double t = store(static_cast<ext>(X) / s);
        const double v = store(ext{a} * t + b);
        CheckFaults();
        const int32_t py = Trunc(static_cast<ext>(y0) - 2 * ext{v});
        if (X == 0) c.MoveTo(0, py);
        c.LineTo(X, py);
    }

    lines.Add("");
    lines.Add("Д[i]=");
    double m = 0.0;
    for (int i = 0; i < kExercise4Size; ++i) {
        e[i] = store(ext{y[i]} - (ext{a} * x[i] + b));
        CheckFaults();
        lines.Add(f.FloatText(e[i]));
        e_shown.push_back(e[i]);
        if (std::fabs(e[i]) > m) m = std::fabs(e[i]);
    }
    // Every residual lies at least 0.1 inside [−R, R).
    const double R = store(ext{m} + 0.1_ext);
    CheckFaults();
    lines.Add("Max=" + f.FloatText(R));

    const ResidualGroups g = GroupResiduals(e.data(), kExercise4Size, R);
    for (int l = 0; l < kResidualIntervals; ++l)
        lines.Add(IntToStr(g.count[l]) + "  " + f.FloatText(g.left[l]) + "  " +
                  f.FloatText(ext{g.left[l]} + g.width));

    // Only a complete run hands its residuals on.
    f.ResidualCounts = g.count;
    f.ResidualBound = R;
    f.Button1.Enabled = true;
}

}  // namespace kv
