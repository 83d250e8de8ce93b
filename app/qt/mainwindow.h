#pragma once
// The main window: the view of TForm1. Exercises run on a worker thread; from the moment one
// starts until it ends, the window takes no input and touches no model, and after
// kProgressDelayMs a modal progress dialog offers to cancel. Boxes the worker asks for are
// shown by this thread while the worker waits. Help and saving run on this thread.
#include <QMainWindow>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "app/form1.h"
#include "app/qt/dialogs.h"

class QAction;
class QCheckBox;
class QMenu;
class QPlainTextEdit;
class QDialog;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kv::qt {

class PictureView;
class SpinEdit;

// The report pane's text in the model (CR LF) and in the view ("\n").
QString ReportToView(const std::string& crlf);
std::string ReportFromView(const QString& raw);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kProgressDelayMs = 500;

    MainWindow(IClock& clock, IUserDialogs& dialogs, QWidget* parent = nullptr);
    ~MainWindow() override;

    TForm1& Form() { return form_; }
    bool Busy() const { return busy_; }
    // The progress dialog while it is shown, else null.
    QDialog* ProgressDialog() const { return progress_dialog_; }
    QString DecimalSeparator() const { return separator_; }
    IMathErrorBox& MathBox() { return boxes_; }

    // Runs one command as its menu item or button would.
    void RunCommand(Command c);
    void SaveText();
    void SavePicture();
    // The picture's context menu.
    void CopyPicture();
    void SavePng();
    void CopyCommandLine();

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
    // The boxes TForm1 asks for, from this thread or the worker's.
    class Boxes : public IMessageBoxes, public IMathErrorBox {
    public:
        explicit Boxes(MainWindow& w) : w_(w) {}
        void ShowError(std::string_view text) override;
        void ShowInfo(std::string_view text) override;
        void Show(std::string_view message) override;

    private:
        // Runs `show` on the window's thread; from the worker, waits until it has returned.
        template <class F>
        void OnGuiThread(F show);
        MainWindow& w_;
    };

    class Progress : public IProgress {
    public:
        void Report(uint64_t done, uint64_t total) override {
            total_.store(total, std::memory_order_relaxed);
            done_.store(done, std::memory_order_relaxed);
        }
        bool CancelRequested() const override { return cancel_.load(std::memory_order_relaxed); }
        void Reset() {
            done_ = 0;
            total_ = 0;
            cancel_ = false;
        }
        void Cancel() { cancel_ = true; }
        int Permille() const;

    private:
        std::atomic<uint64_t> done_{0}, total_{0};
        std::atomic<bool> cancel_{false};
    };

    void CreateControls();
    void CreateMenu();
    void ReadDecimalSeparator();
    void ViewToModel();
    void ModelToView();
    void SetFrozen(bool frozen);
    void ShowProgress();
    void UpdateProgress();
    void FinishCommand();
    void ShowPictureMenu(const QPoint& global_pos);
    bool OnGuiThread() const;

    IUserDialogs& dialogs_;
    Boxes boxes_;
    TForm1 form_;
    Progress progress_;
    std::thread worker_;
    bool busy_ = false;
    bool close_pending_ = false;
    bool shown_ = false;
    std::atomic<bool> worker_done_{true};
    std::atomic<bool> shutting_down_{false};
    std::optional<std::string> deferred_error_;  // the worker's error box, shown when it ends
    std::string shown_report_;                   // the model's report text the view shows
    QString separator_ = QStringLiteral(".");
    QTimer* progress_delay_;
    QTimer* progress_poll_;
    QDialog* progress_dialog_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
};

}  // namespace kv::qt
