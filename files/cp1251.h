#pragma once
// Windows-1251 encoding of the report's UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

struct Cp1251Text {
    std::string bytes;
    // Characters that Windows-1251 cannot hold, each written as "?"; invalid UTF-8 sequences
    // count as one character each.
    std::size_t replaced = 0;
};

Cp1251Text ToCp1251(std::string_view utf8);
// The UTF-8 text of one Windows-1251 byte string (for tests and reading back); the one byte the
// code page leaves undefined, 0x98, becomes U+FFFD.
std::string FromCp1251(std::string_view bytes);

}  // namespace kv
