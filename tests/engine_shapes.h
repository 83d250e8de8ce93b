#pragma once
// The sample engine in every shape it can take in a test.
#include "exercises/sample_engine.h"
#include "variates/philox_simd.h"

namespace kv::test {

// The fast path in every shape it can take here: threads 1 and 7, SIMD on and off, and batches
// handed out in order or last first.
inline const EngineOptions kShapes[] = {{1, true},  {7, true},       {1, false},
                                        {7, false}, {1, true, true}, {7, false, true}};

// A shape with SIMD on a CPU without AVX2 would run the portable kernels again and pass: it is
// left out, and the test reports itself skipped with this reason.
inline constexpr const char* kNoAvx2 = "no AVX2 on this CPU: only the portable shapes ran";
inline bool RunsShape(const EngineOptions& o, bool& skipped) {
    if (o.simd && !fast::HasAvx2()) {
        skipped = true;
        return false;
    }
    return true;
}

}  // namespace kv::test
