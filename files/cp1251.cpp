#include "files/cp1251.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "numeric/utf8.h"

namespace kv {

namespace {

// The Unicode code point of each byte 0x80..0xFF; 0 where the code page defines no character.
constexpr std::array<char32_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

constexpr char32_t kReplacement = 0xFFFD;

// The byte of code point c, or -1 when the code page cannot hold it.
int EncodeChar(char32_t c) {
    if (c < 0x80) return static_cast<int>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<int>(c - 0x0410 + 0xC0);
    for (size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == c) return static_cast<int>(0x80 + i);
    }
    return -1;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

Cp1251Text ToCp1251(std::string_view utf8) {
    Cp1251Text result;
    result.bytes.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        // A run of ASCII, most of any report, is copied as it stands.
        const size_t run_start = i;
        for (uint64_t word = 0; utf8.size() - i >= 8; i += 8) {
            std::memcpy(&word, utf8.data() + i, 8);
            if ((word & 0x8080808080808080u) != 0) break;
        }
        while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
        result.bytes.append(utf8.data() + run_start, i - run_start);
        if (i == utf8.size()) break;
        // Each malformed piece counts as one character.
        const std::optional<char32_t> c = DecodeUtf8(utf8, i);
        const int b = c ? EncodeChar(*c) : -1;
        if (b < 0) {
            result.bytes += '?';
            ++result.replaced;
        } else {
            result.bytes += static_cast<char>(b);
        }
    }
    return result;
}

std::string FromCp1251(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            const char32_t c = kHigh[b - 0x80];
            AppendUtf8(out, c != 0 ? c : kReplacement);
        }
    }
    return out;
}

}  // namespace kv
