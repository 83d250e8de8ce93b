#include "app/qt/firstpaintstyle.h"

#include <QMenuBar>
#include <QToolButton>

namespace kv::qt {

QIcon FirstPaintStyle::standardIcon(StandardPixmap pixmap, const QStyleOption* option,
                                    const QWidget* widget) const {
    if (deferring_ && pixmap == SP_ToolBarHorizontalExtensionButton) return QIcon();
    return QProxyStyle::standardIcon(pixmap, option, widget);
}

void FirstPaintStyle::Release(QWidget& window) {
    if (!deferring_) return;
    deferring_ = false;
    // Qt's name for the button.
    for (QMenuBar* bar : window.findChildren<QMenuBar*>())
        for (QToolButton* b : bar->findChildren<QToolButton*>(
                 QStringLiteral("qt_menubar_ext_button"), Qt::FindDirectChildrenOnly))
            b->setIcon(b->style()->standardIcon(SP_ToolBarHorizontalExtensionButton, nullptr, bar));
}

}  // namespace kv::qt
