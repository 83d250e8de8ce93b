#include "panes/canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "panes/font.h"

namespace kv {
namespace {

// The textbook integer Bresenham, end pixel left out, on a bitmap shifted by `off`: pixel (x, y)
// of the line lands on (x + off, y + off).
void ReferenceLine(Bitmap& big, int off, int x0, int y0, int x1, int y1, TColor c) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    const auto plot = [&](int x, int y) {
        if (big.Contains(x + off, y + off)) big.Set(x + off, y + off, c);
    };
    int x = x0, y = y0;
    if (dx >= dy) {
        int err = 2 * dy - dx;
        for (int i = 0; i < dx; ++i, x += sx) {
            plot(x, y);
            if (err > 0) {
                y += sy;
                err -= 2 * dx;
            }
            err += 2 * dy;
        }
    } else {
        int err = 2 * dx - dy;
        for (int i = 0; i < dy; ++i, y += sy) {
            plot(x, y);
            if (err > 0) {
                x += sx;
                err -= 2 * dy;
            }
            err += 2 * dx;
        }
    }
}

// The window [off, off + w) x [off, off + h) of the big bitmap.
Bitmap Window(const Bitmap& big, int off, int w, int h) {
    Bitmap out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.Set(x, y, big.At(x + off, y + off));
    return out;
}

std::vector<std::pair<int, int>> PixelsOf(const Bitmap& b, TColor c) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.At(x, y) == c) out.emplace_back(x, y);
    return out;
}

TEST(LineTo, LeavesOutTheEndPixelAndMovesThePen) {
    Bitmap bmp(10, 10);
    TCanvas c(bmp);
    c.PenColor = clRed;
    c.MoveTo(2, 3);
    c.LineTo(6, 3);
    EXPECT_EQ(PixelsOf(bmp, clRed),
              (std::vector<std::pair<int, int>>{{2, 3}, {3, 3}, {4, 3}, {5, 3}}));
    EXPECT_EQ(c.PenX(), 6);
    EXPECT_EQ(c.PenY(), 3);

    c.LineTo(6, 3);  // to the pen position itself
    EXPECT_EQ(PixelsOf(bmp, clRed).size(), 4u);
}

// Every segment between points of a grid around and across the edges of a small bitmap, clipped,
// against the unclipped reference on a bitmap large enough to hold them whole.
TEST(LineTo, ClippedLinesMatchTheUnclippedReference) {
    constexpr int kW = 23, kH = 17, kOff = 40;
    const int xs[] = {-37, -1, 0, 1, 11, 21, 22, 23, 24, 50};
    const int ys[] = {-29, -1, 0, 1, 8, 15, 16, 17, 18, 45};
    int failures = 0;
    for (int x0 : xs)
        for (int y0 : ys)
            for (int x1 : xs)
                for (int y1 : ys) {
                    Bitmap bmp(kW, kH);
                    TCanvas c(bmp);
                    c.MoveTo(x0, y0);
                    c.LineTo(x1, y1);
                    Bitmap big(kW + 2 * kOff, kH + 2 * kOff);
                    ReferenceLine(big, kOff, x0, y0, x1, y1, clBlack);
                    if (bmp != Window(big, kOff, kW, kH) && ++failures <= 5)
                        ADD_FAILURE()
                            << "(" << x0 << "," << y0 << ") -> (" << x1 << "," << y1 << ")";
                }
    EXPECT_EQ(failures, 0);
}

