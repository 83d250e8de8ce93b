#pragma once
// Arithmetic conventions shared by every command.
//
// A value held in a variable is a double. A formula is evaluated in `ext` (the x87 80-bit type,
// 64-bit significand, round to nearest) and rounded to double where it is stored: `store(...)`.
// Decimal literals in formulas are written as long double literals (0.1L) so that they carry
// the extended value.
//
// Faults (division by zero, invalid operation, overflow) are detected through the thread's
// sticky floating-point flags: a command clears them when it starts (`ClearFaults`) and calls
// `CheckFaults()` right after each step that can fault, so that the first fault in program order
// decides the message. Underflow, denormals and inexact results pass silently.
#include <cfloat>
#include <cstdint>
#include <stdexcept>
#include <string>

static_assert(LDBL_MANT_DIG == 64, "the numeric code needs the x87 80-bit long double");

namespace kv {

using ext = long double;

inline double store(ext v) { return static_cast<double>(v); }

// An error that ends the running command; what() is the UTF-8 message without the final period.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kDivisionByZero = "Floating point division by zero";
inline constexpr const char* kInvalidOperation = "Invalid floating point operation";
inline constexpr const char* kOverflow = "Floating point overflow";

// Clears the sticky division-by-zero, invalid and overflow flags of this thread.
void ClearFaults();

// Which fault, if any, the sticky flags hold: 0 none, otherwise one of the FE_* bits.
// When several are set, division by zero wins over overflow, overflow over invalid: the
// infinity the first produces is what later turns into an invalid operation.
int PendingFault();

// Throws the Error of the pending fault, if any; the flags are left as they are.
void CheckFaults();

// Throws the Error for a FE_* bit returned by PendingFault.
[[noreturn]] void RaiseFault(int fe_bit);

// The low 32 bits of v, as two's complement: how a coordinate near the ends of the range wraps.
inline int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Truncation toward zero through a 64-bit integer, keeping its low 32 bits (two's complement).
// NaN, infinities and values outside the 64-bit range raise the invalid-operation Error.
int32_t Trunc(ext v);

// The same, keeping all 64 bits.
int64_t Trunc64(ext v);

// v cut toward zero to d decimals (0 <= d <= 4), stored: trunc(v · 10^d) · 10^-d, with the
// product formed in ext and 10^-d carried at extended precision. The whole number of units is
// kept in 64 bits (Trunc64) or in its low 32 bits (Trunc); it raises what they raise.
double CutDecimals64(ext v, int d);
double CutDecimals32(ext v, int d);

}  // namespace kv
