#include "app/qt/batchline.h"

namespace kv::qt {

std::string ShellQuote(std::string_view text) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    };
    bool all_plain = !text.empty();
    for (const char c : text) all_plain = all_plain && plain(c);
    if (all_plain) return std::string(text);
    std::string s = "'";
    for (const char c : text) {
        if (c == '\'')
            s += "'\\''";
        else
            s += c;
    }
    return s + "'";
}

std::string BatchCommandLine(const RunRecord& run) {
    std::string s = "kvarteon-cli --seed " + std::to_string(run.seed);
    s += " --k=" + ShellQuote(run.k);
    s += " --N=" + ShellQuote(run.N);
    s += " --n=" + ShellQuote(run.n);
    s += " --M=" + ShellQuote(run.M);
    if (run.graph) s += " --graph";
    if (run.reduce) s += " --reduce";
    s += " --decimal-separator=" + ShellQuote(run.separator);
    s += " " + ShellQuote(run.command);
    return s;
}

}  // namespace kv::qt
