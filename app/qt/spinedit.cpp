#include "app/qt/spinedit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStyleOptionSpinBox>

#include "panes/strconv.h"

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

void SpinEdit::FitFont() {
    QLineEdit* line = lineEdit();
    const QMargins m = line->textMargins();
    // The line edit keeps a margin of its own; one pixel more for rounding of the advance.
    const int room = line->contentsRect().width() - m.left() - m.right() - 5;
    QFont f = parentWidget() ? parentWidget()->font() : font();
    const int start = f.pixelSize() > 0 ? f.pixelSize() : 11;
    for (int stretch : {100, 87, 75}) {
        for (int px = start; px >= 7; --px) {
            f.setPixelSize(px);
            f.setStretch(stretch);
            if (QFontMetrics(f).horizontalAdvance(QLatin1String(kLongestNumber)) <= room) {
                setFont(f);
                return;
            }
        }
    }
    setFont(f);
}

void SpinEdit::resizeEvent(QResizeEvent* event) {
    QAbstractSpinBox::resizeEvent(event);
    FitFont();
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
