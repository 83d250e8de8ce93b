#pragma once
// Models of the parameter controls: spin edit, check box, button.
#include <cstdint>
#include <string>

namespace kv {

class TCSpinEdit {
public:
    TCSpinEdit(int32_t value, int32_t min_value, int32_t max_value);

    int32_t MinValue;
    int32_t MaxValue;

    const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }

    // Reads the text by StrToInt; on failure sets the text to MinValue's decimal text and
    // returns MinValue. Never clamps.
    int32_t GetValue();
    // Sets the value, clamped to MinValue..MaxValue when the two differ, and shows it.
    void SetValue(int32_t v);
    // An arrow click or the Up/Down key: SetValue(GetValue() + delta), wrapping in 32 bits.
    void Step(int32_t delta);
    // Losing the keyboard focus: SetValue(GetValue()) when the value lies outside the bounds.
    void LoseFocus();

private:
    int32_t Clamp(int32_t v) const;
    std::string text_;
};

struct TCheckBox {
    bool Checked = false;
};

struct TButton {
    std::string Caption;
    bool Enabled = true;
};

}  // namespace kv
