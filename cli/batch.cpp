#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "files/fileio.h"
#include "numeric/progress.h"

namespace kv {

namespace {

std::atomic<bool> g_cancel{false};

// stderr shared by the boxes and the progress line: a box's text first clears the line.
class ErrStream {
public:
    explicit ErrStream(std::ostream& err) : err_(err) {}
    void Line(std::string_view text) {
        std::lock_guard lock(mutex_);
        ClearLocked();
        err_ << text << '\n' << std::flush;
    }
    void Progress(const std::string& text) {
        std::lock_guard lock(mutex_);
        err_ << "\r" << text << std::flush;
        progress_shown_ = true;
    }
    void ClearProgress() {
        std::lock_guard lock(mutex_);
        ClearLocked();
    }

private:
    void ClearLocked() {
        if (progress_shown_) err_ << "\r\033[K" << std::flush;
        progress_shown_ = false;
    }
    std::ostream& err_;
    std::mutex mutex_;
    bool progress_shown_ = false;
};

class StreamBoxes : public IMessageBoxes, public IMathErrorBox {
public:
    explicit StreamBoxes(ErrStream& err) : err_(err) {}
    void ShowError(std::string_view text) override {
        if (text == WithPeriod(kCancelled)) cancel_shown_ = true;
        err_.Line(text);
    }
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
// Without a thread (a thread limit) the command runs without progress.
class BatchProgress : public IProgress {
public:
    BatchProgress(ErrStream& err, bool terminal) : err_(err), terminal_(terminal) {}
    ~BatchProgress() override { Finish(); }

    void Start(std::string name) {
        Finish();
        name_ = std::move(name);
        {
            std::lock_guard lock(report_mutex_);
            done_ = total_ = 0;
            phase_ = 1;
        }
        if (!terminal_) return;
        stop_ = false;
        try {
            ticker_ = std::thread([this] { Tick(); });
        } catch (const std::system_error&) {
            // No thread to be had (WebAssembly has none): the command runs without the line.
        }
    }
    void Report(uint64_t done, uint64_t total) override {
        std::lock_guard lock(report_mutex_);
        if (total_ > 0 && (total != total_ || done < done_)) ++phase_;
        done_ = done;
        total_ = total;
    }
    void Finish() {
        if (!ticker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        ticker_.join();
    }
    bool CancelRequested() const override { return g_cancel.load(std::memory_order_relaxed); }

private:
    void Tick() {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        // Quick commands finish before the first line would be drawn.
        if (!wake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stop_; })) {
            int shown_phase = 1, shown_percent = 0;
            do {
                int phase, percent = -1;
                {
                    std::lock_guard report(report_mutex_);
                    phase = phase_;
                    if (total_ > 0)
                        percent = static_cast<int>(100.0 * static_cast<double>(done_) / total_);
                }
                if (phase != shown_phase) shown_percent = 0;
                shown_phase = phase;
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count();
                std::string line = name_;
                if (phase > 1) line += ", этап " + std::to_string(phase);
                line += ": ";
                if (percent >= 0) {
                    shown_percent = std::max(shown_percent, percent);
                    line += std::to_string(shown_percent) + "%, ";
                }
                err_.Progress(line + std::to_string(seconds) + " с (Ctrl-C: прервать)");
            } while (
                !wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; }));
        }
        err_.ClearProgress();
    }

    ErrStream& err_;
    bool terminal_;
    std::string name_;
    std::mutex report_mutex_;
    uint64_t done_ = 0, total_ = 0;
    int phase_ = 1;
    std::thread ticker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};

// Writes the bytes to `out` in chunks, with a look at the cancel between them. nullopt when they
// were all handed on (the stream's state tells whether they went out), kCancelled on a cancel.
std::optional<std::string> WriteOut(std::ostream& out, std::string_view bytes) {
    constexpr size_t kChunk = 64 << 10;
    for (size_t at = 0; at < bytes.size() && out; at += kChunk) {
        if (g_cancel.load(std::memory_order_relaxed)) return std::string(kCancelled);
        out.write(bytes.data() + at,
                  static_cast<std::streamsize>(std::min(kChunk, bytes.size() - at)));
    }
    return std::nullopt;
}

}  // namespace