// Lines billions of pixels long cost only their visible steps and hit the same pixels as a short
// line of the same slope and phase.
TEST(LineTo, HugeSpansClipToTheVisiblePixels) {
    struct Case {
        int32_t x0, y0, x1, y1;  // the huge line
        int rx0, ry0, rx1, ry1;  // a reference line through the same visible pixels
    };
    const Case cases[] = {
        {-2000000000, 150, 2000000000, 150, 0, 150, 600, 150},
        {2000000000, 150, -2000000000, 150, 600, 150, -100, 150},
        {-2000000000, -2000000000, 2000000000, 2000000000, 0, 0, 600, 600},
        {-2000000000, -1000000000, 2000000000, 1000000000, 0, 0, 1000, 500},
        {2000000000, 1000000000, -2000000000, -1000000000, 1000, 500, -2, -1},
        {-1000000000, -2000000000, 1000000000, 2000000000, 0, 0, 500, 1000},
        {-2000000000, 2000000000, 2000000000, -2000000000, 0, 0, 600, -600},
    };
    for (const Case& k : cases) {
        Bitmap bmp(TImage::kWidth, TImage::kHeight);
        TCanvas c(bmp);
        c.MoveTo(k.x0, k.y0);
        c.LineTo(k.x1, k.y1);
        constexpr int kOff = 1100;
        Bitmap big(TImage::kWidth + 2 * kOff, TImage::kHeight + 2 * kOff);
        ReferenceLine(big, kOff, k.rx0, k.ry0, k.rx1, k.ry1, clBlack);
        EXPECT_EQ(bmp, Window(big, kOff, TImage::kWidth, TImage::kHeight)) << k.x0 << "," << k.y0;
        EXPECT_EQ(c.PenX(), k.x1);
        EXPECT_EQ(c.PenY(), k.y1);
    }
    Bitmap row(TImage::kWidth, TImage::kHeight);
    TCanvas c(row);
    c.MoveTo(-2000000000, 150);
    c.LineTo(2000000000, 150);
    EXPECT_EQ(PixelsOf(row, clBlack).size(), static_cast<size_t>(TImage::kWidth));
}

TEST(TextOut, ClippedCellKeepsItsBackgroundAndMovesThePen) {
    const std::string text = "Квартеон 2026";
    const int width = TCanvas::TextWidth(text);
    ASSERT_GT(width, 40);
    EXPECT_EQ(TCanvas::TextWidth(""), 0);

    Bitmap bmp(100, 30);
    TCanvas c(bmp);
    c.BrushColor = clLime;
    c.TextOut(-7, 24, text);
    EXPECT_EQ(c.PenX(), -7 + width);
    EXPECT_EQ(c.PenY(), 24);
    int black = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const bool in_cell = x < width - 7 && y >= 24;
            const TColor p = bmp.At(x, y);
            if (!in_cell) {
                ASSERT_EQ(p, clWhite) << x << "," << y;
            } else {
                ASSERT_TRUE(p == clLime || p == clBlack) << x << "," << y;
                black += p == clBlack;
            }
        }
    EXPECT_GT(black, 20);

    Bitmap empty(10, 10);
    TCanvas e(empty);
    e.MoveTo(3, 4);
    e.TextOut(5, 5, "");
    EXPECT_EQ(empty, Bitmap(10, 10));
    EXPECT_EQ(e.PenX(), 5);
}

// The record names a text when its cell shows at least one pixel, whatever part is clipped.
TEST(TextOut, RecordsTheTextsWhoseCellShows) {
    const int w = TCanvas::TextWidth("12");
    const int h = TCanvas::kTextHeight;
    struct Case {
        int32_t x, y;
        bool shown;
    } const cases[] = {
        {0, 0, true},      {90, 20, true}, {-w + 1, 5, true},     {99, 5, true},
        {5, -h + 1, true}, {5, 29, true},  {-w, 5, false},        {100, 5, false},
        {5, -h, false},    {5, 30, false}, {INT32_MIN, 5, false}, {5, INT32_MAX, false},
    };
    for (const Case& c : cases) {
        Bitmap bmp(100, 30);
        TCanvas canvas(bmp);
        canvas.TextOut(c.x, c.y, "12");
        EXPECT_EQ(canvas.Texts(),
                  c.shown ? std::vector<std::string>{"12"} : std::vector<std::string>{})
            << c.x << "," << c.y;
    }
    Bitmap bmp(100, 30);
    TCanvas canvas(bmp);
    canvas.TextOut(40, 10, "");
    EXPECT_TRUE(canvas.Texts().empty());
}

// The texts keep their drawing order until a fill paints every pixel; a fill that stops at a
// border leaves them (their glyphs are of the border colour and stay).
TEST(TextOut, ClearingThePictureForgetsItsTexts) {
    TImage image;
    TCanvas& c = image.Canvas;
    c.TextOut(2, 5, "  N=30000");
    c.TextOut(2, 25, "<X>=0,5");
    c.TextOut(600, 25, "вне рисунка");
    c.TextOut(0, 280, "\xFF");
    EXPECT_EQ(c.Texts(), (std::vector<std::string>{"  N=30000", "<X>=0,5", "\xFF"}));
    c.PenColor = clBlack;
    c.MoveTo(0, 100);
    c.LineTo(500, 100);
    c.BrushColor = clLime;
    c.FloodFill(10, 150, clBlack);
    EXPECT_EQ(c.Texts().size(), 3u);
    c.BrushColor = clWhite;
    ClearPicture(c);
    EXPECT_TRUE(c.Texts().empty());
    c.TextOut(160, 100, "Квартеон");
    EXPECT_EQ(c.Texts(), std::vector<std::string>{"Квартеон"});
}

