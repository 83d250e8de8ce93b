/*
 * Decodes one code point by letting the lead byte fix the length, its payload bits and the second
 * byte's range, so a bad form is refused before its remaining bytes are read.
 */
#include "numeric/utf8.h"

#include <cstdint>

namespace kv {

std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<uint8_t>(s[i++]);
    if (b0 < 0x80) return b0;
    int length;
    uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    char32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return std::nullopt;
    }
    for (int k = 1; k < length; ++k) {
        if (i >= s.size()) return std::nullopt;
        const auto b = static_cast<uint8_t>(s[i]);
        // The offending byte is not consumed: E2 82 41 gives nullopt with i at 41, which the next
        // call decodes.
        if (b < lo || b > hi) return std::nullopt;
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
        ++i;
    }
    return c;
}

}  // namespace kv
