#pragma once
// The report pane: the text the user sees, lines separated by CR LF, held as UTF-8.
#include <span>
#include <string>
#include <string_view>

namespace kv {

class TMemoLines {
public:
    void Clear() { text_.clear(); }
    // Appends a line: "line CR LF" when the text is empty or ends in CR LF, otherwise
    // "CR LF line" (the user left text after the last line break).
    void Add(std::string_view line);
    // Whether Add puts its line before a line break (the text is empty or ends in CR LF) rather
    // than after one, as it does while the user's last line has none.
    bool BreakAfterLine() const;
    // Appends, in order, pieces of lines that the caller has joined as Add would join them from
    // here on: each line then CR LF where BreakAfterLine(), otherwise CR LF then the line.
    void AddJoined(std::span<const std::string_view> pieces);
    // Number of lines, not counting a last line that is empty.
    int Count() const;

    const std::string& Text() const { return text_; }
    // The user's edits, fed back by the view before a command runs (line breaks as CR LF).
    void SetText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
};

// The text with each CR LF as a lone LF (a CR on its own stays): how the report is shown and
// printed. One linear pass, for a report may hold a million lines.
std::string WithLfLineEnds(std::string_view crlf);

struct TMemo {
    TMemoLines Lines;
    void Clear() { Lines.Clear(); }
};

}  // namespace kv
