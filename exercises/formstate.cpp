#include "exercises/formstate.h"

namespace kv {

void FormState::Reseed() {
    const uint32_t seed = clock->Seconds();
    Source.Seed(seed);
    RunRecord& r = last_run.emplace();
    r.seeded = true;
    r.seed = seed;
    r.k = CSpinEdit1.Text();
    r.N = CSpinEdit2.Text();
    r.n = CSpinEdit3.Text();
    r.M = CSpinEdit4.Text();
    r.graph = CheckBox1.Checked;
    r.reduce = CheckBox2.Checked;
    r.separator = DecimalSeparator;
}

}  // namespace kv
