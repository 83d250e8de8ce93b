#include "numeric/progress.h"

#include "numeric/fpu.h"

namespace kv {

void ThrowIfCancelled(const IProgress* p) {
    if (p && p->CancelRequested()) throw Error(kCancelled);
}

}  // namespace kv
