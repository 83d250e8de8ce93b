#include "exercises/moments.h"

#include <algorithm>

namespace kv {

double RunningSum(std::span<const double> x) {
    double s = 0.0;
    for (const double v : x) s = store(ext{s} + v);
    return s;
}

double SumOfSquaredDeviations(std::span<const double> x, double mean) {
    double q = 0.0;
    for (const double v : x) {
        const ext d = ext{v} - mean;
        q = store(ext{q} + d * d);
    }
    return q;
}

const std::vector<double>& AddValueLines(FormState& f, const char* name, std::vector<double>&& x,
                                         size_t count) {
    std::vector<double>& column = f.Samples.emplace_back(SampleColumn{name, {}}).values;
    x.resize(count);
    if (f.report_unread) {
        column = std::move(x);
        return column;
    }
    constexpr size_t kBlock = 1 << 14;
    std::vector<std::string> text(std::min(count, kBlock));
    column.reserve(count);
    for (size_t begin = 0; begin < count; begin += kBlock) {
        f.Poll();
        const size_t size = std::min(kBlock, count - begin);
        ParallelFor(size, 256, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) text[i] = f.FloatText(x[begin + i]);
        });
        for (size_t i = 0; i < size; ++i) f.Memo1.Lines.Add(text[i]);
        column.insert(column.end(), x.begin() + begin, x.begin() + begin + size);
    }
    return column;
}

}  // namespace kv
