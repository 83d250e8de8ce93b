#include "exercises/formstate.h"

namespace kv {

RunInputs FormState::Inputs() const {
    RunInputs in;
    in.k = CSpinEdit1.Text();
    in.N = CSpinEdit2.Text();
    in.n = CSpinEdit3.Text();
    in.M = CSpinEdit4.Text();
    in.graph = CheckBox1.Checked;
    in.reduce = CheckBox2.Checked;
    in.separator = DecimalSeparator;
    return in;
}

void FormState::SetInputs(const RunInputs& in) {
    CSpinEdit1.SetText(in.k);
    CSpinEdit2.SetText(in.N);
    CSpinEdit3.SetText(in.n);
    CSpinEdit4.SetText(in.M);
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
