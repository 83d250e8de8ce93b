#pragma once
// The plot pane: shows the 500 x 300 picture scaled with the rest of the window, nearest
// neighbour (never smoothed), so that every pixel stays crisp at any scale. It takes the focus
// by Tab or click; the menu key and Shift+F10 open its context menu.
#include <QImage>
#include <QWidget>

#include "panes/bitmap.h"

namespace kv::qt {

// The bitmap as an RGB32 image of the same size, pixel for pixel.
QImage ToQImage(const Bitmap& bitmap);

class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

    void SetBitmap(const Bitmap& bitmap);
    // The picture at its own size (null before the first SetBitmap).
    const QImage& Image() const { return image_; }
    // The size in device pixels of a picture of `size` at a device pixel ratio.
    static QSize DeviceSize(QSize size, qreal device_pixel_ratio);

signals:
    void ContextMenuRequested(const QPoint& global_pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage image_;
    QImage scaled_;  // image_ at the device size it was last painted at
    qreal scaled_ratio_ = 0;
};

}  // namespace kv::qt
