#pragma once
// The state every command works on: the controls' models, the two panes, the integer source,
// the two globals of exercise 4, and the interfaces to the outside (clock, math error boxes,
// progress and cancel). The window and the batch command each own one.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exercises/runinputs.h"
#include "exercises/uninitialized.h"
#include "numeric/fpu.h"
#include "numeric/progress.h"
#include "numeric/rtlmath.h"
#include "numeric/strconv.h"
#include "panes/canvas.h"
#include "panes/params.h"
#include "panes/report.h"
#include "variates/source.h"

namespace kv {

// The most sample values one report may hold (exercise 3: N and M together; exercises 1a and
// 1b: N). Each value is a report line; the window's text pane lays out about a quarter of a
// million lines a second and needs about 600 bytes a line, so a million lines take it some four
// seconds and 640 MB, and ten million would take a minute and 6 GB.
inline constexpr int64_t kMaxSampleValues = 1'000'000;

// What the batch command needs to repeat the commands whose output the panes show: either a
// reseeding command with what it read, or the help screen, each maybe followed by "continue".
struct RunRecord {
    // Batch names, in order: "1a" .. "4", "continue", "help"; the runner of the commands fills
    // them in.
    std::vector<std::string> commands;
    // What the commands read. The seed is there when the first command reseeded: the spin
    // edits' texts and the boxes are then what it read when it started. The separator is
    // always there. The residuals are those a continuation ran on, when they came from an
    // exercise 4 that the commands do not repeat.
    RunInputs inputs;
    bool complete = true;  // the last command ran to its end, without an error
};

// One sample as the report lists its values, in the same order: what a CSV file of the sample
// holds, under `name` in its header.
struct SampleColumn {
    std::string name;
    UninitializedVector<double> values;
};

struct FormState {
    FormState(IClock& the_clock, IMathErrorBox& the_math_box)
        : clock(&the_clock), math_box(&the_math_box) {}
    FormState(const FormState&) = delete;
    FormState& operator=(const FormState&) = delete;

    static TCSpinEdit Spin(const SpinEditSpec& s) { return {s.value, s.min_value, s.max_value}; }
    TCSpinEdit CSpinEdit1 = Spin(kSpinEdits[0]);  // k
    TCSpinEdit CSpinEdit2 = Spin(kSpinEdits[1]);  // N
    TCSpinEdit CSpinEdit3 = Spin(kSpinEdits[2]);  // n
    TCSpinEdit CSpinEdit4 = Spin(kSpinEdits[3]);  // M
    TCheckBox CheckBox1;                          // "График"
    TCheckBox CheckBox2;                          // "Уменьшить"
    TButton Button1{"Продолжить", false};
    TMemo Memo1;
    TImage Image1;

    IntSource Source;
    std::array<int32_t, kResidualIntervals> ResidualCounts{};
    double ResidualBound = 0.0;

    std::string DecimalSeparator = ".";

    // The samples whose values the report lists, as the latest command other than "continue"
    // left them (the runner empties them when such a command starts).
    std::vector<SampleColumn> Samples;

    IClock* clock;
    IMathErrorBox* math_box;
    IProgress* progress = nullptr;  // set by the runner for the length of a command

    // Nobody will read the report (the batch command prints none and saves none): the lines of
    // the sample values are not formatted. Everything else, faults included, is as always.
    bool report_unread = false;

    // What repeats the panes' contents, when a run of the batch command can.
    std::optional<RunRecord> last_run;

    // The inputs the controls hold: the spin edits' texts, the boxes and the separator.
    RunInputs Inputs() const;
    // Puts the inputs into the controls: the texts, the boxes, the separator when there is
    // one, and residuals, which enable "Продолжить", when there are some. The seed is the
    // clock's business.
    void SetInputs(const RunInputs& inputs);

    // The spin edits in the order of kSpinEdits.
    std::array<TCSpinEdit*, kSpinEdits.size()> SpinEdits() {
        return {&CSpinEdit1, &CSpinEdit2, &CSpinEdit3, &CSpinEdit4};
    }
    std::array<const TCSpinEdit*, kSpinEdits.size()> SpinEdits() const {
        return {&CSpinEdit1, &CSpinEdit2, &CSpinEdit3, &CSpinEdit4};
    }

    TCanvas& Canvas() { return Image1.Canvas; }
    // v as FloatToStr writes it, with the decimal separator of the regional settings.
    std::string FloatText(ext v) const { return FloatToStr(v, DecimalSeparator); }
    // A report line of FloatText for each value, in order: the text of Memo1.Lines.Add of each
    // in turn, written on the workers in blocks and then appended at once. Polls for cancel
    // between blocks; a cancelled call adds nothing.
    void AddFloatLines(std::span<const double> values);
    // Reseeds the source from the clock and records what the run reads.
    void Reseed();
    // Throws the cancel Error when the user has asked to stop.
    void Poll() const { ThrowIfCancelled(progress); }
    void Report(uint64_t done, uint64_t total) const {
        if (progress) progress->Report(done, total);
    }
};

}  // namespace kv
