#include "exercises/formstate.h"

namespace kv {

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
