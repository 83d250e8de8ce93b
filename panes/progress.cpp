#include "panes/progress.h"

#include "panes/fpu.h"

namespace kv {

void ThrowIfCancelled(const IProgress* p) {
    if (p && p->CancelRequested()) throw Error(kCancelled);
}

}  // namespace kv
