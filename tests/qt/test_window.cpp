// The window on real widgets (offscreen platform), with fake boxes and dialogs.
#include <fcntl.h>
#include <qpa/qwindowsysteminterface.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "app/batchline.h"
#include "app/formlayout.h"
#include "app/qt/batchprogram.h"
#include "app/qt/dialogs.h"
#include "app/qt/firstpaintstyle.h"
#include "app/qt/mainwindow.h"
#include "app/qt/pictureview.h"
#include "app/qt/spinedit.h"
#include "files/cp1251.h"
#include "files/imagefile.h"
#include "variates/pool.h"

using namespace kv;
using namespace kv::qt;

namespace {

struct FakeDialogs : IUserDialogs {
    QStringList errors, infos, maths;
    bool maths_on_gui_thread = true;
    std::function<void()> on_math;             // runs while the math box "shows"
    std::deque<std::optional<QString>> names;  // answers of the save dialogs, in order
    QList<SaveKind> asked;

    QString Title() const override { return "kvarteon"; }
    void Error(QWidget*, const QString& text) override { errors << text; }
    void Info(QWidget*, const QString& text) override { infos << text; }
    void MathError(QWidget*, const QString& text) override {
        maths << text;
        maths_on_gui_thread = maths_on_gui_thread && QThread::currentThread() == qApp->thread();
        if (on_math) on_math();
    }
    std::optional<QString> AskSaveName(QWidget*, SaveKind kind) override {
        asked << kind;
        std::optional<QString> n;
        if (!names.empty()) {
            n = std::move(names.front());
            names.pop_front();
        }
        return n;
    }
};

// Runs a copied command line in a shell with the report and the picture saved to files in
// `dir`; true when it ran. The line's options come before its commands.
bool RunBatch(const QString& line, const QString& dir) {
    const QString program = line.section(' ', 0, 0);
    const QString with_files = program + " --quiet --report " + dir + "/report.txt --picture " +
                               dir + "/picture.bmp " + line.section(' ', 1);
    QProcess sh;
    sh.start("/bin/sh", {"-c", with_files});
    return sh.waitForFinished(60000);
}

// Keeps count of the modal blocks of a window: Qt drops the window manager's close request for
// a window that a modal window blocks.
struct BlockWatch : QObject {
    bool blocked = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::WindowBlocked) blocked = true;
        if (e->type() == QEvent::WindowUnblocked) blocked = false;
        return false;
    }
};

// The visible top-level window of type T (boxes and dialogs are not modal), or null.
template <class T>
T* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

