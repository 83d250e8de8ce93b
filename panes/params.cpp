#include "panes/params.h"

#include "numeric/strconv.h"

namespace kv {

TCSpinEdit::TCSpinEdit(int32_t value, int32_t min_value, int32_t max_value)
    : MinValue(min_value), MaxValue(max_value) {
    SetValue(value);
}

int32_t TCSpinEdit::Clamp(int32_t v) const {
    if (MinValue == MaxValue) return v;
    if (v < MinValue) return MinValue;
    if (v > MaxValue) return MaxValue;
    return v;
}

int32_t TCSpinEdit::GetValue() {
    if (auto v = StrToInt(text_)) return *v;
    text_ = IntToStr(MinValue);
    return MinValue;
}

void TCSpinEdit::SetValue(int32_t v) { text_ = IntToStr(Clamp(v)); }

void TCSpinEdit::Step(int32_t delta) {
    const uint32_t sum = static_cast<uint32_t>(GetValue()) + static_cast<uint32_t>(delta);
    SetValue(static_cast<int32_t>(sum));
}

void TCSpinEdit::LoseFocus() {
    const int32_t v = GetValue();
    if (Clamp(v) != v) SetValue(v);
}

}  // namespace kv
