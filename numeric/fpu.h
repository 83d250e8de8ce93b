#pragma once
// Arithmetic conventions shared by every command.
//
// A value held in a variable is a double. A formula is evaluated in `ext` (the x87 80-bit
// format: 64-bit significand, round to nearest even) and rounded to double where it is stored:
// `store(...)`. Decimal constants in formulas are written as `_ext` literals (0.1_ext), which
// carry the decimal rounded once to the extended format.
//
// `ext` has two backends with the same bits and flags: the hardware long double of x86-64
// (the default there), and a software implementation (numeric/softext.h), chosen with
// KVARTEON_EXT_SOFTWARE and wherever long double is another format. Code computing in ext
// uses only what this header offers for it: the operators, comparisons, conversions from
// double and integers, store, Trunc and CutDecimals, and the functions below.
//
// Faults (division by zero, invalid operation, overflow) are detected through the thread's
// sticky floating-point flags: a command clears them when it starts (`ClearFaults`) and calls
// `CheckFaults()` right after each step that can fault, so that the first fault in program order
// decides the message. Underflow, denormals and inexact results pass silently. The software
// backend keeps its flags in a thread-local word; the hardware double flags count as well,
// where the platform has them.
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#if !defined(KVARTEON_EXT_SOFTWARE) && LDBL_MANT_DIG != 64
#define KVARTEON_EXT_SOFTWARE 1
#endif
#if defined(KVARTEON_EXT_SOFTWARE)
#include "numeric/softext.h"
#endif

namespace kv {

#if defined(KVARTEON_EXT_SOFTWARE)

using ext = soft::Ext;

inline double store(ext v) { return v.ToDouble(); }

// A decimal constant of a formula, rounded once to the extended format.
consteval ext operator""_ext(const char* text) {
    bool ok = true;
    const ext v = soft::ParseDecimal(text, &ok);
    if (!ok) throw "a decimal constant the extended type cannot read";
    return v;
}

inline bool IsNan(ext v) { return v.IsNan(); }
inline bool IsInf(ext v) { return v.IsInf(); }
inline bool SignBit(ext v) { return v.Negative(); }
inline ext Sqrt(ext v) { return soft::SquareRoot(v); }
// v toward zero, as an ext.
inline ext TruncExt(ext v) { return soft::RoundTowardZero(v); }
// The smallest normal ext.
inline constexpr ext kExtMin = ext::FromBits(1, ext::kTop);

#else

static_assert(LDBL_MANT_DIG == 64, "the hardware ext backend needs the x87 80-bit long double");

using ext = long double;

inline double store(ext v) { return static_cast<double>(v); }

consteval ext operator""_ext(long double v) { return v; }

inline bool IsNan(ext v) { return std::isnan(v); }
inline bool IsInf(ext v) { return std::isinf(v); }
inline bool SignBit(ext v) { return std::signbit(v); }
inline ext Sqrt(ext v) { return std::sqrt(v); }
inline ext TruncExt(ext v) { return std::trunc(v); }
inline constexpr ext kExtMin = LDBL_MIN;

#endif

// The value of the x87 encoding: sign and biased exponent, significand with its integer bit.
ext ExtFromBits(uint16_t sign_exp, uint64_t significand);

// The fault kinds that PendingFault returns: the FE_* bits where <cfenv> has them.
#if defined(FE_DIVBYZERO) && defined(FE_INVALID) && defined(FE_OVERFLOW)
inline constexpr int kFaultDivByZero = FE_DIVBYZERO;
inline constexpr int kFaultInvalid = FE_INVALID;
inline constexpr int kFaultOverflow = FE_OVERFLOW;
#else
inline constexpr int kFaultDivByZero = 4;
inline constexpr int kFaultInvalid = 1;
inline constexpr int kFaultOverflow = 8;
#endif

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

// Which fault, if any, the sticky flags hold: 0 none, otherwise one of the kFault* kinds.
// When several are set, division by zero wins over overflow, overflow over invalid: the
// infinity the first produces is what later turns into an invalid operation.
int PendingFault();

// Throws the Error of the pending fault, if any; the flags are left as they are.
void CheckFaults();

// Throws the Error for a kind returned by PendingFault.
[[noreturn]] void RaiseFault(int fault);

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
