#pragma once
// The spin edit: a text field with two arrows over a TCSpinEdit model. Typed text reaches the
// model as it stands; the arrows and the Up and Down keys step by one; losing the focus to
// another control of the window clamps (when the bounds differ). Deactivation of the window
// (a dialog, a menu popup) is no loss of focus. Narrow arrows and a font chosen for the width
// show any 32-bit number whole.
#include <QAbstractSpinBox>
#include <string>

#include "panes/params.h"

namespace kv::qt {

class SpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    SpinEdit(int32_t value, int32_t min_value, int32_t max_value, QWidget* parent = nullptr);

    std::string Text() const;
    void SetText(const std::string& text);
    // While frozen (a command runs) the edit neither steps nor clamps.
    void SetFrozen(bool frozen) { frozen_ = frozen; }

    void stepBy(int steps) override;

    // Pixels the text has at the edit's width.
    int TextRoom() const;
    // The largest, least condensed version of `base` in which the longest 32-bit number,
    // "-2147483648", takes at most `room` pixels.
    static QFont FittingFont(QFont base, int room);

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Runs `op` on the model with the field's current text and shows the model's text after it.
    template <class Op>
    void OnModel(Op op);

    TCSpinEdit model_;
    bool frozen_ = false;
};

}  // namespace kv::qt
