#include <png.h>

#include <cstdint>
#include <new>
#include <vector>

#include "files/imagefile.h"

namespace kv {
namespace {

void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");  // no C++ exception may cross libpng's frames
    }
}

void NoFlush(png_structp) {}

}  // namespace

// libpng reports failures by longjmp; the only one writing to memory can meet is running out of
// it, which becomes std::bad_alloc. Nothing with a destructor is created after setjmp.
std::vector<uint8_t> EncodePng(const Bitmap& bitmap) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    std::vector<uint8_t> out;
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::bad_alloc();
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::bad_alloc();
    }
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const TColor* line = bitmap.Scanline(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = RedOf(line[x]);
            row[3 * x + 1] = GreenOf(line[x]);
            row[3 * x + 2] = BlueOf(line[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace kv
