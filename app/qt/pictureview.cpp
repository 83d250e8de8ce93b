#include "app/qt/pictureview.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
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
    setFocusPolicy(Qt::StrongFocus);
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

void PictureView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    const qreal dpr = devicePixelRatioF();
    if (dpr != scaled_ratio_) {
        const QSize device = DeviceSize(image_.size(), dpr);
        scaled_ = device == image_.size()
                      ? image_
                      : image_.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation);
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

void PictureView::keyPressEvent(QKeyEvent* event) {
    const bool menu_key = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shift_f10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (!menu_key && !shift_f10) {
        QWidget::keyPressEvent(event);
        return;
    }
    emit ContextMenuRequested(mapToGlobal(rect().center()));
    event->accept();
}

}  // namespace kv::qt