// The window manager's close request, as the title bar's close button sends it.
void CloseByWindowManager(QWidget* w) {
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        w->windowHandle());
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FixedClock> clock_;
    std::unique_ptr<FakeDialogs> fake_;
    std::unique_ptr<MainWindow> w_;

    // Runs the action and waits until its command has ended.
    bool Run(QAction* action, int timeout_ms = 60000) {
        QSignalSpy done(w_.get(), &MainWindow::CommandFinished);
        action->trigger();
        return done.count() > 0 || done.wait(timeout_ms);
    }
    // Clicks the widget as a person does and waits until the command it starts has ended.
    bool Click(QWidget* button, int timeout_ms = 60000) {
        QSignalSpy done(w_.get(), &MainWindow::CommandFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        return done.count() > 0 || done.wait(timeout_ms);
    }
    // The report and the picture as the batch command would save them.
    QByteArray ReportBytes() {
        return QByteArray::fromStdString(ToCp1251(w_->Form().state.Memo1.Lines.Text()).bytes);
    }
    QByteArray PictureBytes() {
        const std::vector<uint8_t> bmp = EncodeBmp(w_->Form().state.Image1.Picture);
        return QByteArray(reinterpret_cast<const char*>(bmp.data()), bmp.size());
    }
    void Type(SpinEdit* e, const char* text) {
        e->setFocus(Qt::MouseFocusReason);
        e->selectAll();
        QTest::keyClicks(e, QString::fromUtf8(text));
    }
    // The window anew, with `dialogs` for its boxes; true when it is up.
    bool Reopen(IUserDialogs& dialogs) {
        w_.reset();
        w_ = std::make_unique<MainWindow>(*clock_, dialogs);
        w_->show();
        return QTest::qWaitForWindowActive(w_.get());
    }
    SpinEdit* Edit(int i) { return w_->SpinEdits()[i]; }

private slots:
    void init() {
        clock_ = std::make_unique<FixedClock>(1234);
        fake_ = std::make_unique<FakeDialogs>();
        w_ = std::make_unique<MainWindow>(*clock_, *fake_);
        w_->show();
        QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    }
    void cleanup() { w_.reset(); }

    void startState() {
        QCOMPARE(w_->Memo1->toPlainText(), QString());
        QVERIFY(w_->Form().state.Memo1.Lines.Text().empty());
        QImage white(500, 300, QImage::Format_RGB32);
        white.fill(Qt::white);
        QCOMPARE(w_->Image1->Image(), white);
        for (size_t i = 0; i < kSpinEdits.size(); ++i)
            QCOMPARE(Edit(i)->Text(), std::to_string(kSpinEdits[i].value));
        QVERIFY(!w_->CheckBox1->isChecked());
        QVERIFY(!w_->CheckBox2->isChecked());
        QVERIFY(!w_->Button1->isEnabled());
        QCOMPARE(w_->Button1->text(), QString("Продолжить"));
        QCOMPARE(w_->windowTitle(), QString("Квартеон"));
    }

    void frame() {
        QCOMPARE(w_->Client->size(), QSize(kClientWidth, kClientHeight));
        QCOMPARE(w_->Scroll->size(), QSize(kClientWidth, kClientHeight));
        QCOMPARE(w_->minimumSize(), w_->maximumSize());
        const Qt::WindowFlags f = w_->windowFlags();
        QVERIFY(f & Qt::WindowCloseButtonHint);
        QVERIFY(f & Qt::WindowTitleHint);
        QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(f & Qt::WindowContextHelpButtonHint));
        QVERIFY(!w_->menuBar()->isNativeMenuBar());
    }

    // Run also at the scale 1.5, where the window is taller than the offscreen screen: it
    // opens centred where it fits, never with its top or left edge off the screen.
    void windowOnScreen() {
        const QRect free = w_->screen()->availableGeometry();
        const QRect g = w_->geometry();
        QVERIFY2(g.top() >= free.top() && g.left() >= free.left(),
                 qPrintable(QString("%1,%2 on %3x%4")
                                .arg(g.left())
                                .arg(g.top())
                                .arg(free.width())
                                .arg(free.height())));
        if (g.height() < free.height() - 40)
            QVERIFY(std::abs(g.center().y() - free.center().y()) < 20);
        if (g.width() < free.width() - 10)
            QVERIFY(std::abs(g.center().x() - free.center().x()) < 5);
        // The whole window, its frame included, lies on the screen.
        QVERIFY2(g.bottom() <= free.bottom() && g.right() <= free.right(),
                 qPrintable(QString("%1x%2 at %3,%4")
                                .arg(g.width())
                                .arg(g.height())
                                .arg(g.left())
                                .arg(g.top())));
        // Where the client area does not fit, it scrolls to every control.
        QCoreApplication::processEvents();  // the scroll bars' ranges
        for (QWidget* c :
             {static_cast<QWidget*>(w_->CSpinEdit2), static_cast<QWidget*>(w_->Memo1)}) {
            const QRect at(c->mapTo(w_->Client, QPoint(0, 0)), c->size());
            w_->Scroll->ensureVisible(at.center().x(), at.center().y(), at.width() / 2 + 1,
                                      at.height() / 2 + 1);
            const QRect seen = QRect(c->mapTo(w_->Scroll->viewport(), QPoint(0, 0)), c->size());
            const QRect view = w_->Scroll->viewport()->rect();
            QVERIFY2(view.contains(seen), qPrintable(QString("%1,%2 %3x%4 in %5x%6")
                                                         .arg(seen.x())
                                                         .arg(seen.y())
                                                         .arg(seen.width())
                                                         .arg(seen.height())
                                                         .arg(view.width())
                                                         .arg(view.height())));
        }
    }

    void geometry_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        for (const ControlPlace& p : kControlPlaces)
            QTest::newRow(p.name) << p.name << QRect(p.left, p.top, p.width, p.height);
    }
    void geometry() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        const std::pair<const char*, QWidget*> controls[] = {
            {"Image1", w_->Image1},         {"Memo1", w_->Memo1},
            {"CSpinEdit1", w_->CSpinEdit1}, {"CSpinEdit2", w_->CSpinEdit2},
            {"CSpinEdit3", w_->CSpinEdit3}, {"CheckBox1", w_->CheckBox1},
            {"CheckBox2", w_->CheckBox2},   {"CSpinEdit4", w_->CSpinEdit4},
            {"Button1", w_->Button1}};
        const auto control = std::find_if(std::begin(controls), std::end(controls),
                                          [&](const auto& c) { return name == c.first; });
        QVERIFY2(control != std::end(controls), qPrintable("no control named " + name));
        QCOMPARE(control->second->geometry(), rect);
    }

    void labels() {
        const QList<QLabel*> labels = w_->centralWidget()->findChildren<QLabel*>();
        for (const LabelPlace& p : kLabelPlaces) {
            bool found = false;
            for (QLabel* l : labels)
                if (l->text() == QString::fromUtf8(p.caption))
                    found = l->pos() == QPoint(p.left, p.top);
            QVERIFY2(found, p.caption);
        }
    }

    void menu() {
        QStringList bar, tasks;
        for (QAction* a : w_->menuBar()->actions()) bar << a->text();
        QCOMPARE(bar, QStringList({"Задачи", "Справка", "Выход"}));
        for (QAction* a : w_->Tasks1->actions()) tasks << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(tasks,
                 QStringList({"Задача 1а", "Задача 1б", "-", "Задача 2", "-", "Задача 3", "-",
                              "Задача 4", "-", "Сохранить текст", "Сохранить рисунок"}));
        QList<QAction*> all = w_->menuBar()->actions() + w_->Tasks1->actions();
        for (QAction* a : all) {
            QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
            QVERIFY2(!a->text().contains('&'), qPrintable(a->text()));
        }
    }

    void tabOrder() {
        w_->Memo1->setFocus(Qt::MouseFocusReason);
        QList<QWidget*> seen;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget();
        }
        // Button1 is disabled and the picture takes no focus: the chain goes round to the report.
        QCOMPARE(seen, (QList<QWidget*>{w_->CSpinEdit1, w_->CSpinEdit2, w_->CSpinEdit3,
                                        w_->CheckBox1, w_->CheckBox2, w_->CSpinEdit4, w_->Memo1}));
    }

    void typedValueReadBeforeFocusLeaves() {
        Type(w_->CSpinEdit2, "500");
        QVERIFY(Run(w_->N31));
        QCOMPARE(w_->Form().state.last_run->inputs.N, "500");
        // Header, 500 + 22 values, two means and variances, two separators, the ratio.
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 530);
        QCOMPARE(w_->Memo1->blockCount(), 531);
        QCOMPARE(w_->CSpinEdit2->Text(), "500");
        QCOMPARE(QApplication::focusWidget(), w_->CSpinEdit2);
        QTest::keyClick(w_->CSpinEdit2, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w_->CSpinEdit3);
        QCOMPARE(w_->CSpinEdit2->Text(), "100");
    }

    void stepping_data() {
        QTest::addColumn<int>("edit");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("steps");  // Up presses when positive, Down when negative
        QTest::addColumn<QString>("end");
        QTest::newRow("N down stops at 1") << 1 << "12" << -15 << "1";
        QTest::newRow("N up stops at 100") << 1 << "98" << 5 << "100";
        QTest::newRow("N typed above clamps on a step") << 1 << "500" << 1 << "100";
        QTest::newRow("N letters step from MinValue") << 1 << "x" << 1 << "2";
        QTest::newRow("k through zero") << 0 << "1" << -3 << "-2";
        QTest::newRow("n through zero") << 2 << "0" << -2 << "-2";
        QTest::newRow("M back up") << 3 << "-1" << 3 << "2";
        QTest::newRow("k far out") << 0 << "-2147483647" << -1 << "-2147483648";
    }
    void stepping() {
        QFETCH(int, edit);
        QFETCH(QString, start);
        QFETCH(int, steps);
        QFETCH(QString, end);
        SpinEdit* e = Edit(edit);
        Type(e, start.toUtf8().constData());
        for (int i = 0; i < std::abs(steps); ++i)
            QTest::keyClick(e, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(QString::fromStdString(e->Text()), end);
    }

    void arrowsStepByOne() {
        SpinEdit* n = w_->CSpinEdit2;
        Type(n, "1");
        // The lower half of the right end is the down arrow, the upper half the up arrow.
        const QPoint down(n->width() - 4, n->height() - 4), up(n->width() - 4, 4);
        QTest::mouseClick(n, Qt::LeftButton, {}, down);
        QCOMPARE(n->Text(), "1");
        QTest::mouseClick(n, Qt::LeftButton, Qt::ControlModifier, up);
        QCOMPARE(n->Text(), "2");
        SpinEdit* k = w_->CSpinEdit1;
        Type(k, "0");
        QTest::mouseClick(k, Qt::LeftButton, {}, QPoint(k->width() - 4, k->height() - 4));
        QCOMPARE(k->Text(), "-1");
    }

    void lettersReadAsMinValue() {
        Type(w_->CSpinEdit1, "abc");
        QVERIFY(Run(w_->N31));
        QCOMPARE(w_->Form().state.last_run->inputs.k, "abc");
        QCOMPARE(w_->CSpinEdit1->Text(), "0");
        QCOMPARE(QApplication::focusWidget(), w_->CSpinEdit1);
    }

    void errorShowsBoxAndWindowGoesOn() {
        Type(w_->CSpinEdit2, "-1");
        QVERIFY(Run(w_->N31));
        QCOMPARE(fake_->errors, QStringList{"Отрицательный объём выборки: N=-1."});
        QCOMPARE(w_->Memo1->toPlainText(), QString("   Задача 3.\n"));
        Type(w_->CSpinEdit2, "5");
        QVERIFY(Run(w_->N31));
        QCOMPARE(fake_->errors.size(), 1);
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 35);
    }

    // Run also under a Russian locale (see CMakeLists.txt), where the separator is ",".
    void decimalSeparatorFromLocale() {
        const QString sep = QLocale::system().decimalPoint();
        QCOMPARE(w_->DecimalSeparator(), sep);
        QVERIFY(Run(w_->N31));
        const QStringList lines = w_->Memo1->toPlainText().split('\n');
        const QString mean = lines.value(13);  // after the header and the 12 values of N
        QVERIFY2(mean.startsWith("Выборочное среднее=") && mean.contains(sep), qPrintable(mean));
        QVERIFY(!mean.contains(sep == "." ? "," : "."));
        QEvent change(QEvent::LocaleChange);
        QApplication::sendEvent(w_.get(), &change);
        QCOMPARE(w_->DecimalSeparator(), sep);
    }

    // Under a Russian locale Qt's own texts are Russian too.
    void qtTextsInRussian() {
        if (!QLocale::system().name().startsWith("ru")) QSKIP("needs a Russian locale");
        QVERIFY(InstallQtTranslations());
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Save As"), QString("Сохранить как"));
        QCOMPARE(QCoreApplication::translate("QWidgetTextControl", "&Copy"),
                 QString("&Копировать"));
    }

    void helpTwice() {
        QVERIFY(Run(w_->N2));
        const QString first = w_->Memo1->toPlainText();
        QVERIFY(Run(w_->N2));
        QCOMPARE(w_->Memo1->toPlainText(), first);
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 17);
        QCOMPARE(first.split('\n').first(), QString("       Задача 1а."));
        QCOMPARE(first.count('\n'), 17);
        QVERIFY(fake_->errors.isEmpty());
        QVERIFY(w_->Image1->Image() != ToQImage(Bitmap(500, 300, clWhite)));
    }

    void saveTextKeepsUserEdits() {
        QTemporaryDir dir;
        QVERIFY(Run(w_->N2));
        QTextCursor c = w_->Memo1->textCursor();
        c.movePosition(QTextCursor::End);
        c.insertText(QString::fromUtf8("x中\ny"));
        const QString path = dir.filePath("report");
        fake_->names.push_back(path);
        w_->N7->trigger();
        const std::string expected = w_->Form().state.Memo1.Lines.Text();
        QVERIFY(expected.ends_with("x中\r\ny"));
        QCOMPARE(ReadAll(path), QByteArray::fromStdString(ToCp1251(expected).bytes));
        QVERIFY(ReadAll(path).endsWith("x?\r\ny"));
        QCOMPARE(fake_->infos, QStringList{QString::fromStdString(ReplacedCharsMessage(1))});
        QVERIFY(w_->Memo1->toPlainText().endsWith(QString::fromUtf8("x中\ny")));
        // The next command sees the edits too: a line goes after the user's unfinished one.
        QVERIFY(Run(w_->N2));
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 17);
    }

    void saveCancelledOrFailing() {
        fake_->names.push_back(std::nullopt);
        w_->N7->trigger();
        w_->N8->trigger();
        QCOMPARE(fake_->asked, (QList<SaveKind>{SaveKind::Text, SaveKind::Picture}));
        QVERIFY(fake_->errors.isEmpty());
        fake_->names.push_back("/nonexistent-kvarteon-dir/a.txt");
        w_->N7->trigger();
        QCOMPARE(fake_->errors, QStringList{"Cannot create file /nonexistent-kvarteon-dir/a.txt."});
    }

    void savePictureIsBmpWhateverTheName() {
        QTemporaryDir dir;
        QVERIFY(Run(w_->N2));
        const QString path = dir.filePath("picture.wmf");
        fake_->names.push_back(path);
        w_->N8->trigger();
        const std::vector<uint8_t> bmp = EncodeBmp(w_->Form().state.Image1.Picture);
        QCOMPARE(ReadAll(path), QByteArray(reinterpret_cast<const char*>(bmp.data()), bmp.size()));
        QVERIFY(ReadAll(path).startsWith("BM"));
    }

    void cancelLongCommand() {
        Type(w_->CSpinEdit3, "100000");  // each value a sum of 100000 draws: a long command
        Type(w_->CSpinEdit2, "900000");  // typed last: N keeps the focus and is not clamped
        w_->N31->trigger();
        QVERIFY(w_->Busy());
        QTRY_VERIFY_WITH_TIMEOUT(w_->ProgressDialog() && w_->ProgressDialog()->isVisible(), 5000);
        // Let the worker write something first, however loaded the machine is.
        auto* bar = w_->ProgressDialog()->findChild<QProgressBar*>();
        QVERIFY(bar);
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > bar->minimum(), 30000);
        // The window takes no input while the command runs.
        QTest::keyClick(w_->CSpinEdit1, Qt::Key_Up);
        w_->N2->trigger();
        QCOMPARE(w_->CSpinEdit1->Text(), "11");
        QSignalSpy done(w_.get(), &MainWindow::CommandFinished);
        auto* cancel = w_->ProgressDialog()->findChild<QPushButton*>();
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(done.wait(30000));
        QCOMPARE(fake_->errors, QStringList{"Команда прервана пользователем."});
        // The values are computed before their lines are written: a cancel leaves the header.
        const int lines = w_->Form().state.Memo1.Lines.Count();
        QVERIFY(lines >= 1 && lines < 900000);
        QCOMPARE(w_->Memo1->blockCount(), lines + 1);
        // The dialog's focus change clamped nothing.
        QCOMPARE(w_->CSpinEdit2->Text(), "900000");
        QVERIFY(!w_->Busy());
    }

    void closeWhileRunningCancelsThenCloses() {
        Type(w_->CSpinEdit3, "100000");
        Type(w_->CSpinEdit2, "900000");
        w_->N31->trigger();
        QVERIFY(!w_->close());
        QVERIFY(w_->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w_->isVisible(), 30000);
        QVERIFY(!w_->Busy());
        QVERIFY(fake_->errors.isEmpty());
    }

    // A menu item chosen with the keyboard or the mouse reads the edit being typed in as it
    // stands: the menu bar taking the focus is no move to another control.
    void menuChoiceDoesNotClamp_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Alt, arrows, Return") << "alt";
        QTest::newRow("F10, arrows, Return") << "f10";
        QTest::newRow("mouse") << "mouse";
    }
    void menuChoiceDoesNotClamp() {
        QFETCH(QString, how);
        Type(w_->CSpinEdit2, "500");
        QSignalSpy done(w_.get(), &MainWindow::CommandFinished);
        QMenuBar* bar = w_->menuBar();
        if (how == "mouse") {
            QTest::mouseClick(bar, Qt::LeftButton, {},
                              bar->actionGeometry(w_->Tasks1->menuAction()).center());
            QTRY_VERIFY(w_->Tasks1->isVisible());
            QTest::mouseClick(w_->Tasks1, Qt::LeftButton, {},
                              w_->Tasks1->actionGeometry(w_->N31).center());
        } else {
            if (how == "alt") {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Alt);
                QTRY_VERIFY(bar->hasFocus());
                QTest::keyClick(bar, Qt::Key_Down);
            } else {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
            }
            QTRY_VERIFY(w_->Tasks1->isVisible());
            // "Задача 1а" is active; the separators are skipped.
            for (int i = 0; i < 3; ++i) QTest::keyClick(w_->Tasks1, Qt::Key_Down);
            QCOMPARE(w_->Tasks1->activeAction(), w_->N31);
            QTest::keyClick(w_->Tasks1, Qt::Key_Return);
        }
        QVERIFY(done.count() > 0 || done.wait(60000));
        QCOMPARE(w_->Form().state.last_run->inputs.N, "500");
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 530);
        QCOMPARE(w_->CSpinEdit2->Text(), "500");
    }

    // Exercise 4, then its continuation through the button: lines added to the report, the
    // button disabled after it, a second click ignored.
    void continueThroughTheButton() {
        QVERIFY(Run(w_->N41));
        QVERIFY(w_->Button1->isEnabled());
        const std::string report = w_->Form().state.Memo1.Lines.Text();
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 167);
        QSignalSpy done(w_.get(), &MainWindow::CommandFinished);
        QTest::mouseClick(w_->Button1, Qt::LeftButton);
        QTest::mouseClick(w_->Button1, Qt::LeftButton);
        QVERIFY(done.count() > 0 || done.wait(60000));
        QTest::mouseClick(w_->Button1, Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(done.count(), 1);
        QVERIFY(!w_->Button1->isEnabled());
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 174);
        QVERIFY(w_->Form().state.Memo1.Lines.Text().starts_with(report));
        QCOMPARE(w_->Memo1->blockCount(), 175);
        QVERIFY(fake_->errors.isEmpty());
    }

    // The copied line gives the batch command's report and picture, byte for byte, after
    // each sequence; the commands at its end are the ones that made what the panes show.
    void copiedLineRepeatsThePanes_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<bool>("residuals");  // given on the line, from an earlier exercise 4
        QTest::newRow("4, continue") << QStringList{"4", "continue"} << " 4 continue" << false;
        QTest::newRow("help") << QStringList{"help"} << " help" << false;
        QTest::newRow("3, help") << QStringList{"3", "help"} << " help" << false;
        QTest::newRow("4, help, continue")
            << QStringList{"4", "help", "continue"} << " help continue" << true;
        QTest::newRow("4, 1a, continue")
            << QStringList{"4", "1a", "continue"} << " 1a continue" << true;
        QTest::newRow("2") << QStringList{"2"} << " 2" << false;
    }
    void copiedLineRepeatsThePanes() {
        QFETCH(QStringList, commands);
        QFETCH(QString, tail);
        QFETCH(bool, residuals);
        QTemporaryDir dir;
        w_->CheckBox1->setChecked(true);
        for (const QString& c : commands) {
            if (c == "continue") {
                QVERIFY(Click(w_->Button1));
                continue;
            }
            QAction* a = c == "1a"  ? w_->Task11
                         : c == "2" ? w_->N21
                         : c == "3" ? w_->N31
                         : c == "4" ? w_->N41
                                    : w_->N2;
            QVERIFY(Run(a));
        }
        QVERIFY(w_->CopyCommandLineAction->isEnabled());
        w_->CopyCommandLineAction->trigger();
        const QString line = QGuiApplication::clipboard()->text();
        QVERIFY2(line.endsWith(tail), qPrintable(line));
        QVERIFY2(line.contains("--residual-counts") == residuals, qPrintable(line));
        QVERIFY(RunBatch(line, dir.path()));
        QCOMPARE(ReadAll(dir.filePath("report.txt")), ReportBytes());
        QCOMPARE(ReadAll(dir.filePath("picture.bmp")), PictureBytes());
    }

    // Nothing the batch command can repeat: before any command, after a cancel, after the
    // user typed into the report and continued.
    void nothingToCopy() {
        QVERIFY(!w_->CopyCommandLineAction->isEnabled());
        QVERIFY(Run(w_->N41));
        QVERIFY(w_->CopyCommandLineAction->isEnabled());
        QTextCursor c = w_->Memo1->textCursor();
        c.movePosition(QTextCursor::End);
        c.insertText("typed");
        QVERIFY(Click(w_->Button1));
        QVERIFY(!w_->CopyCommandLineAction->isEnabled());
        QVERIFY(!w_->CommandLine());

        Type(w_->CSpinEdit3, "100000");
        Type(w_->CSpinEdit2, "900000");
        QSignalSpy done(w_.get(), &MainWindow::CommandFinished);
        w_->N31->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w_->ProgressDialog(), 5000);
        QTest::keyClick(w_->ProgressDialog(), Qt::Key_Escape);
        QVERIFY(done.wait(30000));
        QCOMPARE(fake_->errors, QStringList{"Команда прервана пользователем."});
        QVERIFY(!w_->CopyCommandLineAction->isEnabled());
    }

    // A real box the worker waits for is open when the progress delay runs out: it stays the
    // one modal window, Return closes it, the command ends with its next box, and the window
    // takes commands again.
    void boxOpenWhenProgressDelayEnds() {
        QtDialogs dialogs;
        QVERIFY(Reopen(dialogs));
        Type(w_->CSpinEdit1, "-5");
        Type(w_->CSpinEdit3, "-1");
        QVERIFY(Run(w_->N41));
        QVERIFY(w_->Button1->isEnabled());

        QStringList texts, problems;
        QElapsedTimer open_for;
        QMessageBox* seen = nullptr;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, [&] {
            auto* box = Shown<QMessageBox>();
            if (!box) return;
            if (box != seen) {
                seen = box;
                open_for.start();
            }
            if (open_for.elapsed() < MainWindow::kProgressDelayMs + 200) return;
            if (w_->ProgressDialog()) problems << "progress dialog over " + box->text();
            if (box->windowTitle() != ApplicationTitle())
                problems << "caption " + box->windowTitle();
            texts << box->text();
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box,
                            Qt::Key_Return);
        });
        watch.start();
        QVERIFY(Click(w_->Button1, 20000));
        watch.stop();
        QCOMPARE(problems, QStringList());
        QCOMPARE(texts, (QStringList{"sqrt: DOMAIN error", "Invalid floating point operation."}));
        QVERIFY(!w_->Busy());
        QVERIFY(Run(w_->N2));
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 17);
        w_.reset();
    }

    // The window's close request during a long command, once the progress dialog is up: the
    // window is not blocked (so the window manager's close reaches it), the command is
    // cancelled, the window closes.
    void closeWithProgressDialogUp() {
        BlockWatch watch;
        w_->installEventFilter(&watch);
        Type(w_->CSpinEdit1, "5000");
        Type(w_->CSpinEdit3, "1000");
        w_->CheckBox1->setChecked(true);
        w_->N11->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w_->ProgressDialog(), 5000);
        QVERIFY(!watch.blocked);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!w_->close());
        QTRY_VERIFY_WITH_TIMEOUT(!w_->isVisible(), 30000);
        QVERIFY(!w_->Busy());
        QVERIFY(fake_->errors.isEmpty());
        w_->removeEventFilter(&watch);
    }

    void accessibleNames() {
        const QList<QWidget*> controls = {w_->Image1,     w_->Memo1,      w_->CSpinEdit1,
                                          w_->CSpinEdit2, w_->CSpinEdit3, w_->CSpinEdit4,
                                          w_->CheckBox1,  w_->CheckBox2,  w_->Button1};
        QStringList names;
        for (QWidget* c : controls) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
            QVERIFY(a);
            names << a->text(QAccessible::Name);
        }
        QCOMPARE(names, (QStringList{"Рисунок", "Отчёт", "k=", "N=", "n=", "M=", "График",
                                     "Уменьшить", "Продолжить"}));
        Type(w_->CSpinEdit3, "100000");
        Type(w_->CSpinEdit2, "900000");
        QSignalSpy done(w_.get(), &MainWindow::CommandFinished);
        w_->N31->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w_->ProgressDialog(), 5000);
        for (QWidget* c : w_->ProgressDialog()->findChildren<QWidget*>()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
            QVERIFY(a);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty() || qobject_cast<QLabel*>(c),
                     c->metaObject()->className());
        }
        w_->ProgressDialog()->reject();
        QVERIFY(done.wait(30000));
    }

    // The picture's menu, by a right click, lists its actions with their keys; the keys work
    // window-wide, wherever the focus is, and leave it there; the report keeps its own keys.
    void pictureActionsFromKeyboard_data() {
        QTest::addColumn<int>("focus");  // 0: the report, 1: N being typed in
        QTest::newRow("report") << 0;
        QTest::newRow("spin edit") << 1;
    }
    void pictureActionsFromKeyboard() {
        QFETCH(int, focus);
        QStringList items;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    items << a->text() + "\t" + a->shortcut().toString(QKeySequence::PortableText);
            menu->close();
        });
        QTest::mouseClick(w_->windowHandle(), Qt::RightButton, {},
                          w_->Image1->mapTo(w_.get(), QPoint(100, 100)));
        QCOMPARE(items, (QStringList{"Копировать рисунок\tCtrl+Shift+C",
                                     "Сохранить рисунок в PNG…\tCtrl+Shift+S",
                                     "Копировать командную строку\tCtrl+Shift+L"}));

        w_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w_.get()));
        QVERIFY(Run(w_->N2));
        QWidget* at = focus == 0 ? static_cast<QWidget*>(w_->Memo1) : w_->CSpinEdit2;
        if (focus == 0) {
            w_->Memo1->setFocus(Qt::MouseFocusReason);
            w_->Memo1->selectAll();
        } else {
            Type(w_->CSpinEdit2, "500");
        }
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
                 w_->Image1->Image());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), *w_->CommandLine());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(fake_->asked, QList<SaveKind>{SaveKind::Png});
        QCOMPARE(QApplication::focusWidget(), at);
        if (focus == 0) {
            QTest::keyClick(w_->Memo1, Qt::Key_C, Qt::ControlModifier);
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     w_->Memo1->textCursor().selection().toPlainText());
            QVERIFY(QGuiApplication::clipboard()->text().contains("Задача 1а"));
        } else {
            QCOMPARE(w_->CSpinEdit2->Text(), "500");
        }
    }

    // A click on the picture takes no focus, so it clamps no edit being typed in: the next
    // command reads N as typed.
    void clickOnPictureKeepsTypedValue() {
        Type(w_->CSpinEdit2, "500");
        for (const QPoint at : {QPoint(200, 150), QPoint(20, 20)})
            QTest::mouseClick(w_->windowHandle(), Qt::LeftButton, {},
                              w_->Image1->mapTo(w_.get(), at));
        QCOMPARE(QApplication::focusWidget(), w_->CSpinEdit2);
        QMenuBar* bar = w_->menuBar();
        QSignalSpy done(w_.get(), &MainWindow::CommandFinished);
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(w_->Tasks1->menuAction()).center());
        QTRY_VERIFY(w_->Tasks1->isVisible());
        QTest::mouseClick(w_->Tasks1, Qt::LeftButton, {},
                          w_->Tasks1->actionGeometry(w_->Task11).center());
        QVERIFY(done.count() > 0 || done.wait(60000));
        QCOMPARE(w_->Form().state.last_run->inputs.N, "500");
        QVERIFY(w_->Form().state.Memo1.Lines.Count() > 500);
        QCOMPARE(w_->CSpinEdit2->Text(), "500");
    }

    // A FIFO as the target of any save gives the open error at once instead of waiting for a
    // reader; a watchdog opens the other end if the window hangs, so that the test fails.
    void saveToFifoDoesNotBlock_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("text") << 0;
        QTest::newRow("picture") << 1;
        QTest::newRow("png") << 2;
    }
    void saveToFifoDoesNotBlock() {
        QFETCH(int, kind);
        QTemporaryDir dir;
        const QString fifo = dir.filePath("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::atomic<bool> returned{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 300 && !returned; ++i) QThread::msleep(10);
            if (!returned) ::close(::open(QFile::encodeName(fifo).constData(), O_RDONLY));
        });
        fake_->names.push_back(fifo);
        QAction* actions[] = {w_->N7, w_->N8, w_->SavePngAction};
        actions[kind]->trigger();
        returned = true;
        watchdog.join();
        QCOMPARE(fake_->errors, QStringList{"Cannot create file " + fifo + "."});
    }

    // The PNG dialog adds ".png" to a name without an extension; the text dialog adds nothing.
    void pngDialogAddsExtension() {
        QTemporaryDir dir;
        QtDialogs dialogs;
        for (const SaveKind kind : {SaveKind::Png, SaveKind::Text}) {
            QTimer::singleShot(0, [&] {
                auto* d = Shown<QFileDialog>();
                QVERIFY(d);
                d->selectFile(dir.filePath("picture"));
                static_cast<QDialog*>(d)->accept();
            });
            const std::optional<QString> name = dialogs.AskSaveName(w_.get(), kind);
            QVERIFY(name);
            QCOMPARE(*name, dir.filePath(kind == SaveKind::Png ? "picture.png" : "picture"));
        }
    }

    // The families given to Qt: the whole list where its first is installed or none is, else
    // the first installed alone; and on this machine's fonts, the font Qt draws with is the
    // one it draws with for the whole list.
    void fontFamiliesResolvedAsQtWould() {
        const QStringList wanted = {"A", "B", "C"};
        const struct {
            QStringList installed;
            QStringList given;
        } cases[] = {{{"A", "B", "C"}, wanted},
                     {{"A"}, wanted},
                     {{"B", "C"}, {"B"}},
                     {{"C"}, {"C"}},
                     {{}, wanted}};
        for (const auto& c : cases)
            QCOMPARE(ResolvedFontFamilies(
                         wanted, [&](const QString& f) { return c.installed.contains(f); }),
                     c.given);
        QFont whole, resolved;
        whole.setFamilies(WindowFontFamilies());
        resolved.setFamilies(ResolvedFontFamilies(WindowFontFamilies(), [](const QString& f) {
            return QFontDatabase::families().contains(f, Qt::CaseInsensitive);
        }));
        QCOMPARE(QFontInfo(resolved).family(), QFontInfo(whole).family());
    }

    // Until released, the style makes the menu bar's extension button without its icon;
    // released, that button has the base style's icon, and later ones have it from the start.
    void menuBarExtensionIconAfterFirstPaint() {
        const QString name = QApplication::style()->name();
        const auto icon_of = [](const QMainWindow& window) {
            auto* b = window.menuBar()->findChild<QToolButton*>("qt_menubar_ext_button");
            return b ? b->icon().pixmap(16).toImage() : QImage();
        };
        auto* style = new FirstPaintStyle(QStyleFactory::create(name));
        QApplication::setStyle(style);
        QMainWindow first;
        const QImage before = icon_of(first);
        style->Release(first);
        const QImage released = icon_of(first);
        QMainWindow later;
        const QImage from_start = icon_of(later);
        QApplication::setStyle(QStyleFactory::create(name));
        const std::unique_ptr<QStyle> plain(QStyleFactory::create(name));
        const QImage expected =
            plain->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16).toImage();
        QVERIFY(before.isNull());
        QVERIFY(!expected.isNull());
        QCOMPARE(released, expected);
        QCOMPARE(from_start, expected);
    }

    // The window's font stays the window's: the application's font, and a menu's (a window of
    // its own), stay the default one; the report pane lays its text out in the window's.
    void windowFontStaysInTheWindow() {
        QVERIFY(QGuiApplication::font() != w_->font());
        QCOMPARE(w_->Tasks1->font(), QApplication::font(w_->Tasks1));
        const QFontInfo report(w_->Memo1->document()->defaultFont()), window(w_->font());
        QCOMPARE(report.family(), window.family());
        QCOMPARE(report.pixelSize(), window.pixelSize());
    }

    // The edits draw in the window's font; the longest number, typed, scrolls the field so
    // that the cursor at its end shows.
    void spinEditsInWindowFont() {
        for (int i = 0; i < 4; ++i) {
            SpinEdit* e = Edit(i);
            QLineEdit* line = e->findChild<QLineEdit*>();
            QVERIFY(line);
            QCOMPARE(QFontInfo(line->font()).pixelSize(), QFontInfo(w_->font()).pixelSize());
            QCOMPARE(line->font().stretch(), w_->font().stretch());
            QCOMPARE(line->font().family(), w_->font().family());
            Type(e, "-2147483648");
            QCOMPARE(line->text(), "-2147483648");
            e->grab();  // a line edit scrolls to its cursor when it paints
            const QRect cursor = line->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            QVERIFY2(line->rect().contains(cursor.topLeft()),
                     qPrintable(QString("%1,%2 %3x%4 in %5x%6")
                                    .arg(cursor.x())
                                    .arg(cursor.y())
                                    .arg(cursor.width())
                                    .arg(cursor.height())
                                    .arg(line->width())
                                    .arg(line->height())));
        }
    }

    void mathBoxFromWorkerIsShownByWindowThread() {
        bool returned = false;
        std::thread worker([&] {
            w_->MathBox().Show("sqrt: DOMAIN error");
            returned = true;
        });
        QTRY_COMPARE(fake_->maths.size(), 1);
        worker.join();
        QVERIFY(returned);
        QCOMPARE(fake_->maths.first(), QString("sqrt: DOMAIN error"));
        QVERIFY(fake_->maths_on_gui_thread);
    }

    void pictureContextMenu() {
        QTemporaryDir dir;
        QVERIFY(!w_->Form().state.last_run);
        QVERIFY(Run(w_->N2));
        w_->CopyPictureAction->trigger();
        const QImage copied = QGuiApplication::clipboard()->image();
        QCOMPARE(copied.size(), QSize(500, 300));
        QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), w_->Image1->Image());

        const QString png = dir.filePath("picture.png");
        fake_->names.push_back(png);
        w_->SavePngAction->trigger();
        QVERIFY(ReadAll(png).startsWith("\x89PNG"));

        Type(w_->CSpinEdit3, "2 3");
        w_->CheckBox2->setChecked(true);
        QVERIFY(Run(w_->N31));
        w_->CopyCommandLineAction->trigger();
        // Run from the build tree, the line starts with the batch command built beside it.
        const QString line = QGuiApplication::clipboard()->text();
        const QString program = line.section(' ', 0, 0);
        QVERIFY2(program.startsWith('/') && program.endsWith("/kvarteon-cli") &&
                     QFileInfo(program).isExecutable(),
                 qPrintable(line));
        QCOMPARE(line.section(' ', 1),
                 "--seed 1234 --k=11 --N=12 --n='2 3' --M=22 --reduce "
                 "--decimal-separator=" +
                     w_->DecimalSeparator() + " 3");
    }

    // Pasted, the line's first word runs: the bare name from the installed folder, where the
    // batch command is on the path beside the window; elsewhere the one built with it.
    void batchProgram() {
        QCOMPARE(BatchProgram(KVARTEON_INSTALL_BINDIR), "kvarteon-cli");
        QCOMPARE(BatchProgram(KVARTEON_INSTALL_BINDIR "/"), "kvarteon-cli");
        for (const char* dir : {"/nonexistent-kvarteon-dir", ""}) {
            const QString p = QString::fromStdString(BatchProgram(dir));
            QVERIFY2(p.startsWith('/') && QFileInfo(p).isExecutable(), qPrintable(p));
        }
    }

    // The progress dialog of a command whose length is not known yet shows a busy bar and the
    // seconds gone; once the command reports, the part done.
    void progressBusyUntilReported() {
        std::atomic<int> step{0};
        QSignalSpy done(&w_->Runner(), &CommandRunner::Finished);
        QVERIFY(w_->Runner().Start([&](IProgress& p) {
            while (step == 0) std::this_thread::yield();
            p.Report(1, 4);
            while (step == 1) std::this_thread::yield();
        }));
        QTRY_VERIFY_WITH_TIMEOUT(w_->ProgressDialog(), 5000);
        auto* bar = w_->ProgressDialog()->findChild<QProgressBar*>();
        QVERIFY(bar);
        QCOMPARE(bar->maximum(), 0);
        bool shows_seconds = false;
        for (QLabel* l : w_->ProgressDialog()->findChildren<QLabel*>())
            shows_seconds = shows_seconds || l->text() == "Прошло 0 с";
        QVERIFY(shows_seconds);
        step = 1;
        QTRY_COMPARE(bar->value(), 250);
        QCOMPARE(bar->maximum(), 1000);
        step = 2;
        QVERIFY(done.wait(5000));
        QVERIFY(!w_->ProgressDialog());
    }

    void applicationTitle_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/kvarteon"
                               << "kvarteon";
        QTest::newRow("upper, extension") << "/opt/KVARTEON.EXE"
                                          << "Kvarteon";
        QTest::newRow("mixed") << "kVaRtEoN"
                               << "kvarteon";
        QTest::newRow("dots") << "/a/my.App.bin"
                              << "my.app";
    }
    void applicationTitle() {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitle(file), title);
    }

    void reportTextConversions() {
        QCOMPARE(ReportToView("a\r\nb\r\n"), QString("a\nb\n"));
        const QString raw =
            QString("a") + QChar::ParagraphSeparator + "b" + QChar::LineSeparator + QChar(0xA0);
        QCOMPARE(ReportFromView(raw), std::string("a\r\nb\r\n\xC2\xA0"));
    }

    void pictureScale() {
        const QSize picture(500, 300);
        QCOMPARE(PictureView::DeviceSize(picture, 1.0), QSize(500, 300));
        QCOMPARE(PictureView::DeviceSize(picture, 1.25), QSize(625, 375));
        QCOMPARE(PictureView::DeviceSize(picture, 1.5), QSize(750, 450));
        QCOMPARE(PictureView::DeviceSize(picture, 2.0), QSize(1000, 600));
    }

    // Each colour (0x00BBGGRR, its high byte ignored) becomes the opaque QRgb of its parts.
    void picturePixelsKeepTheirColours() {
        const TColor colours[] = {0x00123456u, 0xff0000ffu, 0x0000ff00u, 0x01ff0000u, clWhite};
        Bitmap b(static_cast<int>(std::size(colours)), 2);
        for (int x = 0; x < b.Width(); ++x) b.Set(x, 1, colours[x]);
        const QImage image = ToQImage(b);
        for (int x = 0; x < b.Width(); ++x) {
            const TColor c = colours[x];
            QCOMPARE(image.pixel(x, 1), qRgb(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff));
            QCOMPARE(image.pixel(x, 0), qRgb(255, 255, 255));
        }
    }

    // Run also at the scale 2 (see CMakeLists.txt): the picture fills its place in device
    // pixels, each device pixel the nearest picture pixel.
    void pictureScaledWithWindow() {
        const qreal dpr = w_->devicePixelRatioF();
        if (dpr != std::floor(dpr)) QSKIP("exact pixels only at a whole scale");
        QVERIFY(Run(w_->N21));
        const QImage shown = w_->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage& picture = w_->Image1->Image();
        QCOMPARE(shown.size(), PictureView::DeviceSize(picture.size(), dpr));
        int wrong = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const int px =
                    std::min(picture.width() - 1, int(x * picture.width() / shown.width()));
                const int py =
                    std::min(picture.height() - 1, int(y * picture.height() / shown.height()));
                wrong += shown.pixel(x, y) != picture.pixel(px, py);
            }
        QCOMPARE(wrong, 0);
    }

    // The Qt save dialogs: their filters, the remembered name and filter, cancel.
    void qtSaveDialogs() {
        QTemporaryDir dir;
        QtDialogs dialogs("Kvarteon");
        const QString name = dir.filePath("report.doc");
        QStringList filters, patterns;
        QString offered, offered_filter;
        const auto answer = [&](bool accept, const QString& pick_filter) {
            QTimer::singleShot(0, [&, accept, pick_filter] {
                auto* d = Shown<QFileDialog>();
                QVERIFY(d);
                filters = d->nameFilters();
                offered = d->selectedFiles().value(0);
                offered_filter = d->selectedNameFilter();
                if (auto* m = d->findChild<QFileSystemModel*>()) patterns = m->nameFilters();
                if (!pick_filter.isEmpty()) d->selectNameFilter(pick_filter);
                d->selectFile(name);
                accept ? static_cast<QDialog*>(d)->accept() : d->reject();
            });
        };
        answer(true, {});
        QCOMPARE(dialogs.AskSaveName(w_.get(), SaveKind::Text), std::optional<QString>(name));
        QCOMPARE(filters, QStringList{"textfiles(*.txt;*.doc)"});
        QCOMPARE(patterns, (QStringList{"*.txt", "*.doc"}));
        answer(false, {});
        QCOMPARE(dialogs.AskSaveName(w_.get(), SaveKind::Text), std::nullopt);
        QCOMPARE(offered, name);

        answer(true, "Bitmaps (*.bmp)");
        QVERIFY(dialogs.AskSaveName(w_.get(), SaveKind::Picture));
        QCOMPARE(filters,
                 (QStringList{"All (*.bmp;*.ico;*.emf;*.wmf)", "Bitmaps (*.bmp)", "Icons (*.ico)",
                              "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)"}));
        QCOMPARE(offered_filter, QString("All (*.bmp;*.ico;*.emf;*.wmf)"));
        answer(false, {});
        QCOMPARE(dialogs.AskSaveName(w_.get(), SaveKind::Picture), std::nullopt);
        QCOMPARE(offered_filter, QString("Bitmaps (*.bmp)"));
    }

    // No thread to be had: the command ends in its error box and the window goes on. The
    // limit on threads binds only a user other than root, so root runs it as nobody (keeping
    // root as the saved user, to come back).
    void threadStartFails() {
        const uid_t uid = ::getuid();
        rlimit old{};
        QCOMPARE(::getrlimit(RLIMIT_NPROC, &old), 0);
        if (uid == 0) QCOMPARE(::setresuid(65534, 65534, 0), 0);
        rlimit none = old;
        none.rlim_cur = 0;
        QCOMPARE(::setrlimit(RLIMIT_NPROC, &none), 0);
        const bool ran = Run(w_->N31);
        const QStringList errors = fake_->errors;
        const bool busy = w_->Busy();
        const bool help = Run(w_->N2);
        ::setrlimit(RLIMIT_NPROC, &old);
        if (uid == 0) QCOMPARE(::setresuid(0, 0, 0), 0);
        QVERIFY(ran && help);
        QCOMPARE(errors, QStringList{kThreadStartFailed});
        QVERIFY(!busy);
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 17);
        QVERIFY(Run(w_->N31));
        QCOMPARE(w_->Form().state.Memo1.Lines.Count(), 42);
    }

    // The command's thread starts but the histogram's own threads cannot: the histogram runs
    // on the threads it has, and the report and picture are those of an unhindered run. Run in
    // a process of its own (see CMakeLists.txt), before anything has started those threads;
    // only root can take another user's limit for a while and come back.
    void histogramRunsOnTheThreadsItCanStart() {
        if (!qEnvironmentVariableIsSet("KV_FRESH_PROCESS")) QSKIP("needs a process of its own");
        if (::getuid() != 0) QSKIP("needs root");
        if (AvailableCores() < 2) QSKIP("the histogram runs on one thread here");
        Type(w_->CSpinEdit1, "100");
        w_->CheckBox1->setChecked(true);
        // Qt paints on a pool of threads that it starts as a paint needs them, and waits for
        // ever for one it cannot start: start them all first, and keep them.
        QThreadPool* paint_pool = QThreadPool::globalInstance();
        QVERIFY(paint_pool);
        paint_pool->setExpiryTimeout(-1);
        QSemaphore started, go, done;
        for (int i = 0; i < paint_pool->maxThreadCount(); ++i)
            paint_pool->start([&] {
                started.release();
                go.acquire();
                done.release();
            });
        started.acquire(paint_pool->maxThreadCount());
        go.release(paint_pool->maxThreadCount());
        done.acquire(paint_pool->maxThreadCount());
        rlimit old{};
        QCOMPARE(::getrlimit(RLIMIT_NPROC, &old), 0);
        QCOMPARE(::setresuid(65534, 65534, 0), 0);
        // Room for the command's thread and no more.
        QFile status("/proc/self/status");
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QByteArray text = status.readAll();
        const int at = text.indexOf("Threads:");
        const int threads = text.mid(at + 8, text.indexOf('\n', at) - at - 8).trimmed().toInt();
        rlimit one = old;
        one.rlim_cur = static_cast<rlim_t>(threads + 1);
        QCOMPARE(::setrlimit(RLIMIT_NPROC, &one), 0);
        const bool ran = Run(w_->Task11);
        ::setrlimit(RLIMIT_NPROC, &old);
        QCOMPARE(::setresuid(0, 0, 0), 0);
        QVERIFY(ran);
        QCOMPARE(fake_->errors, QStringList{});
        QVERIFY(!w_->Busy());
        const std::string report = w_->Form().state.Memo1.Lines.Text();
        const std::vector<uint8_t> picture = EncodeBmp(w_->Form().state.Image1.Picture);
        QVERIFY(!report.empty());
        QVERIFY(Run(w_->N2));
        QVERIFY(Run(w_->Task11));
        QCOMPARE(fake_->errors, QStringList{});
        QCOMPARE(w_->Form().state.Memo1.Lines.Text(), report);
        QVERIFY(EncodeBmp(w_->Form().state.Image1.Picture) == picture);
    }

    // Nothing but the report has the focus when the window opens: typed keys go into it.
    void reportHasFocusAtStart() {
        QCOMPARE(QApplication::focusWidget(), w_->Memo1);
        QTest::keyClick(w_->windowHandle(), 'a');
        QTest::keyClick(w_->windowHandle(), 'b');
        QCOMPARE(w_->Memo1->toPlainText(), "ab");
    }

    // Every box and the progress dialog carry the application's title; the window keeps its
    // own. Real boxes: an exercise's error, the cancel box, the replaced-characters box.
    void boxCaptions() {
        QtDialogs dialogs;
        QVERIFY(Reopen(dialogs));
        QTemporaryDir dir;
        QStringList captions, texts;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, [&] {
            if (auto* d = Shown<QFileDialog>()) {
                d->selectFile(dir.filePath("report.txt"));
                static_cast<QDialog*>(d)->accept();
            } else if (auto* box = Shown<QMessageBox>()) {
                captions << box->windowTitle();
                texts << box->text();
                box->accept();
            } else if (QDialog* p = w_->ProgressDialog(); p && !texts.contains("progress")) {
                captions << p->windowTitle();
                texts << "progress";
                p->reject();
            }
        });
        watch.start();
        Type(w_->CSpinEdit1, "0");  // exercise 2 divides by k
        QVERIFY(Run(w_->N21));
        QTextCursor c = w_->Memo1->textCursor();
        c.insertText(QString::fromUtf8("中"));
        w_->N7->trigger();
        Type(w_->CSpinEdit3, "100000");
        Type(w_->CSpinEdit2, "900000");
        QVERIFY(Run(w_->N31));
        watch.stop();
        QCOMPARE(
            texts,
            (QStringList{"Floating point division by zero.",
                         QString::fromStdString(ReplacedCharsMessage(1)).replace(' ', QChar::Nbsp),
                         "progress", "Команда прервана пользователем."}));
        QCOMPARE(captions, QStringList(4, ApplicationTitle()));
        QCOMPARE(w_->windowTitle(), "Квартеон");
        w_.reset();
    }

    // "Продолжить" shows disabled from the moment its own continuation starts: here while the
    // continuation's math box shows.
    void continueDisablesItsButtonAtOnce() {
        Type(w_->CSpinEdit1, "-5");
        Type(w_->CSpinEdit3, "-1");
        QVERIFY(Run(w_->N41));
        QVERIFY(w_->Button1->isEnabled());
        QList<bool> enabled_during;
        fake_->on_math = [&] { enabled_during << w_->Button1->isEnabled(); };
        QVERIFY(Click(w_->Button1));
        QVERIFY(!enabled_during.isEmpty());
        QCOMPARE(enabled_during.count(true), 0);
        QVERIFY(!w_->Button1->isEnabled());
    }

    // The window manager's close request while a box shows: the box goes, the command is
    // cancelled, the window closes, no further box shows.
    void closeWhileBoxShows_data() {
        QTest::addColumn<bool>("continuation");
        QTest::newRow("math box of the continuation") << true;
        QTest::newRow("error box of exercise 2") << false;
    }
    void closeWhileBoxShows() {
        QFETCH(bool, continuation);
        QtDialogs dialogs;
        QVERIFY(Reopen(dialogs));
        QStringList seen;
        QTimer watch;
        QElapsedTimer since_close;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, [&] {
            auto* box = Shown<QMessageBox>();
            if (!box) return;
            // A box that outlives the close request by long is answered, so that the test
            // goes on to fail rather than hang.
            if (since_close.isValid() && since_close.elapsed() > 3000) box->accept();
            if (seen.contains(box->text())) return;
            seen << box->text();
            if (seen.size() == 1) {
                since_close.start();
                CloseByWindowManager(w_.get());
            }
        });
        if (continuation) {
            Type(w_->CSpinEdit1, "-5");
            Type(w_->CSpinEdit3, "-1");
            QVERIFY(Run(w_->N41));
        } else {
            Type(w_->CSpinEdit1, "0");
        }
        watch.start();
        QTest::mouseClick(continuation ? static_cast<QWidget*>(w_->Button1) : w_->menuBar(),
                          Qt::LeftButton);
        if (!continuation) w_->N21->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!w_->isVisible(), 10000);
        QTest::qWait(100);
        watch.stop();
        QCOMPARE(seen, QStringList{continuation ? "sqrt: DOMAIN error"
                                                : "Floating point division by zero."});
        QVERIFY(!Shown<QMessageBox>());
        QVERIFY(!w_->Busy());
        w_.reset();
    }

    // A single-line edit takes pasted text up to its first line break.
    void pasteTakesFirstLine_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("cursor");  // -1: all selected
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line end") << "12" << -1 << "25\n"
                                  << "25";
        QTest::newRow("two lines") << "12" << -1 << "7\n8"
                                   << "7";
        QTest::newRow("CR LF") << "12" << -1 << "-3\r\n4"
                               << "-3";
        QTest::newRow("paragraph separator") << "12" << -1 << "9\u20290"
                                             << "9";
        QTest::newRow("into the middle") << "12" << 1 << "3\n4"
                                         << "132";
        QTest::newRow("break first") << "12" << 2 << "\n5"
                                     << "12";
        QTest::newRow("no break") << "12" << -1 << "2 3"
                                  << "2 3";
    }
    void pasteTakesFirstLine() {
        QFETCH(QString, start);
        QFETCH(int, cursor);
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        SpinEdit* e = w_->CSpinEdit1;
        Type(e, start.toUtf8().constData());
        QLineEdit* line = e->findChild<QLineEdit*>();
        if (cursor >= 0)
            line->setCursorPosition(cursor);
        else
            line->selectAll();
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(QString::fromStdString(e->Text()), shown);
        QVERIFY(Run(w_->N31));
        QCOMPARE(QString::fromStdString(w_->Form().state.last_run->inputs.k), shown);
    }

    // Run also at the scales 1.25 and 1.5 (see CMakeLists.txt): single-pixel lines keep one
    // width, the same amount of ink each, wherever they fall on the device pixels.
    void pictureLinesEven() {
        Bitmap b(500, 300);
        QList<int> xs;
        for (int i = 0; i < 60; ++i) xs << 10 + 7 * i + i % 3;
        for (int x : xs)
            for (int y = 0; y < 300; ++y) b.Set(x, y, clBlack);
        PictureView v;
        v.resize(500, 300);
        v.SetBitmap(b);
        const QImage shown = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = v.devicePixelRatioF();
        QCOMPARE(shown.size(), PictureView::DeviceSize(QSize(500, 300), dpr));
        const int row = shown.height() / 2;
        QStringList uneven;
        for (int x : xs) {
            int ink = 0;
            for (int dx = int(std::floor((x - 1) * dpr)); dx < int(std::ceil((x + 2) * dpr)); ++dx)
                ink += 255 - qGray(shown.pixel(dx, row));
            if (std::abs(ink - 255 * dpr) > 4) uneven << QString("x=%1: %2").arg(x).arg(ink);
        }
        QCOMPARE(uneven, QStringList());
    }

    // The file dialogs show a folder without reading any file in it (a read of a file such as
    // /proc/kmsg never returns): inotify sees no file opened while each dialog lists them.
    void fileDialogsReadNoFile() {
        QTemporaryDir dir;
        const QImage red = [] {
            QImage i(8, 8, QImage::Format_RGB32);
            i.fill(Qt::red);
            return i;
        }();
        QVERIFY(red.save(dir.filePath("data"), "PNG"));
        QVERIFY(red.save(dir.filePath("old"), "BMP"));
        QFile text(dir.filePath("notes"));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("#!/bin/sh\n") > 0);
        text.close();
        const int fd = ::inotify_init1(IN_NONBLOCK);
        QVERIFY(fd >= 0);
        QVERIFY(::inotify_add_watch(fd, QFile::encodeName(dir.path()).constData(),
                                    IN_OPEN | IN_ACCESS) >= 0);
        QtDialogs dialogs;
        for (const SaveKind kind : {SaveKind::Text, SaveKind::Picture, SaveKind::Png}) {
            bool listed = false;
            QTimer::singleShot(0, [&] {
                auto* d = Shown<QFileDialog>();
                QVERIFY(d);
                auto* model = d->findChild<QFileSystemModel*>();
                QVERIFY(model);
                model->setNameFilters({"*"});
                d->setDirectory(dir.path());
                QTRY_VERIFY(model->rowCount(model->index(dir.path())) == 3);
                QTest::qWait(300);  // the icons and types come after the names
                listed = true;
                d->reject();
            });
            QVERIFY(!dialogs.AskSaveName(w_.get(), kind));
            QVERIFY(listed);
        }
        QStringList opened;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(p);
                if (ev->len) opened << QString::fromLocal8Bit(ev->name);
                p += sizeof(inotify_event) + ev->len;
            }
        ::close(fd);
        QCOMPARE(opened, QStringList());
    }

    // Opened in /proc, where root's read of /proc/kmsg never returns, a dialog lists it and
    // closes. A hang ends the test program after a while.
    void fileDialogInProc() {
        if (::getuid() != 0) QSKIP("only root reads /proc/kmsg");
        std::atomic<bool> closed{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 2000 && !closed; ++i) QThread::msleep(10);
            if (!closed) {
                std::fprintf(stderr, "FAIL: the file dialog hangs in /proc\n");
                std::_Exit(1);
            }
        });
        QtDialogs dialogs;
        QTimer::singleShot(0, [&] {
            auto* d = Shown<QFileDialog>();
            QVERIFY(d);
            d->findChild<QFileSystemModel*>()->setNameFilters({"*"});
            d->setDirectory("/proc");
            QTest::qWait(1000);
            d->reject();
        });
        QVERIFY(!dialogs.AskSaveName(w_.get(), SaveKind::Text));
        closed = true;
        watchdog.join();
    }

    // The picture dialog opens with the remembered picture in its preview, and its list shows
    // every column whole.
    void pictureDialogPreviewAndColumns() {
        QTemporaryDir dir;
        QImage red(40, 20, QImage::Format_RGB32);
        red.fill(Qt::red);
        const QString name = dir.filePath("picture.bmp");
        QVERIFY(red.save(name, "BMP"));
        QtDialogs dialogs;
        QImage previewed;
        QStringList cut;
        const auto answer = [&](bool look) {
            QTimer::singleShot(0, [&, look] {
                auto* d = Shown<QFileDialog>();
                QVERIFY(d);
                if (look) {
                    QTest::qWait(200);
                    auto* preview = d->findChild<QLabel*>("preview");
                    QVERIFY(preview);
                    previewed = preview->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
                    auto* tree = d->findChild<QTreeView*>();
                    QVERIFY(tree && tree->isVisible());
                    QHeaderView* h = tree->header();
                    int total = 0;
                    for (int i = 0; i < h->count(); ++i) {
                        total += h->sectionSize(i);
                        if (h->sectionSize(i) < h->sectionSizeHint(i))
                            cut << d->findChild<QFileSystemModel*>()
                                       ->headerData(i, Qt::Horizontal)
                                       .toString();
                    }
                    if (total > tree->viewport()->width()) cut << "the list is wider than its view";
                }
                d->selectFile(name);
                static_cast<QDialog*>(d)->accept();
            });
        };
        answer(false);
        QCOMPARE(dialogs.AskSaveName(w_.get(), SaveKind::Picture), std::optional<QString>(name));
        answer(true);
        QCOMPARE(dialogs.AskSaveName(w_.get(), SaveKind::Picture), std::optional<QString>(name));
        QCOMPARE(previewed, red);
        QCOMPARE(cut, QStringList());
    }

    // The replaced-characters box holds its sentence on one line.
    void replacedCharactersBoxOnOneLine() {
        QtDialogs dialogs;
        int height = 0, line = 0;
        QString text;
        QTimer::singleShot(0, [&] {
            auto* box = Shown<QMessageBox>();
            QVERIFY(box);
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            QVERIFY(label);
            text = label->text();
            height = label->height();
            line = label->fontMetrics().lineSpacing();
            box->accept();
        });
        dialogs.Info(w_.get(), QString::fromStdString(ReplacedCharsMessage(2)));
        QCOMPARE(text.replace(QChar::Nbsp, ' '), QString::fromStdString(ReplacedCharsMessage(2)));
        QVERIFY2(height < 2 * line,
                 qPrintable(QString("%1 px for lines of %2").arg(height).arg(line)));
    }

    // What assistive technology reads of the spin edits: the value a command would read, the
    // bounds that apply and the text.
    void spinEditValuesForAssistiveTechnology_data() {
        QTest::addColumn<int>("edit");
        QTest::addColumn<QString>("typed");  // empty: the start value
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        const int lo = std::numeric_limits<int32_t>::min(),
                  hi = std::numeric_limits<int32_t>::max();
        QTest::newRow("k") << 0 << "" << 11 << lo << hi;
        QTest::newRow("N") << 1 << "" << 12 << 1 << 100;
        QTest::newRow("n") << 2 << "" << 23 << lo << hi;
        QTest::newRow("M") << 3 << "" << 22 << lo << hi;
        QTest::newRow("N typed above") << 1 << "500" << 500 << 1 << 100;
        QTest::newRow("k letters") << 0 << "x" << 0 << lo << hi;
        QTest::newRow("n negative") << 2 << "-7" << -7 << lo << hi;
    }
    void spinEditValuesForAssistiveTechnology() {
        QFETCH(int, edit);
        QFETCH(QString, typed);
        QFETCH(int, value);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        SpinEdit* e = Edit(edit);
        if (!typed.isEmpty()) Type(e, typed.toUtf8().constData());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(e);
        QVERIFY(a && a->valueInterface());
        QCOMPARE(a->valueInterface()->currentValue().toInt(), value);
        QCOMPARE(a->valueInterface()->minimumValue().toInt(), minimum);
        QCOMPARE(a->valueInterface()->maximumValue().toInt(), maximum);
        QCOMPARE(a->text(QAccessible::Value), QString::fromStdString(e->Text()));
        QCOMPARE(QString::fromStdString(e->Text()),
                 typed.isEmpty() ? QString::number(value) : typed);
    }

    // The picture is an image to assistive technology, described by what drew it and the texts
    // it shows: `texts` of them, each command's labels and numbers, after the description of
    // what the command draws. `prefix` starts the description (the whole of it where there is
    // no text).
    void pictureForAssistiveTechnology_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("graph");
        QTest::addColumn<QString>("k");
        QTest::addColumn<int>("texts");
        QTest::addColumn<QString>("prefix");
        const QString axis =
            "гистограмма 30000 нормальных чисел зелёными столбцами над осью; "
            "под осью подписи её делений, вверху слева объём выборки, "
            "выборочное среднее и дисперсия. Надписи в порядке рисования: ";
        QTest::newRow("1a, histogram")
            << "Task11" << true << "" << 13 << "Рисунок команды «Задача 1а»: " + axis;
        QTest::newRow("1b, no graph")
            << "N11" << false << "" << 0 << "Рисунок команды «Задача 1б»: пустой белый рисунок.";
        // The first bar's frequency stands above the picture: it shows no pixel.
        QTest::newRow("2") << "N21" << false << "" << 24
                           << "Рисунок команды «Задача 2»: столбцы сгруппированной "
                              "показательной выборки; под каждым правая граница его "
                              "интервала, над ним его частота; красная кривая подобранной "
                              "плотности и справа шкала её значений. Надписи в порядке "
                              "рисования: ";
        QTest::newRow("2, stopped at k=0")
            << "N21" << false << "0" << 0
            << "Рисунок команды «Задача 2», прерванной ошибкой или отменой: то, что она "
               "успела нарисовать.";
        QTest::newRow("3") << "N31" << false << "" << 0
                           << "Рисунок команды «Задача 3»: пустой белый рисунок.";
        QTest::newRow("4") << "N41" << false << "" << 15
                           << "Рисунок команды «Задача 4»: красные точки выборки и синяя "
                              "прямая регрессии; под осью подписи значений x, справа "
                              "подписи значений y. Надписи в порядке рисования: ";
        QTest::newRow("continue") << "Button1" << false << "" << 15
                                  << "Рисунок команды «Продолжить»: гистограмма остатков "
                                     "задачи 4 в пяти интервалах; под каждым столбцом левая "
                                     "граница его интервала, над ним его частота; красная "
                                     "кривая нормальной плотности и слева шкала её "
                                     "значений. Надписи в порядке рисования: ";
        QTest::newRow("help") << "N2" << false << "" << 3
                              << "Рисунок команды «Справка»: титульный лист: название "
                                 "программы, разработчики и год. Надписи в порядке "
                                 "рисования: ";
    }
    void pictureForAssistiveTechnology() {
        QFETCH(QString, action);
        QFETCH(bool, graph);
        QFETCH(QString, k);
        QFETCH(int, texts);
        QFETCH(QString, prefix);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w_->Image1);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Graphic);
        QVERIFY(a->imageInterface());
        QCOMPARE(a->text(QAccessible::Description), QString("Пустой белый рисунок."));
        w_->CheckBox1->setChecked(graph);
        if (!k.isEmpty()) Type(w_->CSpinEdit1, k.toUtf8().constData());
        if (action == "Button1") {
            QVERIFY(Run(w_->N41));
            QVERIFY(Click(w_->Button1));
        } else {
            const std::map<QString, QAction*> actions{{"Task11", w_->Task11}, {"N11", w_->N11},
                                                      {"N21", w_->N21},       {"N31", w_->N31},
                                                      {"N41", w_->N41},       {"N2", w_->N2}};
            QVERIFY(Run(actions.at(action)));
        }
        const QString d = a->text(QAccessible::Description);
        QCOMPARE(a->imageInterface()->imageDescription(), d);
        QVERIFY2(d.startsWith(prefix), qPrintable(d));
        const QString listed = d.mid(prefix.size()).chopped(texts ? 1 : 0);
        const QStringList shown = listed.isEmpty() ? QStringList() : listed.split("; ");
        QVERIFY2(shown.size() == texts, qPrintable(d));
        // Each listed text is one the canvas drew, in its order, without its blanks.
        const std::vector<std::string>& drawn = w_->Form().state.Canvas().Texts();
        QCOMPARE(static_cast<int>(drawn.size()), texts);
        for (int i = 0; i < texts; ++i)
            QCOMPARE(shown[i], QString::fromStdString(drawn[i]).trimmed());
        if (action == "Task11") QCOMPARE(shown.mid(10, 1), QStringList{"N=30000"});
    }
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
