#include "panes/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "numeric/utf8.h"

namespace kv::font {
namespace {

constexpr const char* kFamily = "MS Sans Serif";
constexpr const char* kFallbackFamily = "sans-serif";
constexpr const char* kFallbackFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One rendered character: `ink` holds w x h bytes, 1 where the glyph sets the pixel; (left, top)
// place its top-left corner relative to the pen on the baseline (top grows upwards).
struct Glyph {
    int advance = kFallbackAdvance;
    int left = 0;
    int top = 0;
    int w = 0;
    int h = 0;
    std::vector<uint8_t> ink;
};

// The loaded face and its rendered glyphs. FreeType objects are not thread-safe, so every use
// holds the mutex; commands draw one at a time, so it is never contended in practice.
class Face {
public:
    static Face& Instance() {
        static Face face;  // initialised once, thread-safe
        return face;
    }

    bool Loaded() const { return face_ != nullptr; }
    int Baseline() const { return baseline_; }
    std::mutex& Mutex() { return mutex_; }

    // Requires the mutex.
    const Glyph& Get(char32_t cp) {
        auto it = cache_.find(cp);
        if (it != cache_.end()) return it->second;
        return cache_.emplace(cp, Render(cp)).first->second;
    }

private:
    Face() {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        std::string path = QuietMatch();
        if (path.empty() || !Open(path)) Open(kFallbackFile);
    }
    ~Face() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }

    // Match() with stderr pointed at /dev/null: fontconfig prints its own warnings about a
    // broken configuration there, and the batch command's stderr holds only box texts. The batch
    // command loads the face before it starts its progress thread, the only other writer.
    static std::string QuietMatch() {
        const int saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const bool quiet = saved >= 0 && null >= 0 && ::dup2(null, STDERR_FILENO) >= 0;
        if (null >= 0) ::close(null);
        std::string path = Match();
        if (quiet) ::dup2(saved, STDERR_FILENO);
        if (saved >= 0) ::close(saved);
        return path;
    }

    // The file fontconfig picks for the family, falling back to its default sans serif.
    static std::string Match() {
        std::string file;
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (!config) return file;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFamily));
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFallbackFamily));
        FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* name = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch && name)
                file = reinterpret_cast<const char*>(name);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        FcConfigDestroy(config);
        return file;
    }

    bool Open(const std::string& path) {
        if (!library_) return false;
        FT_Face face = nullptr;
        if (FT_New_Face(library_, path.c_str(), 0, &face) != 0) return false;
        if (FT_Set_Pixel_Sizes(face, 0, kPixelSize) != 0) {
            FT_Done_Face(face);
            return false;
        }
        face_ = face;
        int ascender = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
        baseline_ = std::clamp(ascender, 1, kCellHeight - 1);
        return true;
    }

    Glyph Render(char32_t cp) {
        Glyph g;
        if (!face_ || FT_Load_Char(face_, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return g;
        FT_GlyphSlot slot = face_->glyph;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
            FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0)
            return g;
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_MONO) return g;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.w = static_cast<int>(bm.width);
        g.h = static_cast<int>(bm.rows);
        g.ink.assign(static_cast<size_t>(g.w) * g.h, 0);
        for (int r = 0; r < g.h; ++r) {
            const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
            for (int c = 0; c < g.w; ++c)
                g.ink[static_cast<size_t>(r) * g.w + c] = (row[c >> 3] >> (7 - (c & 7))) & 1;
        }
        return g;
    }

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    int baseline_ = kCellHeight - 3;
    std::mutex mutex_;
    std::unordered_map<char32_t, Glyph> cache_;
};

// The next code point at s[i], advancing i; a malformed sequence draws U+FFFD for its first
// byte alone.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    const size_t start = i;
    if (const std::optional<char32_t> cp = DecodeUtf8(s, i)) return *cp;
    i = start + 1;
    return 0xFFFD;
}

// Requires the face's mutex.
int64_t Width(Face& face, std::string_view utf8) {
    int64_t width = 0;
    for (size_t i = 0; i < utf8.size();) width += face.Get(NextCodePoint(utf8, i)).advance;
    return width;
}

}  // namespace

bool Available() { return Face::Instance().Loaded(); }

int TextWidth(std::string_view utf8) {
    Face& face = Face::Instance();
    std::lock_guard lock(face.Mutex());
    return static_cast<int>(std::min<int64_t>(Width(face, utf8), INT32_MAX));
}

void DrawGlyphs(Bitmap& bitmap, int64_t x, int64_t y, std::string_view utf8, TColor colour) {
    Face& face = Face::Instance();
    if (!face.Loaded()) return;
    std::lock_guard lock(face.Mutex());
    const int64_t width = Width(face, utf8);
    // The visible part of the cell.
    const int64_t cx0 = std::max<int64_t>(x, 0);
    const int64_t cx1 = std::min<int64_t>(x + width, bitmap.Width());
    const int64_t cy0 = std::max<int64_t>(y, 0);
    const int64_t cy1 = std::min<int64_t>(y + kCellHeight, bitmap.Height());
    if (cx0 >= cx1 || cy0 >= cy1) return;
    const int64_t baseline = y + face.Baseline();
    int64_t pen = x;
    for (size_t i = 0; i < utf8.size() && pen < cx1;) {
        const Glyph& g = face.Get(NextCodePoint(utf8, i));
        const int64_t gx = pen + g.left;
        const int64_t gy = baseline - g.top;
        pen += g.advance;
        if (gx + g.w <= cx0) continue;
        for (int r = 0; r < g.h; ++r) {
            const int64_t py = gy + r;
            if (py < cy0 || py >= cy1) continue;
            TColor* line = bitmap.Scanline(static_cast<int>(py));
            for (int c = 0; c < g.w; ++c) {
                const int64_t px = gx + c;
                if (px >= cx0 && px < cx1 && g.ink[static_cast<size_t>(r) * g.w + c])
                    line[px] = colour;
            }
        }
    }
}

}  // namespace kv::font
