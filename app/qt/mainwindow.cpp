#include "app/qt/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "app/qt/batchline.h"
#include "app/qt/pictureview.h"
#include "app/qt/spinedit.h"

namespace kv::qt {

// Both conversions are linear passes: a report may hold a million lines.
QString ReportToView(const std::string& crlf) {
    std::string lf;
    lf.reserve(crlf.size());
    for (size_t i = 0; i < crlf.size(); ++i) {
        if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
        lf += crlf[i];
    }
    return QString::fromStdString(lf);
}

std::string ReportFromView(const QString& raw) {
    QString s;
    s.reserve(raw.size() + raw.size() / 16);
    for (const QChar c : raw) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            s += QLatin1String("\r\n");
        } else {
            s += c;
        }
    }
    return s.toStdString();
}

namespace {

class SaveDialog : public ISaveDialog {
public:
    SaveDialog(IUserDialogs& dialogs, QWidget* parent, SaveKind kind)
        : dialogs_(dialogs), parent_(parent), kind_(kind) {}
    std::optional<std::string> Execute() override {
        const std::optional<QString> name = dialogs_.AskSaveName(parent_, kind_);
        if (!name) return std::nullopt;
        return QFile::encodeName(*name).toStdString();
    }

private:
    IUserDialogs& dialogs_;
    QWidget* parent_;
    SaveKind kind_;
};

bool IsInput(QEvent::Type t) {
    switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::Drop: return true;
        default: return false;
    }
}

QLabel* MakeLabel(QWidget* parent, const char* text, int x, int y) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

}  // namespace

template <class F>
void MainWindow::Boxes::OnGuiThread(F show) {
    if (w_.OnGuiThread()) {
        show();
        return;
    }
    if (w_.shutting_down_) return;
    QMetaObject::invokeMethod(
        &w_,
        [&] {
            if (!w_.shutting_down_) show();
        },
        Qt::BlockingQueuedConnection);
}

