#include "panes/font.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/tempdir.h"

#ifdef KV_HAVE_FREETYPE
#include "tools/glyphgen/render.h"
#endif

namespace kv {
namespace {

using test::TempDir;

#ifdef KV_HAVE_FREETYPE
// The facts the generator wrote beside the table.
namespace table {
#include "panes/glyphs.inc"
}

glyphgen::Rendered Built(char32_t cp) {
    const font::Glyph g = font::GlyphOf(cp);
    glyphgen::Rendered r{g.advance, g.left, g.top, g.w, g.h, {}};
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) r.ink.push_back(g.Ink(x, y));
    return r;
}

std::string Picture(const glyphgen::Rendered& g) {
    std::string s = "advance " + std::to_string(g.advance) + ", at (" + std::to_string(g.left) +
                    ", " + std::to_string(g.top) + ")\n";
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) s += g.ink[static_cast<size_t>(y) * g.w + x] ? '#' : '.';
        s += '\n';
    }
    return s;
}
#endif

// Every code point, the notdef glyph of those the face lacks included, draws as FreeType
// renders it from the font file the table was made from.
TEST(BuiltInGlyphs, AreWhatFreeTypeRendersFromTheFontFile) {
#ifndef KV_HAVE_FREETYPE
    GTEST_SKIP() << "built without FreeType (libfreetype-dev)";
#else
#ifndef KV_GLYPH_FONT
    GTEST_SKIP() << "DejaVuSans.ttf was not found when the test was configured (fonts-dejavu-core)";
#else
    if (access(KV_GLYPH_FONT, R_OK) != 0) GTEST_SKIP() << KV_GLYPH_FONT << " cannot be read";
    glyphgen::Typeface face;
    ASSERT_EQ(face.Open(KV_GLYPH_FONT), "");
    std::ifstream file(KV_GLYPH_FONT, std::ios::binary | std::ios::ate);
    if (static_cast<uint32_t>(file.tellg()) != table::kSourceSize ||
        face.Revision() != table::kSourceRevision)
        GTEST_SKIP() << KV_GLYPH_FONT << " is not the file the table was made from";
    EXPECT_EQ(font::BaselineRow(), face.Baseline());
    std::unordered_map<unsigned, glyphgen::Rendered> rendered;
    int wrong = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF && wrong < 5; ++cp) {
        const unsigned gi = face.GlyphIndex(cp);
        auto it = rendered.find(gi);
        if (it == rendered.end()) it = rendered.emplace(gi, face.Render(gi)).first;
        const glyphgen::Rendered built = Built(cp);
        if (built != it->second) {
            ++wrong;
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(cp) << std::dec
                          << " is built in as\n"
                          << Picture(built) << "and FreeType " << FREETYPE_MAJOR << "."
                          << FREETYPE_MINOR << "." << FREETYPE_PATCH << " renders\n"
                          << Picture(it->second);
        }
    }
#endif
#endif
}

// The glyphs as drawn, pinned where FreeType cannot check them: a character the face lacks
// (U+0378, unassigned; U+1F9FF, beyond the first plane) is the notdef box, then a Cyrillic
// letter, a digit, a decimal comma and a digit.
TEST(BuiltInGlyphs, DrawAPinnedText) {
    const std::string text = "\u0378\U0001F9FF\u04361,5";
    const std::vector<std::string> expected = {
        "..........................................", "..........................................",
        "..........................................", ".######.######...........###........####..",
        ".#....#.#....#.............#........#.....", ".#....#.#....###..#..##....#........#.....",
        ".#....#.#....#.##.#.##.....#........####..", ".#....#.#....#..#####......#............#.",
        ".#....#.#....#..#####......#............#.", ".#....#.#....#.#..#..#.....#............#.",
        ".#....#.#....##...#...#..#####..#...####..", ".#....#.#....#..................#.........",
        ".######.######............................",
    };
    ASSERT_EQ(font::TextWidth(text), 42);
    Bitmap b(44, font::kCellHeight + 2, clBlue);
    font::DrawGlyphs(b, 1, 1, text, clBlack);
    std::vector<std::string> drawn;
    for (int y = 0; y < b.Height(); ++y) {
        std::string row;
        for (int x = 0; x < b.Width(); ++x) row += b.At(x, y) == clBlack ? '#' : '.';
        drawn.push_back(row);
    }
    std::vector<std::string> framed = {std::string(44, '.')};
    for (const std::string& row : expected) framed.push_back("." + row + ".");
    framed.push_back(std::string(44, '.'));
    EXPECT_EQ(drawn, framed);
}

