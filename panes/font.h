#pragma once
// The canvas font: one sans serif face at 11 pixels, rendered monochrome, in 13-pixel cells.
// The face is found and loaded on first use; every function may be called from any thread.
#include <cstdint>
#include <string_view>

#include "panes/bitmap.h"

namespace kv::font {

inline constexpr int kPixelSize = 11;
inline constexpr int kCellHeight = 13;
// The advance of each character when no face could be loaded.
inline constexpr int kFallbackAdvance = 6;

// Whether a face was found; without one, text has its width and draws no glyphs.
bool Available();

// Why a picture cannot be made without a face, and what to install.
inline constexpr const char* kMissingFont =
    "Не найден шрифт для надписей на рисунке: установите пакет fonts-dejavu-core";

// Sum of the characters' advances in pixels; invalid UTF-8 bytes count as U+FFFD.
int TextWidth(std::string_view utf8);

// Sets the glyph pixels of the text in `colour`, the cell's top-left corner at (x, y); pixels
// outside the cell [x, x + TextWidth) x [y, y + kCellHeight) or the bitmap are left alone.
void DrawGlyphs(Bitmap& bitmap, int64_t x, int64_t y, std::string_view utf8, TColor colour);

}  // namespace kv::font
