#include "app/qt/spinedit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include "panes/strconv.h"

namespace kv::qt {

SpinEdit::SpinEdit(int32_t value, int32_t min_value, int32_t max_value, QWidget* parent)
    : QAbstractSpinBox(parent), model_(value, min_value, max_value) {
    setFocusPolicy(Qt::StrongFocus);
    setKeyboardTracking(true);
    setAccelerated(false);
    lineEdit()->setText(QString::fromStdString(model_.Text()));
}

std::string SpinEdit::Text() const { return lineEdit()->text().toStdString(); }

void SpinEdit::SetText(const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (lineEdit()->text() != t) lineEdit()->setText(t);
}

template <class Op>
void SpinEdit::OnModel(Op op) {
    model_.SetText(Text());
    op(model_);
    SetText(model_.Text());
}

void SpinEdit::stepBy(int steps) {
    if (frozen_ || steps == 0) return;
    // One arrow click or key press is one step, whatever modifier Qt would multiply it by.
    OnModel([steps](TCSpinEdit& m) { m.Step(steps > 0 ? 1 : -1); });
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State SpinEdit::validate(QString&, int&) const {
    // Any text may be typed; reading it decides what it is worth.
    return QValidator::Acceptable;
}

void SpinEdit::fixup(QString&) const {}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
            stepBy(1);
            event->accept();
            return;
        case Qt::Key_Down:
            stepBy(-1);
            event->accept();
            return;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: event->ignore(); return;
        default: QAbstractSpinBox::keyPressEvent(event);
    }
}

void SpinEdit::wheelEvent(QWheelEvent* event) { event->ignore(); }

void SpinEdit::focusOutEvent(QFocusEvent* event) {
    // A menu, chosen by mouse or keyboard, or another window taking the focus for a while is
    // no move of the focus to another control.
    const Qt::FocusReason r = event->reason();
    if (!frozen_ && r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason &&
        r != Qt::MenuBarFocusReason)
        OnModel([](TCSpinEdit& m) { m.LoseFocus(); });
    QAbstractSpinBox::focusOutEvent(event);
}

}  // namespace kv::qt