// A malformed sequence is drawn as one U+FFFD for each of its bytes.
TEST(TextOut, MalformedBytesAreReplacementCharacters) {
    const int replacement = TCanvas::TextWidth("\xEF\xBF\xBD");
    ASSERT_GT(replacement, 0);
    EXPECT_EQ(TCanvas::TextWidth("a\xE2\x82z"), TCanvas::TextWidth("az") + 2 * replacement);
    EXPECT_EQ(TCanvas::TextWidth("\xED\xA0\x80"), 3 * replacement);
}

TEST(TextOut, GlyphsStayInsideTheCellAndDrawTheSameOnAnyThread) {
    const std::string text = "Ёжик gjpqy ÅÉ(|)";
    const int width = TCanvas::TextWidth(text);
    Bitmap here(width + 20, 40, clBlue);
    TCanvas c(here);
    c.TextOut(10, 10, text);
    for (int y = 0; y < here.Height(); ++y)
        for (int x = 0; x < here.Width(); ++x) {
            const bool in_cell =
                x >= 10 && x < 10 + width && y >= 10 && y < 10 + TCanvas::kTextHeight;
            EXPECT_EQ(here.At(x, y) != clBlue, in_cell) << x << "," << y;
        }
    Bitmap there(width + 20, 40, clBlue);
    std::thread([&] {
        TCanvas t(there);
        t.TextOut(10, 10, text);
    }).join();
    EXPECT_EQ(here, there);
}

// A 3 x 3 box gives a plus: the outline in the pen colour around one brush pixel, corners
// untouched.
TEST(Ellipse, ScatterDotIsARoundThreeByThreeDot) {
    Bitmap bmp(10, 10);
    TCanvas c(bmp);
    c.PenColor = clRed;
    c.BrushColor = clLime;
    c.MoveTo(1, 2);
    const int px = 5, py = 5;
    c.Ellipse(px - 2, py - 2, px + 1, py + 1);
    EXPECT_EQ(c.PenX(), 1);
    EXPECT_EQ(c.PenY(), 2);
    Bitmap expected(10, 10);
    for (auto [x, y] : {std::pair{4, 3}, {3, 4}, {5, 4}, {4, 5}}) expected.Set(x, y, clRed);
    expected.Set(4, 4, clLime);
    EXPECT_EQ(bmp, expected);
}

TEST(Ellipse, InscribedClosedAndClipped) {
    Bitmap bmp(40, 30);
    TCanvas c(bmp);
    c.PenColor = clBlack;
    c.BrushColor = clLime;
    c.Ellipse(5, 4, 26, 15);  // pixels [5, 25] x [4, 14]
    int minx = 99, maxx = -1, miny = 99, maxy = -1;
    for (auto [x, y] : PixelsOf(bmp, clBlack)) {
        minx = std::min(minx, x), maxx = std::max(maxx, x);
        miny = std::min(miny, y), maxy = std::max(maxy, y);
        EXPECT_NE(bmp.At(30 - x, y), clWhite) << "symmetric about x = 15";
        EXPECT_NE(bmp.At(x, 18 - y), clWhite) << "symmetric about y = 9";
    }
    EXPECT_EQ(minx, 5);
    EXPECT_EQ(maxx, 25);
    EXPECT_EQ(miny, 4);
    EXPECT_EQ(maxy, 14);
    EXPECT_EQ(bmp.At(15, 9), clLime);
    // The outline is closed: refilling the inside in red reaches no pixel outside it.
    c.BrushColor = clRed;
    c.FloodFill(15, 9, clBlack);
    EXPECT_TRUE(PixelsOf(bmp, clLime).empty());
    EXPECT_EQ(bmp.At(5, 4), clWhite);
    EXPECT_EQ(bmp.At(0, 0), clWhite);

    // Far beyond every edge: the visible part is all inside.
    Bitmap big(TImage::kWidth, TImage::kHeight);
    TCanvas b(big);
    b.BrushColor = clLime;
    b.Ellipse(-2000000000, -2000000000, 2000000000, 2000000000);
    EXPECT_EQ(big, Bitmap(TImage::kWidth, TImage::kHeight, clLime));
    // Reversed corners draw the same; an empty box nothing.
    Bitmap r1(12, 12), r2(12, 12);
    TCanvas c1(r1), c2(r2);
    c1.Ellipse(1, 2, 9, 11);
    c2.Ellipse(9, 11, 1, 2);
    EXPECT_EQ(r1, r2);
    c2.Ellipse(3, 3, 3, 9);
    EXPECT_EQ(r1, r2);
}

