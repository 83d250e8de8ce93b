#include "app/qt/mainwindow.h"

#include <private/qguiapplication_p.h>
#include <sys/stat.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/batchline.h"
#include "app/formlayout.h"
#include "app/qt/batchprogram.h"
#include "app/qt/pictureview.h"
#include "app/qt/spinedit.h"
#include "files/imagefile.h"

#if KVARTEON_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace kv::qt {

QString ReportToView(const std::string& crlf) {
    return QString::fromStdString(WithLfLineEnds(crlf));
}

// A linear pass: a report may hold a million lines.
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

// What the command drew, by the texts' drawing order where it drew texts.
QString DrawnBy(Command c, bool graph) {
    const auto histogram = [](const char* numbers) {
        return QStringLiteral(
                   "гистограмма 30000 %1 зелёными столбцами над осью; под осью подписи её "
                   "делений, вверху слева объём выборки, выборочное среднее и дисперсия")
            .arg(QString::fromUtf8(numbers));
    };
    switch (c) {
        case Command::Exercise1a:
            if (graph) return histogram("нормальных чисел");
            break;
        case Command::Exercise1b:
            if (graph) return histogram("чисел Стьюдента");
            break;
        case Command::Exercise2:
            if (graph) return histogram("показательных чисел");
            return QStringLiteral(
                "столбцы сгруппированной показательной выборки; под каждым правая граница "
                "его интервала, над ним его частота; красная кривая подобранной плотности и "
                "справа шкала её значений");
        case Command::Exercise3: break;
        case Command::Exercise4:
            return QStringLiteral(
                "красные точки выборки и синяя прямая регрессии; под осью подписи значений "
                "x, справа подписи значений y");
        case Command::Continue:
            return QStringLiteral(
                "гистограмма остатков задачи 4 в пяти интервалах; под каждым столбцом левая "
                "граница его интервала, над ним его частота; красная кривая нормальной "
                "плотности и слева шкала её значений");
        case Command::Help:
            return QStringLiteral("титульный лист: название программы, разработчики и год");
    }
    return QStringLiteral("пустой белый рисунок");
}

}  // namespace

QString PictureDescription(std::optional<Command> c, bool graph,
                           const std::vector<std::string>& texts, bool finished) {
    if (!c) return QStringLiteral("Пустой белый рисунок.");
    const QString caption = QString::fromUtf8(EntryOf(*c).caption);
    QString d = finished
                    ? QStringLiteral("Рисунок команды «%1»: %2.").arg(caption, DrawnBy(*c, graph))
                    : QStringLiteral(
                          "Рисунок команды «%1», прерванной ошибкой или "
                          "отменой: то, что она успела нарисовать.")
                          .arg(caption);
    QStringList shown;
    for (const std::string& t : texts)
        if (QString s = QString::fromUtf8(t).trimmed(); !s.isEmpty()) shown << s;
    // "; " between texts: a text may hold the decimal comma.
    if (!shown.isEmpty())
        d += QStringLiteral(" Надписи в порядке рисования: %1.")
                 .arg(shown.join(QStringLiteral("; ")));
    return d;
}

QStringList WindowFontFamilies() {
    return {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"),
            QStringLiteral("Sans Serif")};
}

QStringList ResolvedFontFamilies(const QStringList& wanted,
                                 const std::function<bool(const QString&)>& installed) {
    if (wanted.isEmpty() || installed(wanted.front())) return wanted;
    for (const QString& family : wanted)
        if (installed(family)) return {family};
    return wanted;
}

