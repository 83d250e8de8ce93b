#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <csignal>
#include <exception>
#include <memory>

#include "app/form1.h"
#include "app/qt/dialogs.h"
#include "app/qt/mainwindow.h"
#include "panes/font.h"
#include "variates/source.h"

namespace {

// The window icon when the installed theme icon is missing (the SVG needs a plugin that may
// be absent): the same drawing as data/org.kvarteon.Kvarteon.svg.
QIcon DrawnIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 64.0, size / 64.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xf4, 0xf1, 0xe8));
        p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
        p.setBrush(QColor(0x3c, 0xb3, 0x4a));
        p.setPen(QPen(QColor(0x1e, 0x3a, 0x24), 1.5));
        const double bars[][2] = {{10, 10}, {19, 24}, {28, 38}, {37, 24}, {46, 10}};
        for (const auto& b : bars) p.drawRect(QRectF(b[0], 52 - b[1], 8, b[1]));
        QPainterPath curve;
        curve.moveTo(6, 50);
        curve.cubicTo(22, 48, 24, 8, 32, 8);
        curve.cubicTo(40, 8, 42, 48, 58, 50);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0xd2, 0x2b, 0x2b), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(curve);
        p.setPen(QPen(QColor(0x20, 0x20, 0x20), 2));
        p.drawLine(QPointF(6, 53), QPointF(58, 53));
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file-size limit then fails the save ("Stream write error") instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kvarteon.Kvarteon"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("org.kvarteon.Kvarteon"), DrawnIcon()));
    kv::qt::InstallQtTranslations();
    // Every box is captioned as the window is.
    kv::qt::QtDialogs dialogs(QString::fromUtf8(kv::qt::kWindowTitle));
    if (!kv::font::Available()) {  // every label of the picture would be missing
        dialogs.Error(nullptr, QString::fromStdString(kv::WithPeriod(kv::font::kMissingFont)));
        return 1;
    }
    kv::SystemClock clock;
    std::unique_ptr<kv::qt::MainWindow> window;
    try {
        window = std::make_unique<kv::qt::MainWindow>(clock, dialogs);
    } catch (const std::exception& e) {
        dialogs.Error(nullptr, QString::fromStdString(kv::WithPeriod(e.what())));
        return 1;
    }
    window->show();
    return app.exec();
}