// Straightforward 4-connected breadth-first border fill.
void ReferenceFill(Bitmap& b, int x, int y, TColor border, TColor brush) {
    if (!b.Contains(x, y) || b.At(x, y) == border) return;
    std::vector<uint8_t> seen(static_cast<size_t>(b.Width()) * b.Height(), 0);
    std::deque<std::pair<int, int>> q{{x, y}};
    seen[static_cast<size_t>(y) * b.Width() + x] = 1;
    while (!q.empty()) {
        auto [px, py] = q.front();
        q.pop_front();
        b.Set(px, py, brush);
        for (auto [nx, ny] : {std::pair{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}}) {
            if (!b.Contains(nx, ny) || b.At(nx, ny) == border) continue;
            uint8_t& s = seen[static_cast<size_t>(ny) * b.Width() + nx];
            if (!s) {
                s = 1;
                q.emplace_back(nx, ny);
            }
        }
    }
}

// A comb of black walls with gaps, a closed box, and some lime pixels already of the brush colour.
Bitmap Maze() {
    Bitmap b(41, 29);
    TCanvas c(b);
    c.PenColor = clBlack;
    for (int x = 4; x < 40; x += 6) {
        c.MoveTo(x, (x / 6) % 2 ? 0 : 3);
        c.LineTo(x, (x / 6) % 2 ? 25 : 29);
    }
    c.MoveTo(0, 14);
    c.LineTo(30, 14);
    c.MoveTo(10, 18);
    c.LineTo(20, 18);
    c.LineTo(20, 24);
    c.LineTo(10, 24);
    c.LineTo(10, 18);
    c.PenColor = clLime;
    c.MoveTo(1, 1);
    c.LineTo(3, 27);
    return b;
}

TEST(FloodFill, MatchesTheReferenceFill) {
    struct Case {
        int x, y;
        TColor border, brush;
    };
    const Case cases[] = {
        {0, 0, clBlack, clLime},   {39, 28, clBlack, clRed}, {15, 21, clBlack, clRed},
        {2, 20, clBlack, clBlack}, {7, 5, clBlack, clWhite}, {0, 0, clYellow, clRed},
        {4, 10, clBlack, clRed},   {-1, 5, clBlack, clRed},  {41, 5, clBlack, clRed},
        {5, 29, clBlack, clRed},   {2, 2, clLime, clRed},
    };
    for (const Case& k : cases) {
        Bitmap got = Maze();
        TCanvas c(got);
        c.BrushColor = k.brush;
        c.FloodFill(k.x, k.y, k.border);
        Bitmap want = Maze();
        ReferenceFill(want, k.x, k.y, k.border, k.brush);
        EXPECT_EQ(got, want) << k.x << "," << k.y;
    }
    // Seeded on the border colour, or outside: nothing at all.
    Bitmap b = Maze();
    TCanvas c(b);
    c.BrushColor = clRed;
    c.FloodFill(4, 10, clBlack);
    c.FloodFill(-1, 0, clBlack);
    c.FloodFill(0, 2000000000, clBlack);
    EXPECT_EQ(b, Maze());
}

TEST(ClearPicture, PaintsEverythingInTheBrushColour) {
    TImage image;
    TCanvas& c = image.Canvas;
    c.PenColor = clRed;
    c.MoveTo(0, 0);
    c.LineTo(499, 299);
    c.TextOut(100, 100, "Выборочное среднее =0.5");
    c.BrushColor = clLime;
    c.Ellipse(10, 10, 60, 40);
    ClearPicture(c);
    EXPECT_EQ(image.Picture, Bitmap(TImage::kWidth, TImage::kHeight, clLime));
    c.BrushColor = clWhite;
    ClearPicture(c);
    EXPECT_EQ(image.Picture, Bitmap(TImage::kWidth, TImage::kHeight, clWhite));
}

}  // namespace
}  // namespace kv