void RequestBatchCancel() { g_cancel.store(true, std::memory_order_relaxed); }

int RunBatch(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
             bool err_is_terminal) {
    g_cancel.store(false);
    int parse_status = 0;
    const std::optional<BatchOptions> parsed = ParseBatch(argc, argv, out, err, &parse_status);
    if (!parsed) {
        // The help and the version fail like every other output when stdout cannot take them.
        if (parse_status == 0 && !out) {
            err << WithPeriod(kStreamWriteError) << '\n' << std::flush;
            return 1;
        }
        return parse_status;
    }
    const BatchOptions& o = *parsed;

    ErrStream err_stream(err);
    StreamBoxes boxes(err_stream);
    SystemClock system_clock;
    std::unique_ptr<FixedClock> fixed;
    IClock* clock = &system_clock;
    if (o.inputs.seed) {
        fixed = std::make_unique<FixedClock>(*o.inputs.seed);
        clock = fixed.get();
    }
    TForm1 form(*clock, boxes, boxes);
    form.FormShow();
    FormState& state = form.state;
    if (!o.inputs.separator) state.DecimalSeparator = LocaleSeparator();
    state.SetInputs(o.inputs);
    state.report_unread = o.quiet && o.report_file.empty();

    // A cancelled run stops where it is, says so once (a command may have ended with the
    // message already), saves nothing and prints nothing more: the files named on its command
    // line stay as they were.
    const auto cancelled = [&] {
        if (!boxes.CancelShown()) boxes.ShowError(WithPeriod(kCancelled));
        return 1;
    };

    int status = 0;
    BatchProgress progress(err_stream, err_is_terminal);
    for (const Command c : o.commands) {
        if (g_cancel.load()) return cancelled();
        if (c == Command::Continue && !state.Button1.Enabled) {
            boxes.ShowError(WithPeriod(kContinueDisabled));
            status = 1;
            continue;
        }
        progress.Start(EntryOf(c).batch_name);
        const bool ok = form.Run(c, &progress);
        progress.Finish();
        if (!ok) status = 1;
    }

    if (g_cancel.load()) return cancelled();

    // The saves, each of bytes made only when it is its turn. "-" is stdout; the report is then
    // not printed.
    struct Save {
        const std::string& file;
        std::function<std::optional<std::string>()> bytes;  // none: nothing to save
        const char* nothing = nullptr;                      // the error then
    };
    size_t replaced = 0;  // characters of the report saved as "?"
    const TextEncoding encoding = o.report_utf8 ? TextEncoding::Utf8 : TextEncoding::Windows1251;
    const Save saves[] = {
        {o.report_file, [&] { return form.ReportBytes(encoding, &replaced); }},
        {o.csv_file, [&] { return form.CsvBytes(); }, kNoSampleForCsv},
        {o.picture_file, [&] { return form.BmpBytes(); }},
        {o.png_file, [&] { return form.PngBytes(); }},
    };
    bool to_stdout = false;
    for (const Save& save : saves) {
        if (save.file.empty()) continue;
        const std::optional<std::string> bytes = save.bytes();
        if (!bytes) {
            boxes.ShowError(WithPeriod(save.nothing));
            status = 1;
            continue;
        }
        std::optional<std::string> e;
        if (save.file == kStdoutName) {
            to_stdout = true;
            e = WriteOut(out, *bytes);
        } else {
            e = WriteFileBytes(save.file, bytes->data(), bytes->size(), &g_cancel);
        }
        if (e == kCancelled) return cancelled();
        if (e) {
            boxes.ShowError(WithPeriod(*e));
            status = 1;
        } else if (&save == &saves[0] && replaced > 0) {
            boxes.ShowInfo(ReplacedCharsMessage(replaced));
        }
    }

    if (!o.quiet && !to_stdout) {
        const std::optional<std::string> e =
            WriteOut(out, WithLfLineEnds(state.Memo1.Lines.Text()));
        if (e == kCancelled) return cancelled();
    }
    // The single exit: a report that could not be written out (a full disk, a closed stdout)
    // fails the run like a failed save.
    if (!out.flush()) {
        boxes.ShowError(WithPeriod(kStreamWriteError));
        status = 1;
    }
    return status;
}

}  // namespace kv
