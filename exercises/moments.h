#pragma once
// Sample moments shared by the exercises that report a mean and an unbiased variance.
#include <vector>

#include "panes/fpu.h"

namespace kv {

// Σ (x_i − mean)² in the order of the sample: each square formed unrounded, the sum stored
// after every step.
inline double SumOfSquaredDeviations(const std::vector<double>& x, double mean) {
    double q = 0.0;
    for (const double v : x) {
        const ext d = ext{v} - mean;
        q = store(ext{q} + d * d);
    }
    return q;
}

}  // namespace kv
