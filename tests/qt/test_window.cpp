// The window on real widgets (offscreen platform), with fake boxes and dialogs.
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <deque>
#include <memory>
#include <thread>

#include "app/qt/batchline.h"
#include "app/qt/dialogs.h"
#include "app/qt/mainwindow.h"
#include "app/qt/pictureview.h"
#include "app/qt/spinedit.h"
#include "panes/cp1251.h"
#include "panes/imagefile.h"

using namespace kv;
using namespace kv::qt;

namespace {

struct FakeDialogs : IUserDialogs {
    QStringList errors, infos, maths;
    bool maths_on_gui_thread = true;
    std::deque<std::optional<QString>> names;  // answers of the save dialogs, in order
    QList<SaveKind> asked;

    void Error(QWidget*, const QString& text) override { errors << text; }
    void Info(QWidget*, const QString& text) override { infos << text; }
    void MathError(QWidget*, const QString& text) override {
        maths << text;
        maths_on_gui_thread = maths_on_gui_thread && QThread::currentThread() == qApp->thread();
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
    void Type(SpinEdit* e, const char* text) {
        e->setFocus(Qt::MouseFocusReason);
        e->selectAll();
        QTest::keyClicks(e, QString::fromUtf8(text));
    }
    SpinEdit* Edit(int i) {
        SpinEdit* e[] = {w_->CSpinEdit1, w_->CSpinEdit2, w_->CSpinEdit3, w_->CSpinEdit4};
        return e[i];
    }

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
        QVERIFY(w_->Form().st.Memo1.Lines.Text().empty());
        QImage white(500, 300, QImage::Format_RGB32);
        white.fill(Qt::white);
        QCOMPARE(w_->Image1->Image(), white);
        QCOMPARE(w_->CSpinEdit1->Text(), "11");
        QCOMPARE(w_->CSpinEdit2->Text(), "12");
        QCOMPARE(w_->CSpinEdit3->Text(), "23");
        QCOMPARE(w_->CSpinEdit4->Text(), "22");
        QVERIFY(!w_->CheckBox1->isChecked());
        QVERIFY(!w_->CheckBox2->isChecked());
        QVERIFY(!w_->Button1->isEnabled());
        QCOMPARE(w_->Button1->text(), QString("Продолжить"));
        QCOMPARE(w_->windowTitle(), QString("Квартеон"));
    }

    void frame() {
        QCOMPARE(w_->centralWidget()->size(), QSize(500, 516));
        QCOMPARE(w_->minimumSize(), w_->maximumSize());
        const Qt::WindowFlags f = w_->windowFlags();
        QVERIFY(f & Qt::WindowCloseButtonHint);
        QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
        QVERIFY(!w_->menuBar()->isNativeMenuBar());
    }

    void geometry_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("Image1") << "Image1" << QRect(0, 0, 500, 300);
        QTest::newRow("Memo1") << "Memo1" << QRect(1, 300, 381, 199);
        QTest::newRow("CSpinEdit1") << "CSpinEdit1" << QRect(434, 311, 64, 22);
        QTest::newRow("CSpinEdit2") << "CSpinEdit2" << QRect(439, 484, 60, 22);
        QTest::newRow("CSpinEdit3") << "CSpinEdit3" << QRect(432, 344, 65, 22);
        QTest::newRow("CheckBox1") << "CheckBox1" << QRect(471, 398, 17, 17);
        QTest::newRow("CheckBox2") << "CheckBox2" << QRect(472, 376, 17, 17);
        QTest::newRow("CSpinEdit4") << "CSpinEdit4" << QRect(440, 455, 57, 22);
        QTest::newRow("Button1") << "Button1" << QRect(407, 422, 75, 25);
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
        for (const auto& [n, widget] : controls)
            if (name == n) QCOMPARE(widget->geometry(), rect);
    }

