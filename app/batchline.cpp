#include "app/batchline.h"

#include "numeric/strconv.h"

namespace kv {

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

std::string BatchCommandLine(const RunRecord& run, std::string_view program) {
    const RunInputs& in = run.inputs;
    std::string s(program);
    if (in.seed) {
        s += " --seed " + std::to_string(*in.seed);
        for (size_t i = 0; i < kSpinEdits.size(); ++i)
            s += std::string(" --") + kSpinEdits[i].name + "=" + ShellQuote(in.*kSpinEditTexts[i]);
        if (in.graph) s += " --graph";
        if (in.reduce) s += " --reduce";
    }
    if ((in.seed || in.residuals) && in.separator)
        s += " --decimal-separator=" + ShellQuote(*in.separator);
    if (in.residuals) {
        s += " --residual-counts=";
        for (size_t i = 0; i < in.residuals->counts.size(); ++i)
            s += (i ? "," : "") + std::to_string(in.residuals->counts[i]);
        s += " --residual-bound=" + ShortestDouble(in.residuals->bound);
    }
    for (const std::string& c : run.commands) s += " " + ShellQuote(c);
    return s;
}

}  // namespace kv
