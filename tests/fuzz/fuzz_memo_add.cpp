// Adding lines after arbitrary user text keeps that text and follows the line-break rule.
#include <cstdlib>
#include <string>

#include "panes/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    kv::TMemoLines lines;
    lines.SetText(input.substr(0, cut));
    std::string rest = cut == std::string::npos ? "" : input.substr(cut + 1);
    for (int i = 0; i < 4; ++i) {
        const size_t next = rest.find('\0');
        const std::string line = rest.substr(0, next);
        const std::string before = lines.Text();
        lines.Add(line);
        const bool at_line_start = before.empty() || before.ends_with("\r\n");
        if (lines.Text() != (at_line_start ? before + line + "\r\n" : before + "\r\n" + line))
            std::abort();
        if (next == std::string::npos) break;
        rest = rest.substr(next + 1);
    }
    return 0;
}
