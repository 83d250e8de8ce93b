#pragma once
// Reading UTF-8 text one code point at a time.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kv {

// The code point of the sequence that starts at s[i] (i < s.size()), advancing i past it.
// A malformed sequence (a byte that cannot start one, a missing or wrong continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF) gives nullopt and advances i past its
// longest start that could still have been well-formed, at least one byte: each malformed piece
// of the text is passed over once.
std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& i);

}  // namespace kv