    void labels() {
        const std::pair<const char*, QPoint> expected[] = {
            {"N=", {407, 489}},     {"k=", {398, 317}},        {"n=", {399, 349}},
            {"График", {392, 400}}, {"Уменьшить", {392, 376}}, {"M=", {404, 458}}};
        const QList<QLabel*> labels = w_->centralWidget()->findChildren<QLabel*>();
        for (const auto& [text, pos] : expected) {
            bool found = false;
            for (QLabel* l : labels)
                if (l->text() == QString::fromUtf8(text)) found = l->pos() == pos;
            QVERIFY2(found, text);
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
        // Button1 is disabled, so the chain goes round to the report.
        QCOMPARE(seen, (QList<QWidget*>{w_->CSpinEdit1, w_->CSpinEdit2, w_->CSpinEdit3,
                                        w_->CheckBox1, w_->CheckBox2, w_->CSpinEdit4, w_->Memo1}));
    }

    void typedValueReadBeforeFocusLeaves() {
        Type(w_->CSpinEdit2, "500");
        QVERIFY(Run(w_->N31));
        QCOMPARE(w_->Form().st.last_run.N, "500");
        // Header, 500 + 22 values, two means and variances, two separators, the ratio.
        QCOMPARE(w_->Form().st.Memo1.Lines.Count(), 530);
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
        QCOMPARE(w_->Form().st.last_run.k, "abc");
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
        QCOMPARE(w_->Form().st.Memo1.Lines.Count(), 35);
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

    void helpTwice() {
        QVERIFY(Run(w_->N2));
        const QString first = w_->Memo1->toPlainText();
        QVERIFY(Run(w_->N2));
        QCOMPARE(w_->Memo1->toPlainText(), first);
        QCOMPARE(w_->Form().st.Memo1.Lines.Count(), 17);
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
        const std::string expected = w_->Form().st.Memo1.Lines.Text();
        QVERIFY(expected.ends_with("x中\r\ny"));
        QCOMPARE(ReadAll(path), QByteArray::fromStdString(ToCp1251(expected).bytes));
        QVERIFY(ReadAll(path).endsWith("x?\r\ny"));
        QCOMPARE(fake_->infos, QStringList{QString::fromStdString(ReplacedCharsMessage(1))});
        QVERIFY(w_->Memo1->toPlainText().endsWith(QString::fromUtf8("x中\ny")));
        // The next command sees the edits too: a line goes after the user's unfinished one.
        QVERIFY(Run(w_->N2));
        QCOMPARE(w_->Form().st.Memo1.Lines.Count(), 17);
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
        const std::vector<uint8_t> bmp = EncodeBmp(w_->Form().st.Image1.Picture);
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
        const int lines = w_->Form().st.Memo1.Lines.Count();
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
        QVERIFY(!w_->Form().st.has_last_run);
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
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 "kvarteon-cli --seed 1234 --k=11 --N=12 --n='2 3' --M=22 --reduce "
                 "--decimal-separator=" +
                     w_->DecimalSeparator() + " 3");
    }

    void commandLine_data() {
        QTest::addColumn<QString>("k");
        QTest::addColumn<bool>("graph");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << "-5" << false << ","
                               << "--k=-5 --N=12 --n=23 --M=22 --decimal-separator=, 1a";
        QTest::newRow("empty") << "" << true << "."
                               << "--k='' --N=12 --n=23 --M=22 --graph --decimal-separator=. 1a";
        QTest::newRow("quote") << "it's" << false << "."
                               << "--k='it'\\''s' --N=12 --n=23 --M=22 --decimal-separator=. 1a";
        QTest::newRow("blanks, $") << " $x " << false << "."
                                   << "--k=' $x ' --N=12 --n=23 --M=22 --decimal-separator=. 1a";
        QTest::newRow("cyrillic") << "ку" << false << "٫"
                                  << "--k='ку' --N=12 --n=23 --M=22 --decimal-separator='٫' 1a";
    }
    void commandLine() {
        QFETCH(QString, k);
        QFETCH(bool, graph);
        QFETCH(QString, separator);
        QFETCH(QString, line);
        RunRecord r{"1a",  4294967295u, k.toStdString(),        "12", "23", "22",
                    graph, false,       separator.toStdString()};
        QCOMPARE(QString::fromStdString(BatchCommandLine(r)),
                 "kvarteon-cli --seed 4294967295 " + line);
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
        QCOMPARE(PictureView::ScaleFor(1.0), 1);
        QCOMPARE(PictureView::ScaleFor(1.25), 1);
        QCOMPARE(PictureView::ScaleFor(2.0), 2);
        QCOMPARE(PictureView::ScaleFor(2.99), 2);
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
                auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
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
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
