// Canvas operations with arbitrary coordinates and texts: no crash, no colour from nowhere.
#include <cstdlib>
#include <cstring>
#include <string>

#include "panes/canvas.h"

namespace {
struct Reader {
    const uint8_t* p;
    size_t n;
    template <class T>
    T Take() {
        T v{};
        const size_t k = std::min(n, sizeof v);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};
constexpr kv::TColor kPalette[] = {kv::clBlack, kv::clLime, kv::clRed, kv::clBlue, kv::clWhite};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A small picture keeps each run cheap; the edges behave as on the real one.
    kv::Bitmap picture(53, 31);
    kv::TCanvas c(picture);
    bool used[5] = {false, false, false, false, true};  // indexes into kPalette; white at start
    used[0] = true;                                     // text is black
    auto use = [&](kv::TColor c) {
        for (int i = 0; i < 5; ++i)
            if (kPalette[i] == c) used[i] = true;
    };
    Reader r{data, size};
    for (int op = 0; op < 16 && r.n > 0; ++op) {
        const uint8_t kind = r.Take<uint8_t>();
        const int32_t x = r.Take<int32_t>(), y = r.Take<int32_t>();
        switch (kind % 7) {
            case 0: c.MoveTo(x, y); break;
            case 1: c.LineTo(x, y); break;
            case 2: {
                const uint8_t len = r.Take<uint8_t>() % 24;
                std::string text(reinterpret_cast<const char*>(r.p), std::min<size_t>(len, r.n));
                r.p += text.size();
                r.n -= text.size();
                c.TextOut(x, y, text);
                break;
            }
            case 3: c.Ellipse(x, y, r.Take<int32_t>(), r.Take<int32_t>()); break;
            case 4: c.FloodFill(x, y, kPalette[r.Take<uint8_t>() % 5]); break;
            case 5:
                c.PenColor = kPalette[static_cast<uint32_t>(x) % 5];
                use(c.PenColor);
                break;
            case 6:
                c.BrushColor = kPalette[static_cast<uint32_t>(y) % 5];
                use(c.BrushColor);
                break;
        }
    }
    if (r.n % 3 == 0) kv::ClearPicture(c);
    for (int yy = 0; yy < picture.Height(); ++yy) {
        const kv::TColor* row = picture.Scanline(yy);
        for (int xx = 0; xx < picture.Width(); ++xx) {
            bool ok = false;
            for (int i = 0; i < 5; ++i) ok |= used[i] && row[xx] == kPalette[i];
            if (!ok) std::abort();
        }
    }
    return 0;
}