namespace {

// The answer a save dialog has already given.
class ChosenName : public ISaveDialog {
public:
    explicit ChosenName(std::string name) : name_(std::move(name)) {}
    std::optional<std::string> Execute() override { return name_; }

private:
    std::string name_;
};

SpinEdit* MakeSpinEdit(const SpinEditSpec& s, QWidget* parent) {
    return new SpinEdit(s.value, s.min_value, s.max_value, parent);
}

QLabel* MakeLabel(QWidget* parent, const LabelPlace& place) {
    auto* l = new QLabel(QString::fromUtf8(place.caption), parent);
    l->move(place.left, place.top);
    l->adjustSize();
    return l;
}

void Place(QWidget* control, const ControlPlace& place) {
    control->setGeometry(place.left, place.top, place.width, place.height);
}

// Asks an X11 window manager for exactly a title bar with a close button, movable and not
// resizable: from the window flags Qt would also ask for resize handles and a window menu.
void AskToolFrame(QWidget& window) {
#if KVARTEON_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    static constexpr char kName[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
    if (!atom) return;
    enum : uint32_t { kFunctions = 1, kDecorations = 2 };  // which fields count
    enum : uint32_t { kMove = 4, kClose = 32 };            // functions
    enum : uint32_t { kBorder = 2, kTitle = 8 };           // decorations
    const uint32_t hints[5] = {kFunctions | kDecorations, kMove | kClose, kBorder | kTitle, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                        atom->atom, atom->atom, 32, 5, hints);
    std::free(atom);
    xcb_flush(c);
#else
    (void)window;
#endif
}

// The application's font is `font` while this lives, without the notice to the application
// that QGuiApplication::setFont gives (a font set so would no longer follow the desktop's).
class AppFontWhile {
public:
    explicit AppFontWhile(const QFont& font)
        : saved_(QGuiApplication::font()),  // which also makes it
          app_font_(*QGuiApplicationPrivate::app_font) {
        app_font_ = font;
    }
    ~AppFontWhile() { app_font_ = saved_; }
    AppFontWhile(const AppFontWhile&) = delete;
    AppFontWhile& operator=(const AppFontWhile&) = delete;

private:
    const QFont saved_;
    QFont& app_font_;
};

// The label names the control it stands beside, also to assistive technology.
void Name(QLabel* label, QWidget* control) {
    label->setBuddy(control);
    control->setAccessibleName(label->text());
}

}  // namespace

