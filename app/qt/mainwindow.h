#pragma once
// The main window: the view of TForm1. Exercises run through the command runner on a worker
// thread: from the moment one starts until it ends, the window takes no input and touches no
// model. Help and saving run on this thread. UpdateActions decides what is enabled.
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/qt/commandrunner.h"
#include "app/qt/dialogs.h"

class QAction;
class QCheckBox;
class QMenu;
class QPlainTextEdit;
class QDialog;
class QPushButton;
class QScrollArea;

namespace kv::qt {

class PictureView;
class SpinEdit;

// The picture in words, for assistive technology: what the command `c` drew (nullopt: the
// picture as the window opens), `graph` the state of "График" when it ran, `finished` false
// when an error or a cancel stopped it; then the texts drawn on the picture (the canvas's
// record), trimmed, in drawing order.
QString PictureDescription(std::optional<Command> c, bool graph,
                           const std::vector<std::string>& texts = {}, bool finished = true);

// The families of the window's font, most wanted first.
QStringList WindowFontFamilies();
// The families to give Qt for `wanted` where `installed` tells which families the machine has:
// `wanted` itself where its first family is installed or none is, else the first installed
// family alone, which is the one Qt would choose. Qt searches the sorted fallbacks of a family
// it lacks, and of a font with further families, at the first text it lays out.
QStringList ResolvedFontFamilies(const QStringList& wanted,
                                 const std::function<bool(const QString&)>& installed);

// The report pane's text in the model (CR LF) and in the view ("\n").
QString ReportToView(const std::string& crlf);
std::string ReportFromView(const QString& raw);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kProgressDelayMs = CommandRunner::kProgressDelayMs;

    // The window's font takes `font_families` (as ResolvedFontFamilies gives them).
    MainWindow(IClock& clock, IUserDialogs& dialogs, QWidget* parent = nullptr,
               const QStringList& font_families = WindowFontFamilies());
    ~MainWindow() override;

    TForm1& Form() { return form_; }
    CommandRunner& Runner() { return *runner_; }
    bool Busy() const { return runner_->Busy(); }
    // The progress dialog while it is shown, else null.
    QDialog* ProgressDialog() const { return runner_->ProgressDialog(); }
    QString DecimalSeparator() const { return separator_; }
    IMathErrorBox& MathBox() { return runner_->MathBox(); }

    // Runs one command as its menu item or button would.
    void RunCommand(Command c);
    void SaveText();
    void SavePicture();
    // The picture's context menu.
    void CopyPicture();
    void SavePng();
    void CopyCommandLine();
    // The batch command line that repeats what the panes show, if they show what one can.
    std::optional<QString> CommandLine() const;

    // The client area, in a scroll area that shows it whole wherever the screen has room.
    QScrollArea* Scroll;
    QWidget* Client;
    // The controls, named as the commands know them.
    PictureView* Image1;
    QPlainTextEdit* Memo1;
    SpinEdit* CSpinEdit1;  // k
    SpinEdit* CSpinEdit2;  // N
    SpinEdit* CSpinEdit3;  // n
    SpinEdit* CSpinEdit4;  // M
    QCheckBox* CheckBox1;  // "График"
    QCheckBox* CheckBox2;  // "Уменьшить"
    QPushButton* Button1;
    // The spin edits in the order of kSpinEdits.
    std::array<SpinEdit*, kSpinEdits.size()> SpinEdits() const {
        return {CSpinEdit1, CSpinEdit2, CSpinEdit3, CSpinEdit4};
    }
    QMenu* Tasks1;
    QAction *Task11, *N11, *N21, *N31, *N41, *N7, *N8, *N2, *N3;
    QAction *CopyPictureAction, *SavePngAction, *CopyCommandLineAction;

signals:
    // A command run by RunCommand has ended and its error box, if any, has been closed.
    void CommandFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    void ReadDecimalSeparator();
    void ViewToModel();
    void ModelToView();
    void SetFrozen(bool frozen);
    // Sets the enabled state of every action and control from the window's state.
    void UpdateActions();
    void CommandStopped();
    void ShowPictureMenu(const QPoint& global_pos);
    // The frame the window manager puts around the window (a guess before it has).
    QMargins FrameMargins() const;
    // Sizes the scroll area to the client area, or to the screen's free area where that is
    // smaller.
    void FitScreen();
    // Asks the save dialog of `kind` for the name; nullopt when nothing is to be saved. (The
    // file writer, not this, refuses a FIFO or a socket.)
    std::optional<std::string> AskTarget(SaveKind kind);

    IUserDialogs& dialogs_;
    CommandRunner* runner_;
    TForm1 form_;
    bool shown_ = false;
    std::optional<Command> running_;
    bool running_graph_ = false;
    bool running_ok_ = true;    // what the last command's run returned
    std::string shown_report_;  // the model's report text the view shows
    QString separator_ = QStringLiteral(".");
};

}  // namespace kv::qt
