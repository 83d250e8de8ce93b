#include "app/qt/pictureview.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kv::qt {

namespace {

inline QRgb RgbOf(TColor c) {
    return 0xff000000u | ((c & 0xffu) << 16) | (c & 0xff00u) | ((c >> 16) & 0xffu);
}

// One row, eight pixels a step where the compiler makes vector code of the step (the window
// converts the whole picture before its first paint).
void ConvertRow(const TColor* __restrict src, QRgb* __restrict dst, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8)
        for (int i = 0; i < 8; ++i) dst[x + i] = RgbOf(src[x + i]);
    for (; x < width; ++x) dst[x] = RgbOf(src[x]);
}

}  // namespace

QImage ToQImage(const Bitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height(); ++y)
        ConvertRow(bitmap.Scanline(y), reinterpret_cast<QRgb*>(image.scanLine(y)), bitmap.Width());
    return image;
}

namespace {

// An image to assistive technology, described in words.
class PictureAccessible : public QAccessibleWidget, public QAccessibleImageInterface {
public:
    explicit PictureAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ImageInterface) return static_cast<QAccessibleImageInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString imageDescription() const override { return widget()->accessibleDescription(); }
    QSize imageSize() const override { return widget()->size(); }
    QPoint imagePosition() const override { return widget()->mapToGlobal(QPoint(0, 0)); }
};

QAccessibleInterface* PictureAccessibleFactory(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String(PictureView::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new PictureAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(PictureAccessibleFactory);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
}

QSize PictureView::DeviceSize(QSize size, qreal device_pixel_ratio) {
    return QSize(static_cast<int>(std::lround(size.width() * device_pixel_ratio)),
                 static_cast<int>(std::lround(size.height() * device_pixel_ratio)));
}

void PictureView::SetBitmap(const Bitmap& bitmap) {
    QImage next = ToQImage(bitmap);
    if (next == image_) return;
    image_ = std::move(next);
    scaled_ratio_ = 0;
    update();
}

QImage PictureView::Scaled(const QImage& image, qreal device_pixel_ratio) {
    const QSize device = DeviceSize(image.size(), device_pixel_ratio);
    if (device == image.size()) return image;
    const int whole = static_cast<int>(std::ceil(device_pixel_ratio - 1e-9));
    const QImage enlarged =
        image.scaled(image.size() * whole, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (enlarged.size() == device) return enlarged;
    return enlarged.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void PictureView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    const qreal dpr = devicePixelRatioF();
    if (dpr != scaled_ratio_) {
        scaled_ = Scaled(image_, dpr);
        scaled_.setDevicePixelRatio(dpr);
        scaled_ratio_ = dpr;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QPointF(0, 0), scaled_);
}

void PictureView::contextMenuEvent(QContextMenuEvent* event) {
    emit ContextMenuRequested(event->globalPos());
    event->accept();
}

}  // namespace kv::qt
