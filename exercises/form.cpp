#include "exercises/form.h"

namespace kv {

void FormState::Reseed() {
    const uint32_t seed = clock->Seconds();
    Source.Seed(seed);
    last_run = RunRecord{};
    last_run.seeded = true;
    last_run.seed = seed;
    last_run.k = CSpinEdit1.Text();
    last_run.N = CSpinEdit2.Text();
    last_run.n = CSpinEdit3.Text();
    last_run.M = CSpinEdit4.Text();
    last_run.graph = CheckBox1.Checked;
    last_run.reduce = CheckBox2.Checked;
    last_run.separator = DecimalSeparator;
    has_last_run = true;
}

}  // namespace kv
