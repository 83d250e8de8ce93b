#pragma once
// The plot pane: shows the 500 x 300 picture at an integer multiple of its size in device
// pixels (the largest that fits), centred, never smoothed, so that every pixel stays crisp.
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
    // Device pixels per picture pixel at a device pixel ratio.
    static int ScaleFor(qreal device_pixel_ratio);

signals:
    void ContextMenuRequested(const QPoint& global_pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QImage image_;
    QImage scaled_;  // image_ at scale_ times its size
    int scale_ = 0;
};

}  // namespace kv::qt
