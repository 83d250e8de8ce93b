#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/form1.h"
#include "cli/err_stream.h"
#include "files/fileio.h"
#include "numeric/progress.h"

namespace kv {

namespace {

std::atomic<bool> g_cancel{false};
void (*g_cancel_end)() = nullptr;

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

void SetBatchCancelEnd(void (*end)()) { g_cancel_end = end; }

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
        if (g_cancel_end) g_cancel_end();
        return 1;
    };

    int status = 0;
    BatchProgress progress(err_stream, err_is_terminal, g_cancel);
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
