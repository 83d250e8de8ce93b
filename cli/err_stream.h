#pragma once
// The batch command's stderr: one sink shared by the message boxes and the progress line, so
// that a box's text never lands in the middle of the line.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/form1.h"
#include "numeric/progress.h"

namespace kv {

// stderr shared by the boxes and the progress line: a box's text first clears the line.
class ErrStream {
public:
    explicit ErrStream(std::ostream& err) : err_(err) {}
    // A whole line of text, after clearing the progress line.
    void Line(std::string_view text);
    // Redraws the progress line with `text`.
    void Progress(const std::string& text);
    void ClearProgress();

private:
    void ClearLocked();
    std::ostream& err_;
    std::mutex mutex_;
    bool progress_shown_ = false;
};

// The window's message boxes as lines of stderr.
class StreamBoxes : public IMessageBoxes, public IMathErrorBox {
public:
    explicit StreamBoxes(ErrStream& err) : err_(err) {}
    void ShowError(std::string_view text) override;
    // Whether a command has ended with the cancel's message.
    bool CancelShown() const { return cancel_shown_; }
    void ShowInfo(std::string_view text) override { err_.Line(text); }
    void Show(std::string_view message) override { err_.Line(message); }

private:
    ErrStream& err_;
    bool cancel_shown_ = false;
};

// Progress on a terminal: one line, redrawn with carriage returns by a ticker thread (so that it
// moves even while a single long variate is being drawn) and cleared at the end. A command may
// report several phases one after the other (a sample, then a histogram), each counted from 0:
// from the second on the line names the phase, and within a phase the figure only grows.
// Without a thread (a thread limit) the command runs without progress. The cancel is asked of
// `cancel`.
class BatchProgress : public IProgress {
public:
    BatchProgress(ErrStream& err, bool terminal, const std::atomic<bool>& cancel)
        : err_(err), terminal_(terminal), cancel_(cancel) {}
    ~BatchProgress() override { Finish(); }

    // The line of the command `name`, from 0; ends the line of the one before.
    void Start(std::string name);
    void Report(uint64_t done, uint64_t total) override;
    // Stops the ticker and clears the line.
    void Finish();
    bool CancelRequested() const override { return cancel_.load(std::memory_order_relaxed); }

private:
    void Tick();

    ErrStream& err_;
    bool terminal_;
    const std::atomic<bool>& cancel_;
    std::string name_;
    std::mutex report_mutex_;
    uint64_t done_ = 0, total_ = 0;
    int phase_ = 1;
    std::thread ticker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};

}  // namespace kv
