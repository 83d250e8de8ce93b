#include "panes/report.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace kv {

namespace {

bool EndsInLineBreak(const std::string& text) {
    return text.size() >= 2 && text[text.size() - 2] == '\r' && text.back() == '\n';
}

}  // namespace

bool TMemoLines::BreakAfterLine() const { return text_.empty() || EndsInLineBreak(text_); }

void TMemoLines::Add(std::string_view line) {
    if (BreakAfterLine()) {
        text_ += line;
        text_ += "\r\n";
    } else {
        text_ += "\r\n";
        text_ += line;
    }
}

void TMemoLines::AddJoined(std::span<const std::string_view> pieces) {
    size_t size = text_.size();
    for (const std::string_view p : pieces) size += p.size();
    // Room for the few lines that follow a sample's: growing the text again would copy it all.
    if (size > text_.capacity()) text_.reserve(size + size / 64 + 4096);
    for (const std::string_view p : pieces) text_ += p;
}

std::string WithLfLineEnds(std::string_view crlf) {
    // Eight bytes at a time up to the next CR; each CR that a LF follows is skipped. The output
    // is never longer than the input, so whole words may be stored ahead of the last byte kept.
    std::string lf(crlf.size(), '\0');
    const char* from = crlf.data();
    const char* const end = from + crlf.size();
    char* to = lf.data();
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    while (end - from >= 8) {
        uint64_t word = 0;
        std::memcpy(&word, from, 8);
        std::memcpy(to, &word, 8);
        const uint64_t x = word ^ (kOnes * '\r');
        const uint64_t cr = (x - kOnes) & ~x & kHighs;  // exact up to its lowest byte
        if (cr == 0) {
            from += 8;
            to += 8;
            continue;
        }
        const int before = std::countr_zero(cr) / 8;
        from += before;
        to += before;
        if (from + 1 == end || from[1] != '\n') *to++ = '\r';
        ++from;
    }
    for (; from < end; ++from)
        if (*from != '\r' || from + 1 == end || from[1] != '\n') *to++ = *from;
    lf.resize(static_cast<size_t>(to - lf.data()));
    return lf;
}

int TMemoLines::Count() const {
    int breaks = 0;
    for (size_t i = 0; i + 1 < text_.size(); ++i) {
        if (text_[i] == '\r' && text_[i + 1] == '\n') ++breaks;
    }
    if (!text_.empty() && !EndsInLineBreak(text_)) ++breaks;
    return breaks;
}

}  // namespace kv
