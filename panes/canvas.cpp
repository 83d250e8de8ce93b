#include "panes/canvas.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "numeric/fpu.h"
#include "panes/font.h"

namespace kv {
namespace {

using i128 = __int128;

// Floor and ceiling of n / d for d > 0.
i128 FloorDiv(i128 n, i128 d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
i128 CeilDiv(i128 n, i128 d) { return -FloorDiv(-n, d); }

// The steps i in [0, count) with 0 <= a0 + sa * i < limit.
std::pair<i128, i128> StepsInside(i128 a0, int sa, i128 limit, i128 count) {
    i128 lo = sa > 0 ? -a0 : a0 - limit + 1;
    i128 hi = sa > 0 ? limit - 1 - a0 : a0;
    return {std::max<i128>(lo, 0), std::min<i128>(hi, count - 1)};
}

// A pixel sink over a row-major axis pair: the major axis is x when `x_major`.
struct Plotter {
    Bitmap& bmp;
    TColor colour;
    bool x_major;
    void operator()(int64_t a, int64_t b) const {
        const int64_t x = x_major ? a : b;
        const int64_t y = x_major ? b : a;
        if (bmp.Contains(x, y)) bmp.Set(static_cast<int>(x), static_cast<int>(y), colour);
    }
};

// Pixel span [l, r] of one ellipse row; empty when l > r.
struct Span {
    int64_t l = 1;
    int64_t r = 0;
    bool Empty() const { return l > r; }
};

// The pixels of the ellipse inscribed in the box [x1, x1 + w) x [y1, y1 + h): those whose centres
// lie inside the ellipse with the box's centre and semi-axes a quarter pixel shorter than half
// the box (so a 3 x 3 box gives a plus, not a square), together with the middle row(s) and
// column(s) of the box, so that the shape touches all four sides however thin it is.
class EllipseRows {
public:
    EllipseRows(int64_t x1, int64_t y1, int64_t w, int64_t h)
        : x1_(x1), y1_(y1), w_(w), h_(h), a_(2 * w - 1), b_(2 * h - 1) {
        exact_ = a_ < (int64_t{1} << 30) && b_ < (int64_t{1} << 30);
    }

    Span Row(int64_t y) const {
        if (y < y1_ || y >= y1_ + h_) return {};
        // Offsets from the centre in half pixels: u for a pixel's column, v for the row.
        const int64_t v = 2 * (y - y1_) + 1 - h_;
        int64_t umax;
        if (v >= -1 && v <= 1) {
            umax = w_ - 1;
        } else {
            // Largest u with 4 u^2 b^2 + 4 v^2 a^2 <= a^2 b^2, of the parity of w - 1.
            umax = HalfWidth(v);
            if (((umax ^ (w_ - 1)) & 1) != 0) --umax;
            const int64_t middle = (w_ - 1) & 1;  // the middle column(s)
            umax = std::max(umax, middle);
        }
        return {x1_ + (w_ - 1 - umax) / 2, x1_ + (w_ - 1 + umax) / 2};
    }

private:
    int64_t HalfWidth(int64_t v) const {
        const ext a = static_cast<ext>(a_);
        const ext b = static_cast<ext>(b_);
        const ext vv = static_cast<ext>(v);
        const ext q = b * b - 4 * vv * vv;
        if (q <= 0) return -1;
        auto u = static_cast<int64_t>(a * Sqrt(q) / (2 * b));
        if (exact_) {
            const i128 rhs = static_cast<i128>(a_) * a_ *
                             (static_cast<i128>(b_) * b_ - 4 * static_cast<i128>(v) * v);
            const i128 k = 4 * static_cast<i128>(b_) * b_;
            while (u >= 0 && k * u * u > rhs) --u;
            while (k * (u + 1) * (u + 1) <= rhs) ++u;
        }
        return u;
    }

    int64_t x1_, y1_, w_, h_;
    int64_t a_, b_;  // the semi-axes in quarter pixels, times two: 2w - 1 and 2h - 1
    bool exact_;
};

void FillSpan(Bitmap& bmp, int64_t y, int64_t l, int64_t r, TColor c) {
    l = std::max<int64_t>(l, 0);
    r = std::min<int64_t>(r, bmp.Width() - 1);
    if (l > r) return;
    TColor* line = bmp.Scanline(static_cast<int>(y));
    std::fill(line + l, line + r + 1, c);
}

}  // namespace

void TCanvas::MoveTo(int32_t x, int32_t y) {
    pen_x_ = x;
    pen_y_ = y;
}

// Bresenham from the pen position: along the major axis (x when |dx| >= |dy|) step i in
// [0, da) is the pixel (a0 + sa i, b0 + sb k_i) with k_i = floor((2 i db + da - 1) / (2 da)),
// the error term after the step being 2 db (i + 1) - da - 2 da k_i. The closed form lets the
// loop start at the first step inside the bitmap and stop after the last one.
void TCanvas::LineTo(int32_t x, int32_t y) {
    const int64_t x0 = pen_x_, y0 = pen_y_;
    pen_x_ = x;
    pen_y_ = y;
    const int64_t dx = std::abs(x - x0), dy = std::abs(y - y0);
    const int sx = x >= x0 ? 1 : -1, sy = y >= y0 ? 1 : -1;
    const bool x_major = dx >= dy;
    const i128 da = x_major ? dx : dy, db = x_major ? dy : dx;
    if (da == 0) return;
    const int64_t a0 = x_major ? x0 : y0, b0 = x_major ? y0 : x0;
    const int sa = x_major ? sx : sy, sb = x_major ? sy : sx;
    const i128 alim = x_major ? bmp_->Width() : bmp_->Height();
    const i128 blim = x_major ? bmp_->Height() : bmp_->Width();

    auto [ilo, ihi] = StepsInside(a0, sa, alim, da);
    // The minor coordinate b0 + sb k lies inside for k in [klo, khi]; k_i is non-decreasing,
    // so these k are the steps [first i with k_i >= klo, last i with k_i <= khi].
    auto [klo, khi] = StepsInside(b0, sb, blim, db + 1);
    if (klo > khi) return;
    if (db > 0) {
        if (klo > 0) ilo = std::max(ilo, CeilDiv(2 * da * klo - da + 1, 2 * db));
        ihi = std::min(ihi, CeilDiv(2 * da * (khi + 1) - da + 1, 2 * db) - 1);
    }
    if (ilo > ihi) return;

    i128 k = FloorDiv(2 * ilo * db + da - 1, 2 * da);
    auto err = static_cast<int64_t>(2 * db * (ilo + 1) - da - 2 * da * k);
    const auto da2 = static_cast<int64_t>(2 * da), db2 = static_cast<int64_t>(2 * db);
    auto a = static_cast<int64_t>(a0 + sa * ilo);
    auto b = static_cast<int64_t>(b0 + sb * k);
    const Plotter plot{*bmp_, PenColor, x_major};
    for (i128 i = ilo; i <= ihi; ++i) {
        plot(a, b);
        if (err > 0) {
            b += sb;
            err -= da2;
        }
        err += db2;
        a += sa;
    }
}

int TCanvas::TextWidth(std::string_view text) { return font::TextWidth(text); }

void TCanvas::TextOut(int32_t x, int32_t y, std::string_view text) {
    const int width = TextWidth(text);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + kTextHeight, bmp_->Height());
    for (int64_t row = top; row < bottom; ++row)
        FillSpan(*bmp_, row, x, int64_t{x} + width - 1, BrushColor);
    font::DrawGlyphs(*bmp_, x, y, text, clBlack);
    if (top < bottom &&
        std::max<int64_t>(x, 0) < std::min<int64_t>(int64_t{x} + width, bmp_->Width()))
        texts_.emplace_back(text);
    // The pen wraps like the 32-bit coordinate it is.
    pen_x_ = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(width));
    pen_y_ = y;
}

