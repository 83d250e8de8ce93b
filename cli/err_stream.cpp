#include "cli/err_stream.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

#include "variates/pool.h"

namespace kv {

void ErrStream::Line(std::string_view text) {
    std::lock_guard lock(mutex_);
    // In one write, the progress line's clearing and the text's end with it: a reader that the
    // write wakes (a terminal) may take this thread's core, and then gets the whole line at once.
    std::string line = progress_shown_ ? "\r\033[K" : "";
    progress_shown_ = false;
    line.append(text);
    line += '\n';
    err_ << line << std::flush;
}

void ErrStream::Progress(const std::string& text) {
    std::lock_guard lock(mutex_);
    err_ << "\r" << text << std::flush;
    progress_shown_ = true;
}

void ErrStream::ClearProgress() {
    std::lock_guard lock(mutex_);
    ClearLocked();
}

void ErrStream::ClearLocked() {
    if (progress_shown_) err_ << "\r\033[K" << std::flush;
    progress_shown_ = false;
}

void StreamBoxes::ShowError(std::string_view text) {
    if (text == WithPeriod(kCancelled)) cancel_shown_ = true;
    err_.Line(text);
}

void BatchProgress::Start(std::string name) {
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

void BatchProgress::Report(uint64_t done, uint64_t total) {
    std::lock_guard lock(report_mutex_);
    if (total_ > 0 && (total != total_ || done < done_)) ++phase_;
    done_ = done;
    total_ = total;
}

void BatchProgress::Finish() {
    if (!ticker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    ticker_.join();
}

void BatchProgress::Tick() {
    // Woken to end after a cancel, it is joined before the process ends.
    Pool::AskForShortSlicesHere();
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
        } while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; }));
    }
    err_.ClearProgress();
}

}  // namespace kv