MainWindow::MainWindow(IClock& clock, IUserDialogs& dialogs, QWidget* parent,
                       const QStringList& font_families)
    : QMainWindow(parent),
      dialogs_(dialogs),
      runner_(new CommandRunner(*this, dialogs)),
      form_(clock, runner_->MathBox(), runner_->Boxes()) {
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    // A fixed frame whose title bar holds only the close button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QFont font;
    font.setFamilies(font_families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    {
        // Qt's text pane and line edits lay out their empty text in the application's font
        // before they take the window's: that font is the window's while the controls are
        // made, so that the first frame loads one font, not also one it never draws with.
        // (No window is made meanwhile: a window takes the application's font as it is made.)
        const AppFontWhile app_font(font);
        CreateControls();
    }
    CreateMenu();
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(runner_, &CommandRunner::Stopped, this, &MainWindow::CommandStopped);
    connect(runner_, &CommandRunner::Finished, this, &MainWindow::CommandFinished);

    ReadDecimalSeparator();
    qApp->installEventFilter(this);
    UpdateActions();
}

MainWindow::~MainWindow() {
    // The worker works on form_: it must have stopped before form_ goes.
    delete runner_;
}

void MainWindow::CreateControls() {
    Scroll = new QScrollArea(this);
    Scroll->setFrameShape(QFrame::NoFrame);
    Scroll->setWidgetResizable(false);
    Scroll->setFocusPolicy(Qt::NoFocus);
    Client = new QWidget;
    Client->setFixedSize(kClientWidth, kClientHeight);
    Scroll->setWidget(Client);
    Scroll->setFixedSize(Client->size());
    setCentralWidget(Scroll);

    Image1 = new PictureView(Client);
    Place(Image1, PlaceOf("Image1"));
    Image1->setAccessibleName(QStringLiteral("Рисунок"));
    Image1->setAccessibleDescription(PictureDescription(std::nullopt, false));
    connect(Image1, &PictureView::ContextMenuRequested, this, &MainWindow::ShowPictureMenu);

    QLabel* label_n_upper = MakeLabel(Client, LabelOf("Label1"));
    QLabel* label_k = MakeLabel(Client, LabelOf("Label2"));
    QLabel* label_n = MakeLabel(Client, LabelOf("Label3"));
    QLabel* label_graph = MakeLabel(Client, LabelOf("Label4"));
    QLabel* label_reduce = MakeLabel(Client, LabelOf("Label5"));
    QLabel* label_m = MakeLabel(Client, LabelOf("Label6"));

    Memo1 = new QPlainTextEdit(Client);
    Place(Memo1, PlaceOf("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    Memo1->setAccessibleName(QStringLiteral("Отчёт"));

    CSpinEdit1 = MakeSpinEdit(kSpinEdits[0], Client);
    Place(CSpinEdit1, PlaceOf("CSpinEdit1"));
    CSpinEdit2 = MakeSpinEdit(kSpinEdits[1], Client);
    Place(CSpinEdit2, PlaceOf("CSpinEdit2"));
    CSpinEdit3 = MakeSpinEdit(kSpinEdits[2], Client);
    Place(CSpinEdit3, PlaceOf("CSpinEdit3"));
    CheckBox1 = new QCheckBox(Client);
    Place(CheckBox1, PlaceOf("CheckBox1"));
    CheckBox2 = new QCheckBox(Client);
    Place(CheckBox2, PlaceOf("CheckBox2"));
    CSpinEdit4 = MakeSpinEdit(kSpinEdits[3], Client);
    Place(CSpinEdit4, PlaceOf("CSpinEdit4"));
    Button1 = new QPushButton(QString::fromUtf8(EntryOf(Command::Continue).caption), Client);
    Place(Button1, PlaceOf("Button1"));
    Button1->setEnabled(false);
    connect(Button1, &QPushButton::clicked, this, [this] { RunCommand(Command::Continue); });

    Name(label_k, CSpinEdit1);
    Name(label_n_upper, CSpinEdit2);
    Name(label_n, CSpinEdit3);
    Name(label_m, CSpinEdit4);
    Name(label_graph, CheckBox1);
    Name(label_reduce, CheckBox2);

    // The picture takes no focus; its actions have shortcuts of their own.
    QWidget* order[] = {Memo1,     CSpinEdit1, CSpinEdit2, CSpinEdit3,
                        CheckBox1, CheckBox2,  CSpinEdit4, Button1};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void MainWindow::CreateMenu() {
    QMenuBar* bar = menuBar();
    bar->setNativeMenuBar(false);  // a global menu bar would change the window's size
    Tasks1 = bar->addMenu(QStringLiteral("Задачи"));
    // Each item of the first menu keeps its caption here, to be given back when a theme has
    // changed it.
    std::vector<std::pair<QAction*, QString>> captions;
    const auto item = [&](QWidget* menu, const char* text, auto handler) {
        auto* a = new QAction(QString::fromUtf8(text), this);
        a->setShortcuts({});
        a->setShortcutContext(Qt::WidgetShortcut);
        menu->addAction(a);
        connect(a, &QAction::triggered, this, handler);
        if (menu == Tasks1) captions.emplace_back(a, a->text());
        return a;
    };
    const auto command = [&](QWidget* menu, Command c) {
        return item(menu, EntryOf(c).caption, [this, c] { RunCommand(c); });
    };
    Task11 = command(Tasks1, Command::Exercise1a);
    N11 = command(Tasks1, Command::Exercise1b);
    Tasks1->addSeparator();
    N21 = command(Tasks1, Command::Exercise2);
    Tasks1->addSeparator();
    N31 = command(Tasks1, Command::Exercise3);
    Tasks1->addSeparator();
    N41 = command(Tasks1, Command::Exercise4);
    Tasks1->addSeparator();
    N7 = item(Tasks1, "Сохранить текст", [this] { SaveText(); });
    N8 = item(Tasks1, "Сохранить рисунок", [this] { SavePicture(); });
    N2 = command(bar, Command::Help);
    N3 = item(bar, "Выход", [this] { close(); });

    // A platform theme may give items accelerators or shortcuts of its own: take them away
    // each time the menu opens.
    connect(Tasks1, &QMenu::aboutToShow, this, [captions = std::move(captions)] {
        for (const auto& [a, text] : captions) {
            if (a->text() != text) a->setText(text);
            if (!a->shortcut().isEmpty()) a->setShortcuts({});
        }
    });

    QMenu dummy;
    CopyPictureAction = item(&dummy, "Копировать рисунок", [this] { CopyPicture(); });
    SavePngAction = item(&dummy, "Сохранить рисунок в PNG…", [this] { SavePng(); });
    CopyCommandLineAction =
        item(&dummy, "Копировать командную строку", [this] { CopyCommandLine(); });
    // Window-wide keys for the picture's actions, shown in its menu; none is one the text
    // pane or a line edit uses.
    const std::pair<QAction*, QKeySequence> keys[] = {
        {CopyPictureAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
        {SavePngAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {CopyCommandLineAction, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)}};
    for (const auto& [a, key] : keys) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
}

void MainWindow::ReadDecimalSeparator() {
    const QString dp = QLocale::system().decimalPoint();
    separator_ = dp.isEmpty() ? QStringLiteral(".") : dp.left(1);
}

void MainWindow::ViewToModel() {
    FormState& state = form_.state;
    RunInputs in;
    for (size_t i = 0; i < kSpinEdits.size(); ++i) in.*kSpinEditTexts[i] = SpinEdits()[i]->Text();
    in.graph = CheckBox1->isChecked();
    in.reduce = CheckBox2->isChecked();
    in.separator = separator_.toStdString();
    state.SetInputs(in);
    if (Memo1->document()->isModified()) {
        shown_report_ = ReportFromView(Memo1->document()->toRawText());
        state.Memo1.Lines.SetText(shown_report_);
        Memo1->document()->setModified(false);
        // The report is the user's now: no command line repeats it.
        state.last_run.reset();
    }
}

void MainWindow::ModelToView() {
    FormState& state = form_.state;
    const std::string& report = state.Memo1.Lines.Text();
    if (report != shown_report_) {
        shown_report_ = report;
        Memo1->setPlainText(ReportToView(report));
    }
    Memo1->document()->setModified(false);
    Image1->SetBitmap(state.Image1.Picture);
    for (size_t i = 0; i < kSpinEdits.size(); ++i)
        SpinEdits()[i]->SetText(state.SpinEdits()[i]->Text());
}

void MainWindow::SetFrozen(bool frozen) {
    for (SpinEdit* e : SpinEdits()) e->SetFrozen(frozen);
}

void MainWindow::UpdateActions() {
    const bool idle = !runner_->Busy() && !runner_->ClosePending();
    for (QAction* a : {Task11, N11, N21, N31, N41, N7, N8, N2, CopyPictureAction, SavePngAction})
        a->setEnabled(idle);
    // The model belongs to the command while it runs: the button keeps what it showed.
    CopyCommandLineAction->setEnabled(idle && form_.state.last_run.has_value());
    if (!runner_->Busy()) Button1->setEnabled(form_.state.Button1.Enabled);
}

void MainWindow::RunCommand(Command c) {
    if (runner_->Busy() || runner_->ClosePending()) return;
    ViewToModel();
    running_ = c;
    running_graph_ = CheckBox1->isChecked();
    if (c == Command::Help) {
        running_ok_ = form_.Run(c);
        CommandStopped();
        emit CommandFinished();
        return;
    }
    SetFrozen(true);
    // The continuation disables its button as its first step.
    if (c == Command::Continue) Button1->setEnabled(false);
    // Read in CommandStopped, after the runner has joined the command's thread.
    runner_->Start([this, c](IProgress& progress) { running_ok_ = form_.Run(c, &progress); });
    UpdateActions();
}

void MainWindow::CommandStopped() {
    SetFrozen(false);
    ModelToView();
    if (running_)
        Image1->setAccessibleDescription(PictureDescription(
            running_, running_graph_, form_.state.Canvas().Texts(), running_ok_));
    UpdateActions();
}

std::optional<std::string> MainWindow::AskTarget(SaveKind kind) {
    std::optional<QString> name;
    runner_->ShowBox([&] { name = dialogs_.AskSaveName(this, kind); });
    if (!name) return std::nullopt;
    // The file writer refuses a FIFO or a socket without opening it, so no save blocks here.
    return QFile::encodeName(*name).toStdString();
}

void MainWindow::SaveText() {
    if (runner_->Busy()) return;
    ViewToModel();
    const std::optional<std::string> path = AskTarget(SaveKind::Text);
    if (!path) return;
    ChosenName chosen(*path);
    form_.N7Click(chosen);
}

void MainWindow::SavePicture() {
    if (runner_->Busy()) return;
    const std::optional<std::string> path = AskTarget(SaveKind::Picture);
    if (!path) return;
    ChosenName chosen(*path);
    form_.N8Click(chosen);
}

void MainWindow::CopyPicture() {
    QGuiApplication::clipboard()->setImage(ToQImage(form_.state.Image1.Picture));
}

void MainWindow::SavePng() {
    if (runner_->Busy()) return;
    const std::optional<std::string> path = AskTarget(SaveKind::Png);
    if (!path) return;
    if (const auto err = form_.SavePng(*path)) runner_->Boxes().ShowError(WithPeriod(*err));
}

std::optional<QString> MainWindow::CommandLine() const {
    if (!form_.state.last_run) return std::nullopt;
    const std::string program = BatchProgram(QCoreApplication::applicationDirPath().toStdString());
    return QString::fromStdString(BatchCommandLine(*form_.state.last_run, program));
}

void MainWindow::CopyCommandLine() {
    if (const std::optional<QString> line = CommandLine())
        QGuiApplication::clipboard()->setText(*line);
}

void MainWindow::ShowPictureMenu(const QPoint& global_pos) {
    if (runner_->Busy()) return;
    UpdateActions();
    QMenu menu(this);
    menu.addAction(CopyPictureAction);
    menu.addAction(SavePngAction);
    menu.addSeparator();
    menu.addAction(CopyCommandLineAction);
    menu.exec(global_pos);
}

QMargins MainWindow::FrameMargins() const {
    const QRect f = frameGeometry(), g = geometry();
    if (f == g) return QMargins(4, 28, 4, 4);
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                    f.bottom() - g.bottom());
}

void MainWindow::FitScreen() {
    const QSize content = Client->size();
    QSize room = content;
    if (QScreen* s = screen()) {
        const QRect free = s->availableGeometry();
        const QMargins frame = FrameMargins();
        const QSize most(
            free.width() - frame.left() - frame.right(),
            free.height() - frame.top() - frame.bottom() - menuBar()->sizeHint().height());
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Scroll);
        // A scroll bar for one direction takes room from the other.
        const bool tall = content.height() > most.height();
        const bool wide = content.width() + (tall ? bar : 0) > most.width();
        const bool taller = content.height() + (wide ? bar : 0) > most.height();
        room = QSize(content.width() + (taller ? bar : 0), content.height() + (wide ? bar : 0))
                   .boundedTo(most);
    }
    Scroll->setFixedSize(room);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Once Qt has given the platform window its own hints on showing it.
    QTimer::singleShot(0, this, [this] { AskToolFrame(*this); });
    if (shown_) return;
    shown_ = true;
    FitScreen();
    adjustSize();
    // Centred, but never with the title bar above or left of the screen's free area.
    if (QScreen* s = screen()) {
        const QRect free = s->availableGeometry();
        const QMargins frame = FrameMargins();
        QRect outer = rect().marginsAdded(frame);
        outer.moveCenter(free.center());
        outer.moveLeft(std::max(outer.left(), free.left()));
        outer.moveTop(std::max(outer.top(), free.top()));
        move(outer.topLeft() + QPoint(frame.left(), frame.top()));
    }
    form_.FormShow();
    ModelToView();
    Memo1->setFocus(Qt::OtherFocusReason);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (runner_->Blocking()) {
        // Close the boxes and cancel first; the runner closes the window once the command has
        // stopped.
        runner_->CloseWhenStopped();
        UpdateActions();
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
    // F10 opens the first menu, as on other desktops; the menu bar has Alt of its own.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && !runner_->Busy()) {
        auto* w = static_cast<QWidget*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier &&
            (w == this || isAncestorOf(w)) && !menuBar()->activeAction()) {
            menuBar()->setActiveAction(Tasks1->menuAction());
            Tasks1->setActiveAction(Task11);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace kv::qt
