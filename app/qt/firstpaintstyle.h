#pragma once
// The application's style while the window opens.
#include <QProxyStyle>

class QWidget;

namespace kv::qt {

// The base style, save that until Release the menu bar's extension button (shown only where the
// menu bar overflows) is made without its icon: the style reads that icon through the image
// format plugins, which the window's first paint does not otherwise load.
class FirstPaintStyle final : public QProxyStyle {
public:
    explicit FirstPaintStyle(QStyle* base) : QProxyStyle(base) {}
    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    // Gives the extension buttons of `window`'s menu bars their icons; from then on the icon is
    // the base style's from the start.
    void Release(QWidget& window);

private:
    bool deferring_ = true;
};

}  // namespace kv::qt
