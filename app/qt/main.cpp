#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#if KVARTEON_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include "app/form1.h"
#include "app/qt/dialogs.h"
#include "app/qt/firstpaintstyle.h"
#include "app/qt/mainwindow.h"
#include "kvarteon_version.h"
#include "variates/source.h"

namespace {

// The text of --help: the options the program takes, as its manual page lists them.
constexpr const char* kHelpText =
    "Использование: kvarteon [ПАРАМЕТРЫ]\n"
    "Квартеон: окно с задачами курса математической статистики. Без окна\n"
    "те же задачи выполняет kvarteon-cli.\n"
    "\n"
    "Параметры:\n"
    "  -h, --help  показать эту справку и выйти\n"
    "  --version   показать версию и выйти\n"
    "\n"
    "Прочие параметры принимает Qt, например -platform и -style.\n";

// The installed theme icon, else the same picture built into the program (drawn where Qt's SVG
// plugin is installed).
void SetWindowIcon() {
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("org.kvarteon.Kvarteon"),
                         QIcon(QStringLiteral(":/org.kvarteon.Kvarteon.svg"))));
}

// Finding the icon reads the icon theme's index of some hundreds of folders and loads the image
// plugins, which the window's first paint does not need. So the window paints first (on its
// first exposure), and the icons follow on the next turn of the event loop: `then` runs there.
class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(QWindow& window, std::function<void()> then)
        : QObject(&window), window_(window), then_(std::move(then)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose && !queued_) {
            queued_ = true;
            QTimer::singleShot(0, this, [this] {
                queued_ = false;
                if (!window_.isExposed()) return;
                window_.removeEventFilter(this);
                then_();
                deleteLater();
            });
        }
        return false;
    }

private:
    QWindow& window_;
    std::function<void()> then_;
    bool queued_ = false;
};

#if KVARTEON_HAVE_FONTCONFIG
// Whether the font configuration lists a font of `family` (compared as Qt compares families,
// without regard to case).
bool FontconfigHas(const QString& family) {
    const QByteArray name = family.toUtf8();
    FcPattern* pattern =
        FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, name.constData(), nullptr);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    const bool found = fonts && fonts->nfont > 0;
    if (fonts) FcFontSetDestroy(fonts);
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    return found;
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before the window system is reached, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelpText, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("kvarteon " KVARTEON_VERSION "\n" KVARTEON_VERSION_NOTICE "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    // A file-size limit then fails the save ("Stream write error") instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The font configuration (some thousands of lines of XML and the caches of every font) is
    // read while Qt connects to the display and loads its plugins, and the window's font
    // families are resolved against it; the window's first text finds it read. Joined before
    // anything of Qt's can ask for it, so that it is read once; where no thread can start, Qt
    // reads it when the window first needs a font, and resolves the families itself.
    std::thread fonts;
    QStringList font_families = kv::qt::WindowFontFamilies();
#if KVARTEON_HAVE_FONTCONFIG
    try {
        fonts = std::thread([&font_families] {
            if (FcInit())
                font_families = kv::qt::ResolvedFontFamilies(font_families, FontconfigHas);
        });
    } catch (const std::system_error&) {
    }
#endif
    QApplication app(argc, argv);
    if (fonts.joinable()) fonts.join();
    kv::qt::FirstPaintStyle* style = nullptr;
    if (QStyle* base = QStyleFactory::create(QApplication::style()->name())) {
        style = new kv::qt::FirstPaintStyle(base);
        QApplication::setStyle(style);
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kvarteon.Kvarteon"));
    kv::qt::InstallQtTranslations();
    // Every box is captioned with the application's title.
    kv::qt::QtDialogs dialogs;
    kv::SystemClock clock;
    std::unique_ptr<kv::qt::MainWindow> window;
    try {
        window = std::make_unique<kv::qt::MainWindow>(clock, dialogs, nullptr, font_families);
    } catch (const std::exception& e) {
        SetWindowIcon();
        dialogs.Error(nullptr, QString::fromStdString(kv::WithPeriod(e.what())));
        return 1;
    }
    window->show();
    const auto icons = [style, &w = *window] {
        SetWindowIcon();
        if (style) style->Release(w);
    };
    if (QWindow* handle = window->windowHandle())
        new AfterFirstPaint(*handle, icons);
    else
        icons();
    return app.exec();
}
