#include "app/qt/spinedit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStyleOptionSpinBox>

#include "numeric/strconv.h"

namespace kv::qt {

namespace {

// The spin box of the application's style with arrows kArrowWidth wide and a thin frame, so
// that the text gets most of the width.
class NarrowArrows : public QProxyStyle {
public:
    static constexpr int kArrowWidth = 9;
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* option, SubControl sc,
                         const QWidget* widget) const override {
        if (cc != CC_SpinBox) return QProxyStyle::subControlRect(cc, option, sc, widget);
        const QRect r = option->rect;
        const int x = r.right() - kArrowWidth;
        const int half = r.height() / 2;
        switch (sc) {
            case SC_SpinBoxUp: return QRect(x, r.top() + 1, kArrowWidth, half - 1);
            case SC_SpinBoxDown:
                return QRect(x, r.top() + half, kArrowWidth, r.height() - half - 1);
            case SC_SpinBoxEditField:
                return QRect(r.left() + 1, r.top() + 1, x - 1, r.height() - 2);
            default: return QProxyStyle::subControlRect(cc, option, sc, widget);
        }
    }
};

constexpr const char* kLongestNumber = "-2147483648";

}  // namespace

SpinEdit::SpinEdit(int32_t value, int32_t min_value, int32_t max_value, QWidget* parent)
    : QAbstractSpinBox(parent), model_(value, min_value, max_value) {
    static NarrowArrows* const style = new NarrowArrows;
    setStyle(style);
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

int SpinEdit::TextRoom() const {
    // The edit field between the frame and the arrows, less the line edit's margins of 2 on
    // each side and a pixel for the rounding of advances.
    return width() - NarrowArrows::kArrowWidth - 2 - 5;
}

QFont SpinEdit::FittingFont(QFont base, int room) {
    const int start = base.pixelSize() > 0 ? base.pixelSize() : 11;
    const auto fits = [&](int px, int stretch) {
        base.setPixelSize(px);
        base.setStretch(stretch);
        return QFontMetrics(base).horizontalAdvance(QLatin1String(kLongestNumber)) <= room;
    };
    for (int px = start; px >= 8; --px)
        for (const int stretch : {100, 87, 75})
            if (fits(px, stretch)) return base;
    for (int px = start; px >= 6; --px)
        if (fits(px, 62)) return base;
    return base;
}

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
