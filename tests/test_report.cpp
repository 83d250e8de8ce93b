#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "panes/report.h"

namespace {

using kv::TMemoLines;

TEST(TMemoLines, AddedLinesEndInLineBreaks) {
    TMemoLines lines;
    EXPECT_EQ(lines.Count(), 0);
    lines.Add("Выборочное среднее =0.5");
    lines.Add("");
    lines.Add(" ");
    EXPECT_EQ(lines.Text(), "Выборочное среднее =0.5\r\n\r\n \r\n");
    EXPECT_EQ(lines.Count(), 3);
    lines.Clear();
    EXPECT_EQ(lines.Text(), "");
    EXPECT_EQ(lines.Count(), 0);
}

TEST(TMemoLines, AddAfterTheUsersEdits) {
    struct Case {
        const char* name;
        const char* edited;
        const char* after;  // after Add("a") and Add("b")
        int count;
    };
    const Case cases[] = {
        {"emptied by hand", "", "a\r\nb\r\n", 2},
        {"ends in a line break", "typed\r\n", "typed\r\na\r\nb\r\n", 3},
        {"no final line break", "typed", "typed\r\na\r\nb", 3},
        {"only a line break", "\r\n", "\r\na\r\nb\r\n", 3},
        {"ends in an empty line", "x\r\n\r\n", "x\r\n\r\na\r\nb\r\n", 4},
    };
    for (const Case& c : cases) {
        TMemoLines lines;
        lines.Add("old");
        lines.SetText(c.edited);
        lines.Add("a");
        lines.Add("b");
        EXPECT_EQ(lines.Text(), c.after) << c.name;
        EXPECT_EQ(lines.Count(), c.count) << c.name;
    }
}

// Every text of up to nine bytes from {x, CR, LF} behind 0 to 8 more, so that each CR meets every
// place in a word and words end between CR and LF: the same as dropping, byte by byte, each CR
// that a LF follows.
TEST(WithLfLineEnds, AgreesWithTheBytewiseRule) {
    const char alphabet[] = {'x', '\r', '\n'};
    for (int length = 0; length <= 9; ++length) {
        int texts = 1;
        for (int i = 0; i < length; ++i) texts *= 3;
        for (int code = 0; code < texts; ++code) {
            std::string tail;
            for (int i = 0, c = code; i < length; ++i, c /= 3) tail += alphabet[c % 3];
            for (size_t pad = 0; pad <= 8; ++pad) {
                const std::string crlf = std::string(pad, 'y') + tail;
                std::string want;
                for (size_t i = 0; i < crlf.size(); ++i)
                    if (crlf[i] != '\r' || i + 1 == crlf.size() || crlf[i + 1] != '\n')
                        want += crlf[i];
                ASSERT_EQ(kv::WithLfLineEnds(crlf), want) << pad << " + " << code;
            }
        }
    }
}

TEST(WithLfLineEnds, OnlyCrLfPairsLoseTheirCr) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\n\r", "a\rb\n\r"},  // a lone CR, a lone LF and a CR at the end stay
        {"\r\r\n\n", "\r\n\n"},
    };
    for (const auto& [crlf, lf] : cases) EXPECT_EQ(kv::WithLfLineEnds(crlf), lf) << crlf;
}

}  // namespace
