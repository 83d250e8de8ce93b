/*
 * Holds a picture's pixels in one row-major vector, row y starting at y * width, so drawing code
 * can set single points or fill whole runs through Scanline.
 */
#pragma once
// A picture of TColor pixels (0x00BBGGRR), origin at the top-left, y growing downwards.
#include <cstdint>
#include <vector>

namespace kv {

using TColor = uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clYellow = 0x00FFFF;

inline constexpr uint8_t RedOf(TColor c) { return c & 0xFF; }
inline constexpr uint8_t GreenOf(TColor c) { return (c >> 8) & 0xFF; }
inline constexpr uint8_t BlueOf(TColor c) { return (c >> 16) & 0xFF; }

class Bitmap {
public:
    // Widening before the multiplication keeps the pixel count from overflowing int; neither size
    // may be negative.
    Bitmap(int width, int height, TColor fill = clWhite)
        : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, fill) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Contains(int64_t x, int64_t y) const {
        return x >= 0 && y >= 0 && x < width_ && y < height_;
    }
    // Unchecked: x equal to the width would land on the next row's first pixel, so coordinates
    // must already be inside.
    TColor At(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    void Set(int x, int y, TColor c) { pixels_[static_cast<size_t>(y) * width_ + x] = c; }
    const TColor* Scanline(int y) const { return &pixels_[static_cast<size_t>(y) * width_]; }
    // Rows follow each other without padding, so FloodFill can treat Scanline(0) as the start of
    // the whole picture.
    TColor* Scanline(int y) { return &pixels_[static_cast<size_t>(y) * width_]; }

    bool operator==(const Bitmap&) const = default;

private:
    int width_;
    int height_;
    std::vector<TColor> pixels_;
};

}  // namespace kv
