#pragma once
// The canvas of the plot pane: pen and brush colours, pen position and the drawing operations.
// Coordinates are the 32-bit integers that truncation produced; everything clips at the
// bitmap's edges, and clipping costs no more than the visible pixels.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "panes/bitmap.h"

namespace kv {

class TCanvas {
public:
    explicit TCanvas(Bitmap& bitmap) : bmp_(&bitmap) {}

    TColor PenColor = clBlack;
    TColor BrushColor = clWhite;

    int32_t PenX() const { return pen_x_; }
    int32_t PenY() const { return pen_y_; }

    void MoveTo(int32_t x, int32_t y);
    // A one-pixel line from the pen position to (x, y), the end pixel left out.
    void LineTo(int32_t x, int32_t y);
    // UTF-8 text, its 13-pixel-high cell painted in the brush colour first, glyphs in black;
    // the pen moves to (x + width, y).
    void TextOut(int32_t x, int32_t y, std::string_view text);
    // The texts TextOut drew with a cell inside the bitmap, in drawing order, since the last
    // fill that painted every pixel (ClearPicture) wiped them out. Kept for describing the
    // picture in words; recording them changes no pixel.
    const std::vector<std::string>& Texts() const { return texts_; }
    // Width in pixels of the text's cell.
    static int TextWidth(std::string_view text);
    static constexpr int kTextHeight = 13;
    // The ellipse inscribed in the rectangle, outlined in the pen colour, filled with the brush.
    void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // Border fill from (x, y): every pixel reachable through pixels not of `border` takes the
    // brush colour (4-connected).
    void FloodFill(int32_t x, int32_t y, TColor border);

    Bitmap& Target() { return *bmp_; }
    const Bitmap& Target() const { return *bmp_; }

private:
    Bitmap* bmp_;
    int32_t pen_x_ = 0;
    int32_t pen_y_ = 0;
    std::vector<std::string> texts_;
};

// The border fill from (0, 0) with border clYellow: the whole picture in the brush colour.
void ClearPicture(TCanvas& canvas);

// The plot pane: a 500 x 300 bitmap and its canvas.
struct TImage {
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 300;
    TImage() : Picture(kWidth, kHeight), Canvas(Picture) {}
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;
    int Height() const { return kHeight; }
    int Width() const { return kWidth; }

    Bitmap Picture;
    TCanvas Canvas;
};

}  // namespace kv
