#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/imagefile.h"

namespace kv {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint16_t kBitsPerPixel = 24;
constexpr uint32_t kCompressionRgb = 0;  // BI_RGB: uncompressed

// Little-endian writes at the end of the buffer.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }

private:
    std::vector<uint8_t>& out_;
};

}  // namespace

// The file: file header, BITMAPINFOHEADER with a positive height (rows stored bottom-up), then
// each row as B, G, R bytes padded with zeros to a multiple of 4 bytes. No colour table: 24-bit
// pixels carry their colours.
std::vector<uint8_t> EncodeBmp(const Bitmap& bitmap) {
    const auto width = static_cast<uint32_t>(bitmap.Width());
    const auto height = static_cast<uint32_t>(bitmap.Height());
    const uint32_t row_bytes = (width * 3 + 3) & ~uint32_t{3};
    const uint32_t image_size = row_bytes * height;
    const uint32_t data_offset = kFileHeaderSize + kInfoHeaderSize;
    const uint32_t file_size = data_offset + image_size;

    std::vector<uint8_t> out;
    out.reserve(file_size);
    Writer w(out);

    w.U8('B');
    w.U8('M');
    w.U32(file_size);
    w.U16(0);  // reserved
    w.U16(0);
    w.U32(data_offset);

    w.U32(kInfoHeaderSize);
    w.I32(static_cast<int32_t>(width));
    w.I32(static_cast<int32_t>(height));
    w.U16(1);  // planes
    w.U16(kBitsPerPixel);
    w.U32(kCompressionRgb);
    w.U32(image_size);
    w.I32(0);  // horizontal and vertical resolution: not given
    w.I32(0);
    w.U32(0);  // colours used: none, no table
    w.U32(0);  // important colours: all

    const uint32_t padding = row_bytes - width * 3;
    for (uint32_t r = height; r-- > 0;) {
        const TColor* line = bitmap.Scanline(static_cast<int>(r));
        for (uint32_t c = 0; c < width; ++c) {
            w.U8(BlueOf(line[c]));
            w.U8(GreenOf(line[c]));
            w.U8(RedOf(line[c]));
        }
        for (uint32_t p = 0; p < padding; ++p) w.U8(0);
    }
    return out;
}

}  // namespace kv
