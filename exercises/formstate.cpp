#include "exercises/formstate.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "variates/pool.h"

namespace kv {

void FormState::AddFloatLines(std::span<const double> values) {
    constexpr size_t kBlock = 1024;
    const bool break_after = Memo1.Lines.BreakAfterLine();
    const size_t widest = kFloatTextMax + DecimalSeparator.size() + 2;
    // Every block writes into its own slot of one buffer: blocks of their own would each be a
    // heap block of a worker's arena, and growing the arenas serializes the workers.
    const size_t slot = kBlock * widest;
    std::vector<std::string_view> blocks((values.size() + kBlock - 1) / kBlock);
    const std::unique_ptr<char[]> buffer(new char[blocks.size() * slot]);
    ParallelFor(blocks.size(), 1, [&](size_t first, size_t last) {
        for (size_t b = first; b < last; ++b) {
            Poll();
            char* const start = buffer.get() + b * slot;
            char* out = start;
            for (const double v :
                 values.subspan(b * kBlock, std::min(kBlock, values.size() - b * kBlock))) {
                if (!break_after) out = std::copy_n("\r\n", 2, out);
                out = WriteFloat(out, v, DecimalSeparator);
                if (break_after) out = std::copy_n("\r\n", 2, out);
            }
            blocks[b] = {start, static_cast<size_t>(out - start)};
        }
    });
    Memo1.Lines.AddJoined(blocks);
}

RunInputs FormState::Inputs() const {
    RunInputs in;
    for (size_t i = 0; i < kSpinEdits.size(); ++i) in.*kSpinEditTexts[i] = SpinEdits()[i]->Text();
    in.graph = CheckBox1.Checked;
    in.reduce = CheckBox2.Checked;
    in.separator = DecimalSeparator;
    return in;
}

void FormState::SetInputs(const RunInputs& in) {
    for (size_t i = 0; i < kSpinEdits.size(); ++i) SpinEdits()[i]->SetText(in.*kSpinEditTexts[i]);
    CheckBox1.Checked = in.graph;
    CheckBox2.Checked = in.reduce;
    if (in.separator) DecimalSeparator = *in.separator;
    if (in.residuals) {
        ResidualCounts = in.residuals->counts;
        ResidualBound = in.residuals->bound;
        Button1.Enabled = true;
    }
}

void FormState::Reseed() {
    const uint32_t seed = clock->Seconds();
    Source.Seed(seed);
    RunRecord& r = last_run.emplace();
    r.inputs = Inputs();
    r.inputs.seed = seed;
}

}  // namespace kv
