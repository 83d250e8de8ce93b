#include "exercises/form.h"

namespace kv {

void FormState::Reseed(const char* command) {
    const uint32_t seed = clock->Seconds();
    Source.Seed(seed);
    last_run = RunRecord{command,           seed,
                         CSpinEdit1.Text(), CSpinEdit2.Text(),
                         CSpinEdit3.Text(), CSpinEdit4.Text(),
                         CheckBox1.Checked, CheckBox2.Checked,
                         DecimalSeparator};
    has_last_run = true;
}

}  // namespace kv
