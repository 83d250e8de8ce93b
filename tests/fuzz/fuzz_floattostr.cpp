// FloatToStr against an independent formatting of the same extended value: printf's 18
// significant digits, then half-up rounding to 15.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "numeric/strconv.h"

namespace {

std::string Reference(long double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    if (v == 0 || std::fabs(v) < LDBL_MIN) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Le", std::fabs(v));  // d.ddddddddddddddddde±x
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 17);
    int e10 = std::atoi(std::strchr(buf, 'e') + 1);
    std::string d15 = digits.substr(0, 15);
    if (digits[15] >= '5') {
        int i = 14;
        while (i >= 0 && d15[i] == '9') d15[i--] = '0';
        if (i < 0) {
            d15 = "1";
            ++e10;
        } else {
            ++d15[i];
        }
    }
    while (d15.size() > 1 && d15.back() == '0') d15.pop_back();
    const int E = e10 + 1;
    std::string out = v < 0 ? "-" : "";
    if (E >= -3 && E <= 15) {
        if (E <= 0) {
            out += "0." + std::string(-E, '0') + d15;
        } else {
            std::string intpart = d15.substr(0, std::min<size_t>(E, d15.size()));
            intpart.append(E > static_cast<int>(d15.size()) ? E - d15.size() : 0, '0');
            out += intpart;
            if (static_cast<int>(d15.size()) > E) out += "." + d15.substr(E);
        }
    } else {
        out += d15.substr(0, 1);
        if (d15.size() > 1) out += "." + d15.substr(1);
        out += "E" + std::string(E - 1 < 0 ? "-" : "") + std::to_string(std::abs(E - 1));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    unsigned char raw[sizeof(long double)] = {};
    std::memcpy(raw, data, 10);
    // Keep to valid encodings: the explicit integer bit set exactly when the exponent is not 0.
    const bool exp_zero = (raw[8] | (raw[9] & 0x7F)) == 0;
    if (exp_zero)
        raw[7] &= 0x7F;
    else
        raw[7] |= 0x80;
    long double v;
    std::memcpy(&v, raw, sizeof v);
    const std::string got = kv::FloatToStr(v, ".");
    const std::string want = Reference(v);
    if (got != want) {
        std::fprintf(stderr, "%.21Lg: got %s want %s\n", v, got.c_str(), want.c_str());
        std::abort();
    }
    return 0;
}