void TCanvas::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const int64_t w = int64_t{x2} - x1, h = int64_t{y2} - y1;
    if (w == 0 || h == 0) return;
    const EllipseRows rows(x1, y1, w, h);
    const int64_t top = std::max<int64_t>(y1, 0);
    const int64_t bottom = std::min<int64_t>(y2, bmp_->Height());
    for (int64_t y = top; y < bottom; ++y) {
        const Span s = rows.Row(y);
        if (s.Empty()) continue;
        // A pixel of the shape is outline when a 4-neighbour is outside it. The rows are
        // nested around the centre, so the inside of row y is its span less its end pixels,
        // cut to the spans of the rows above and below.
        const Span up = rows.Row(y - 1), down = rows.Row(y + 1);
        const int64_t il = std::max({s.l + 1, up.l, down.l});
        const int64_t ir = std::min({s.r - 1, up.r, down.r});
        if (up.Empty() || down.Empty() || il > ir) {
            FillSpan(*bmp_, y, s.l, s.r, PenColor);
            continue;
        }
        FillSpan(*bmp_, y, s.l, il - 1, PenColor);
        FillSpan(*bmp_, y, il, ir, BrushColor);
        FillSpan(*bmp_, y, ir + 1, s.r, PenColor);
    }
}

// Scanline border fill: each popped seed grows into its whole run of fillable pixels, and the
// rows above and below get one seed per fillable run under it. `done` marks painted pixels, so
// the fill ends whatever the brush colour is.
void TCanvas::FloodFill(int32_t x, int32_t y, TColor border) {
    Bitmap& bmp = *bmp_;
    if (!bmp.Contains(x, y) || bmp.At(x, y) == border) return;
    const int w = bmp.Width(), h = bmp.Height();
    // Without a pixel of the border colour every pixel is reached (the clearing of a picture),
    // which wipes out every text drawn.
    TColor* const all = bmp.Scanline(0);
    const size_t pixels = static_cast<size_t>(w) * h;
    if (std::find(all, all + pixels, border) == all + pixels) {
        std::fill(all, all + pixels, BrushColor);
        texts_.clear();
        return;
    }
    std::vector<uint8_t> done(static_cast<size_t>(w) * h, 0);
    const auto fillable = [&](int px, int py) {
        return !done[static_cast<size_t>(py) * w + px] && bmp.At(px, py) != border;
    };
    std::vector<std::pair<int, int>> seeds{{x, y}};
    while (!seeds.empty()) {
        auto [sx, sy] = seeds.back();
        seeds.pop_back();
        if (!fillable(sx, sy)) continue;
        int l = sx, r = sx;
        while (l > 0 && fillable(l - 1, sy)) --l;
        while (r < w - 1 && fillable(r + 1, sy)) ++r;
        TColor* line = bmp.Scanline(sy);
        for (int px = l; px <= r; ++px) {
            line[px] = BrushColor;
            done[static_cast<size_t>(sy) * w + px] = 1;
        }
        for (int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= h) continue;
            for (int px = l; px <= r; ++px) {
                if (!fillable(px, ny)) continue;
                seeds.emplace_back(px, ny);
                while (px <= r && fillable(px, ny)) ++px;
            }
        }
    }
}

void ClearPicture(TCanvas& canvas) { canvas.FloodFill(0, 0, clYellow); }

}  // namespace kv