void MainWindow::Boxes::ShowError(std::string_view text) {
    // The worker's error ends its command: the box is shown once the panes show what it wrote.
    if (!w_.OnGuiThread()) {
        w_.deferred_error_ = std::string(text);
        return;
    }
    w_.dialogs_.Error(&w_, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void MainWindow::Boxes::ShowInfo(std::string_view text) {
    const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    OnGuiThread([&] { w_.dialogs_.Info(&w_, t); });
}

void MainWindow::Boxes::Show(std::string_view message) {
    const QString t = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    OnGuiThread([&] { w_.dialogs_.MathError(&w_, t); });
}

int MainWindow::Progress::Permille() const {
    const uint64_t total = total_.load(std::memory_order_relaxed);
    const uint64_t done = std::min(done_.load(std::memory_order_relaxed), total);
    return total == 0 ? 0 : static_cast<int>(1000.0 * static_cast<double>(done) / total);
}

MainWindow::MainWindow(IClock& clock, IUserDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(dialogs),
      boxes_(*this),
      form_(clock, boxes_, boxes_),
      progress_delay_(new QTimer(this)),
      progress_poll_(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Квартеон"));
    // A fixed frame whose title bar holds only the close button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    CreateControls();
    CreateMenu();
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    progress_delay_->setSingleShot(true);
    progress_delay_->setInterval(kProgressDelayMs);
    connect(progress_delay_, &QTimer::timeout, this, &MainWindow::ShowProgress);
    progress_poll_->setInterval(100);
    connect(progress_poll_, &QTimer::timeout, this, &MainWindow::UpdateProgress);

    ReadDecimalSeparator();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    if (worker_.joinable()) {
        // The worker may be waiting for a box: serve it (boxes are skipped from now on) until
        // the cancelled command has ended.
        shutting_down_ = true;
        progress_.Cancel();
        while (!worker_done_) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker_.join();
    }
}

void MainWindow::CreateControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(500, 516);
    setCentralWidget(client);

    Image1 = new PictureView(client);
    Image1->setGeometry(0, 0, 500, 300);
    connect(Image1, &PictureView::ContextMenuRequested, this, &MainWindow::ShowPictureMenu);

    MakeLabel(client, "N=", 407, 489);
    MakeLabel(client, "k=", 398, 317);
    MakeLabel(client, "n=", 399, 349);
    MakeLabel(client, "График", 392, 400);
    MakeLabel(client, "Уменьшить", 392, 376);
    MakeLabel(client, "M=", 404, 458);

    Memo1 = new QPlainTextEdit(client);
    Memo1->setGeometry(1, 300, 381, 199);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);

    CSpinEdit1 = new SpinEdit(11, 0, 0, client);
    CSpinEdit1->setGeometry(434, 311, 64, 22);
    CSpinEdit2 = new SpinEdit(12, 1, 100, client);
    CSpinEdit2->setGeometry(439, 484, 60, 22);
    CSpinEdit3 = new SpinEdit(23, 0, 0, client);
    CSpinEdit3->setGeometry(432, 344, 65, 22);
    CheckBox1 = new QCheckBox(client);
    CheckBox1->setGeometry(471, 398, 17, 17);
    CheckBox2 = new QCheckBox(client);
    CheckBox2->setGeometry(472, 376, 17, 17);
    CSpinEdit4 = new SpinEdit(22, 0, 0, client);
    CSpinEdit4->setGeometry(440, 455, 57, 22);
    Button1 = new QPushButton(QStringLiteral("Продолжить"), client);
    Button1->setGeometry(407, 422, 75, 25);
    Button1->setEnabled(false);
    connect(Button1, &QPushButton::clicked, this, [this] { RunCommand(Command::Button1); });

    QWidget* order[] = {Memo1,     CSpinEdit1, CSpinEdit2, CSpinEdit3,
                        CheckBox1, CheckBox2,  CSpinEdit4, Button1};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void MainWindow::CreateMenu() {
    QMenuBar* bar = menuBar();
    bar->setNativeMenuBar(false);  // a global menu bar would change the window's size
    Tasks1 = bar->addMenu(QStringLiteral("Задачи"));
    const auto item = [this](QWidget* menu, const char* text, auto handler) {
        auto* a = new QAction(QString::fromUtf8(text), this);
        a->setShortcuts({});
        a->setShortcutContext(Qt::WidgetShortcut);
        menu->addAction(a);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    Task11 = item(Tasks1, "Задача 1а", [this] { RunCommand(Command::Task11); });
    N11 = item(Tasks1, "Задача 1б", [this] { RunCommand(Command::N11); });
    Tasks1->addSeparator();
    N21 = item(Tasks1, "Задача 2", [this] { RunCommand(Command::N21); });
    Tasks1->addSeparator();
    N31 = item(Tasks1, "Задача 3", [this] { RunCommand(Command::N31); });
    Tasks1->addSeparator();
    N41 = item(Tasks1, "Задача 4", [this] { RunCommand(Command::N41); });
    Tasks1->addSeparator();
    N7 = item(Tasks1, "Сохранить текст", [this] { SaveText(); });
    N8 = item(Tasks1, "Сохранить рисунок", [this] { SavePicture(); });
    N2 = item(bar, "Справка", [this] { RunCommand(Command::Help); });
    N3 = item(bar, "Выход", [this] { close(); });

    // A platform theme may give items accelerators or shortcuts of its own: take them away
    // each time the menu opens.
    connect(Tasks1, &QMenu::aboutToShow, this, [this] {
        const std::pair<QAction*, const char*> texts[] = {
            {Task11, "Задача 1а"},    {N11, "Задача 1б"}, {N21, "Задача 2"},
            {N31, "Задача 3"},        {N41, "Задача 4"},  {N7, "Сохранить текст"},
            {N8, "Сохранить рисунок"}};
        for (const auto& [a, t] : texts) {
            if (a->text() != QString::fromUtf8(t)) a->setText(QString::fromUtf8(t));
            if (!a->shortcut().isEmpty()) a->setShortcuts({});
        }
    });

    QMenu dummy;
    CopyPictureAction = item(&dummy, "Копировать рисунок", [this] { CopyPicture(); });
    SavePngAction = item(&dummy, "Сохранить рисунок в PNG…", [this] { SavePng(); });
    CopyCommandLineAction =
        item(&dummy, "Копировать командную строку", [this] { CopyCommandLine(); });
}

bool MainWindow::OnGuiThread() const { return QThread::currentThread() == thread(); }

void MainWindow::ReadDecimalSeparator() {
    const QString dp = QLocale::system().decimalPoint();
    separator_ = dp.isEmpty() ? QStringLiteral(".") : dp.left(1);
}

void MainWindow::ViewToModel() {
    FormState& st = form_.st;
    st.CSpinEdit1.SetText(CSpinEdit1->Text());
    st.CSpinEdit2.SetText(CSpinEdit2->Text());
    st.CSpinEdit3.SetText(CSpinEdit3->Text());
    st.CSpinEdit4.SetText(CSpinEdit4->Text());
    st.CheckBox1.Checked = CheckBox1->isChecked();
    st.CheckBox2.Checked = CheckBox2->isChecked();
    st.DecimalSeparator = separator_.toStdString();
    if (Memo1->document()->isModified()) {
        shown_report_ = ReportFromView(Memo1->document()->toRawText());
        st.Memo1.Lines.SetText(shown_report_);
        Memo1->document()->setModified(false);
    }
}

void MainWindow::ModelToView() {
    FormState& st = form_.st;
    const std::string& report = st.Memo1.Lines.Text();
    if (report != shown_report_) {
        shown_report_ = report;
        Memo1->setPlainText(ReportToView(report));
    }
    Memo1->document()->setModified(false);
    Image1->SetBitmap(st.Image1.Picture);
    Button1->setEnabled(st.Button1.Enabled);
    CSpinEdit1->SetText(st.CSpinEdit1.Text());
    CSpinEdit2->SetText(st.CSpinEdit2.Text());
    CSpinEdit3->SetText(st.CSpinEdit3.Text());
    CSpinEdit4->SetText(st.CSpinEdit4.Text());
}

void MainWindow::SetFrozen(bool frozen) {
    for (SpinEdit* e : {CSpinEdit1, CSpinEdit2, CSpinEdit3, CSpinEdit4}) e->SetFrozen(frozen);
}

void MainWindow::RunCommand(Command c) {
    if (busy_ || close_pending_) return;
    ViewToModel();
    if (c == Command::Help) {
        form_.Run(c);
        ModelToView();
        emit CommandFinished();
        return;
    }
    busy_ = true;
    SetFrozen(true);
    progress_.Reset();
    deferred_error_.reset();
    worker_done_ = false;
    worker_ = std::thread([this, c] {
        form_.Run(c, &progress_);
        worker_done_ = true;
        QMetaObject::invokeMethod(this, &MainWindow::FinishCommand, Qt::QueuedConnection);
    });
    progress_delay_->start();
}

void MainWindow::ShowProgress() {
    if (!busy_ || progress_dialog_) return;
    auto* d = new QDialog(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                    Qt::WindowCloseButtonHint);
    d->setWindowTitle(windowTitle());
    d->setWindowModality(Qt::ApplicationModal);
    auto* label = new QLabel(QStringLiteral("Команда выполняется…"), d);
    progress_bar_ = new QProgressBar(d);
    progress_bar_->setRange(0, 1000);
    progress_bar_->setTextVisible(false);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), d);
    auto* box = new QVBoxLayout(d);
    box->addWidget(label);
    box->addWidget(progress_bar_);
    box->addWidget(cancel, 0, Qt::AlignHCenter);
    d->setMinimumWidth(280);
    connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    // Cancel, Escape and the close button all ask the command to stop.
    connect(d, &QDialog::rejected, this, [this, label, cancel] {
        progress_.Cancel();
        label->setText(QStringLiteral("Команда прерывается…"));
        cancel->setEnabled(false);
        progress_dialog_->show();
    });
    progress_dialog_ = d;
    UpdateProgress();
    d->show();
    progress_poll_->start();
}

void MainWindow::UpdateProgress() {
    if (progress_bar_) progress_bar_->setValue(progress_.Permille());
}

void MainWindow::FinishCommand() {
    worker_.join();
    progress_delay_->stop();
    progress_poll_->stop();
    if (progress_dialog_) {
        progress_dialog_->hide();
        progress_dialog_->deleteLater();
        progress_dialog_ = nullptr;
        progress_bar_ = nullptr;
    }
    SetFrozen(false);
    busy_ = false;
    ModelToView();
    std::optional<std::string> error = std::exchange(deferred_error_, std::nullopt);
    if (close_pending_) {
        emit CommandFinished();
        close();
        return;
    }
    if (error) dialogs_.Error(this, QString::fromStdString(*error));
    emit CommandFinished();
}

void MainWindow::SaveText() {
    if (busy_) return;
    ViewToModel();
    SaveDialog dialog(dialogs_, this, SaveKind::Text);
    form_.N7Click(dialog);
}

void MainWindow::SavePicture() {
    if (busy_) return;
    SaveDialog dialog(dialogs_, this, SaveKind::Picture);
    form_.N8Click(dialog);
}

void MainWindow::CopyPicture() {
    QGuiApplication::clipboard()->setImage(ToQImage(form_.st.Image1.Picture));
}

void MainWindow::SavePng() {
    if (busy_) return;
    SaveDialog dialog(dialogs_, this, SaveKind::Png);
    const std::optional<std::string> name = dialog.Execute();
    if (!name) return;
    if (const auto err = form_.SavePng(*name))
        dialogs_.Error(this, QString::fromStdString(WithPeriod(*err)));
}

void MainWindow::CopyCommandLine() {
    if (!form_.st.has_last_run) return;
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(BatchCommandLine(form_.st.last_run)));
}

void MainWindow::ShowPictureMenu(const QPoint& global_pos) {
    if (busy_) return;
    CopyCommandLineAction->setEnabled(form_.st.has_last_run);
    QMenu menu(this);
    menu.addAction(CopyPictureAction);
    menu.addAction(SavePngAction);
    menu.addSeparator();
    menu.addAction(CopyCommandLineAction);
    menu.exec(global_pos);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - frameGeometry().center() + pos());
    form_.FormShow();
    ModelToView();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (busy_) {
        // Cancel first; FinishCommand closes the window once the command has ended.
        close_pending_ = true;
        progress_.Cancel();
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) ReadDecimalSeparator();
    QMainWindow::changeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (busy_ && IsInput(event->type()) && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w == this || isAncestorOf(w)) return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace kv::qt
