#pragma once
// Sample moments shared by the exercises that report a mean and an unbiased variance, and the
// lines of their values.
#include <span>
#include <string>
#include <vector>

#include "exercises/formstate.h"
#include "numeric/fpu.h"
#include "variates/pool.h"

namespace kv {

// Σ (x_i − mean)² in the order of the sample: each square formed unrounded, the sum stored
// after every step.
inline double SumOfSquaredDeviations(std::span<const double> x, double mean) {
    double q = 0.0;
    for (const double v : x) {
        const ext d = ext{v} - mean;
        q = store(ext{q} + d * d);
    }
    return q;
}

// One report line for each of the values, in order: formatted on all cores a block at a time,
// added on this thread, cancel looked at between blocks. The values go into a new sample
// column named `name` as their lines are added; when the report is unread, only there.
inline void AddValueLines(FormState& f, const char* name, const double* x, size_t count) {
    std::vector<double>& column = f.Samples.emplace_back(SampleColumn{name, {}}).values;
    if (f.report_unread) {
        column.assign(x, x + count);
        return;
    }
    constexpr size_t kBlock = 1 << 14;
    std::vector<std::string> text(std::min(count, kBlock));
    for (size_t begin = 0; begin < count; begin += kBlock) {
        f.Poll();
        const size_t size = std::min(kBlock, count - begin);
        ParallelFor(size, 256, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) text[i] = f.FloatText(x[begin + i]);
        });
        for (size_t i = 0; i < size; ++i) f.Memo1.Lines.Add(text[i]);
        column.insert(column.end(), x + begin, x + begin + size);
    }
}

}  // namespace kv
