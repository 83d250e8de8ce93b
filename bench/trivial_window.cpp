// The baseline of first_paint.py: the least a Qt Widgets window does before its first paint.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Квартеон"));
    label.setWindowTitle(QStringLiteral("kvarteon"));
    label.resize(500, 300);
    label.show();
    return app.exec();
}
