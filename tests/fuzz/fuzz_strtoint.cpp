// The spin edit's reading rules against a plain reference reading.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "numeric/strconv.h"
#include "panes/params.h"

namespace {

std::optional<int32_t> Reference(const std::string& t) {
    size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    std::string rest = t.substr(i);
    auto all_of = [](const std::string& s, int (*pred)(int)) {
        if (s.empty()) return false;
        for (unsigned char c : s)
            if (!pred(c)) return false;
        return true;
    };
    for (const char* prefix : {"0x", "0X", "$", "x", "X"}) {
        const std::string p = prefix;
        if (rest.rfind(p, 0) == 0) {
            const std::string digits = rest.substr(p.size());
            if (!all_of(digits, isxdigit)) return std::nullopt;
            const size_t nz = digits.find_first_not_of('0');
            if (nz != std::string::npos && digits.size() - nz > 8) return std::nullopt;
            return static_cast<int32_t>(
                static_cast<uint32_t>(std::stoull("0" + digits, nullptr, 16)));
        }
    }
    bool neg = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        neg = rest[0] == '-';
        rest = rest.substr(1);
    }
    if (!all_of(rest, isdigit)) return std::nullopt;
    const size_t nz = rest.find_first_not_of('0');
    if (nz != std::string::npos && rest.size() - nz > 10) return std::nullopt;
    const long long v = std::stoll("0" + rest) * (neg ? -1 : 1);
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> got = kv::StrToInt(text);
    if (got != Reference(text)) std::abort();
    kv::TCSpinEdit edit(0, 1, 100);
    edit.SetText(text);
    const int32_t v = edit.GetValue();
    if (got ? v != *got || edit.Text() != text : v != 1 || edit.Text() != "1") std::abort();
    edit.Step(1);
    const int32_t after = edit.GetValue();
    if (after < 1 || after > 100) std::abort();
    if (kv::StrToInt(kv::IntToStr(v)) != v) std::abort();
    return 0;
}
