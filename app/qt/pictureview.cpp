#include "app/qt/pictureview.h"

#include <QContextMenuEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kv::qt {

QImage ToQImage(const Bitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const TColor* src = bitmap.Scanline(y);
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x)
            dst[x] = qRgb(RedOf(src[x]), GreenOf(src[x]), BlueOf(src[x]));
    }
    return image;
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
}

int PictureView::ScaleFor(qreal device_pixel_ratio) {
    return std::max(1, static_cast<int>(std::floor(device_pixel_ratio + 1e-6)));
}

void PictureView::SetBitmap(const Bitmap& bitmap) {
    QImage next = ToQImage(bitmap);
    if (next == image_) return;
    image_ = std::move(next);
    scale_ = 0;
    update();
}

void PictureView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    const qreal dpr = devicePixelRatioF();
    const int s = ScaleFor(dpr);
    if (s != scale_) {
        scaled_ = s == 1 ? image_
                         : image_.scaled(image_.size() * s, Qt::IgnoreAspectRatio,
                                         Qt::FastTransformation);
        scale_ = s;
    }
    QImage shown = scaled_;
    shown.setDevicePixelRatio(dpr);
    // Centred on whole device pixels, so that the blit is one to one.
    const int ox = (static_cast<int>(std::lround(width() * dpr)) - shown.width()) / 2;
    const int oy = (static_cast<int>(std::lround(height() * dpr)) - shown.height()) / 2;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QPointF(std::max(0, ox) / dpr, std::max(0, oy) / dpr), shown);
}

void PictureView::contextMenuEvent(QContextMenuEvent* event) {
    emit ContextMenuRequested(event->globalPos());
    event->accept();
}

}  // namespace kv::qt