// The batch command, run as a shell would with a limit or font setting of the user's.

const char* Cli() { return std::getenv("KV_CLI"); }

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Setting {
    const char* name;
    const char* fonts_conf = nullptr;  // the text of FONTCONFIG_FILE
    bool hide_fonts = false;           // an empty /usr/share/fonts, in a mount namespace
    int limit = -1;                    // a resource limited to `value`
    rlim_t value = 0;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's runtime opens files of its own, which a descriptor limit then refuses.
constexpr bool kSanitized = true;
// Unoptimised and instrumented, the kernels' frames of vector arrays with their red zones are
// several times the size they have in a release build (which runs in 24 KB).
constexpr rlim_t kSmallStack = 128 * 1024;
#else
constexpr bool kSanitized = false;
constexpr rlim_t kSmallStack = 64 * 1024;
#endif

// The exit status of the program run with the setting, or -1 where it cannot be applied here.
int RunWith(const Setting& s, const std::vector<std::string>& args, const TempDir& dir) {
    if (s.fonts_conf) {
        std::ofstream(dir / "fonts.conf") << s.fonts_conf;
    }
    if (kSanitized && s.limit == RLIMIT_NOFILE) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (s.hide_fonts && (unshare(CLONE_NEWNS) != 0 ||
                             mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                             mount("tmpfs", "/usr/share/fonts", "tmpfs", 0, "size=64k") != 0))
            _exit(77);
        if (s.fonts_conf) setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
        if (!freopen((dir / "out").c_str(), "w", stdout) ||
            !freopen((dir / "err").c_str(), "w", stderr))
            _exit(126);
        close_range(3, ~0U, 0);  // as a shell starts it: what the test runner left open goes
        if (s.limit >= 0) {
            const rlimit r{s.value, s.value};
            if (setrlimit(s.limit, &r) != 0) _exit(77);
        }
        std::vector<char*> argv = {const_cast<char*>(Cli())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(Cli(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The pictures of the title page and of exercise 1b's histogram are the same bytes whatever
// fonts the machine has and however fontconfig is set, and no library prints anything.
TEST(BuiltInGlyphs, PicturesDoNotDependOnTheMachinesFonts) {
    if (!Cli()) GTEST_SKIP() << "KV_CLI not set";
    const Setting settings[] = {
        {"the defaults"},
        {"a fonts.conf preferring another sans",
         "<?xml version=\"1.0\"?>\n<fontconfig>\n"
         "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
         "  <match target=\"pattern\"><edit name=\"family\" mode=\"prepend\" binding=\"strong\">\n"
         "    <string>DejaVu Sans Mono</string></edit></match>\n</fontconfig>\n"},
        {"a fonts.conf without fonts", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n"},
        {"no fonts installed", nullptr, true},
        {"a small stack", nullptr, false, RLIMIT_STACK, kSmallStack},
        {"four descriptors", nullptr, false, RLIMIT_NOFILE, 4},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"--quiet", "help"}, {"--seed", "1", "--graph", "--quiet", "1b"}};
    for (const auto& command : commands) {
        std::string first;
        for (const Setting& s : settings) {
            SCOPED_TRACE(std::string(s.name) + ": " + command.back());
            TempDir dir;
            std::vector<std::string> args = command;
            args.insert(args.end() - 1, {"--picture", (dir / "p.bmp").string()});
            const int status = RunWith(s, args, dir);
            if (status == -1) {
                std::cout << "not tried here: " << s.name << "\n";
                continue;
            }
            EXPECT_EQ(status, 0);
            EXPECT_EQ(ReadFile(dir / "err"), "");
            const std::string picture = ReadFile(dir / "p.bmp");
            EXPECT_EQ(picture.size(), 450054u);
            if (first.empty()) first = picture;
            EXPECT_TRUE(picture == first) << "another picture";
        }
    }
}

}  // namespace
}  // namespace kv
