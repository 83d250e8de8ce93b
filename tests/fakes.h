#pragma once
// Test doubles for the interfaces TForm1 talks through: they record what would be shown.
#include <string>
#include <string_view>
#include <vector>

#include "app/form1.h"

namespace kv::test {

struct RecordingBoxes : IMessageBoxes, IMathErrorBox {
    std::vector<std::string> errors, infos, math;
    void ShowError(std::string_view t) override { errors.emplace_back(t); }
    void ShowInfo(std::string_view t) override { infos.emplace_back(t); }
    void Show(std::string_view m) override { math.emplace_back(m); }
};

// A TForm1 with a fixed clock and recording boxes, started as the window starts.
struct Harness {
    explicit Harness(uint32_t seed = 7) : clock(seed), form(clock, boxes, boxes) {
        form.FormShow();
    }
    FixedClock clock;
    RecordingBoxes boxes;
    TForm1 form;
    FormState& st() { return form.state; }

    // The report split at CR LF; a final CR LF ends the last line.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        const std::string& t = form.state.Memo1.Lines.Text();
        size_t start = 0;
        while (start < t.size()) {
            size_t end = t.find("\r\n", start);
            if (end == std::string::npos) {
                out.push_back(t.substr(start));
                break;
            }
            out.push_back(t.substr(start, end - start));
            start = end + 2;
        }
        return out;
    }
};

}  // namespace kv::test
