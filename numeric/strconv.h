#pragma once
// Numbers to text and back, independent of the C locale.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "numeric/fpu.h"

namespace kv {

// General format, 15 significant digits, of the extended value v; `separator` is the decimal
// separator (one character, UTF-8). "0" for zeros and for values below the smallest normal
// extended number, "INF", "-INF", "NAN"; fixed notation for 1e-4 <= |v| < 1e15 after rounding,
// otherwise d.dddE±x.
std::string FloatToStr(ext v, std::string_view separator = ".");

// The longest text FloatToStr writes besides its separator: a sign, a digit, 14 digits and
// "E-4932", or a sign, "0", three zeros and 15 digits.
inline constexpr size_t kFloatTextMax = 22;
// FloatToStr's text written at out, which has room for kFloatTextMax + separator.size() bytes;
// returns the end of what it wrote.
char* WriteFloat(char* out, ext v, std::string_view separator = ".");

// The shortest text that reads back as the same double (std::to_chars's where the C++ library
// has it).
std::string ShortestDouble(double v);

// Decimal, "-" before a negative value.
std::string IntToStr(int32_t v);

// Optional leading blanks, then "+"/"-" and decimal digits in the signed 32-bit range, or,
// without a sign, hexadecimal digits worth at most 32 bits after "$", "x", "X", "0x" or "0X"
// (taken as a signed value). Nothing may follow. nullopt when the text is not such a number.
std::optional<int32_t> StrToInt(std::string_view text);

}  // namespace kv
