#include <string>
#include <vector>

#include "exercises/exercises.h"
#include "exercises/moments.h"
#include "variates/variates.h"

namespace kv {

namespace {

// The sample of N variates drawn by `draw` (k and n read anew for each), its lines, mean and
// unbiased variance; then the histogram of `kind` when "График" is checked.
template <class Draw>
void SampleMoments(FormState& f, const char* header, bool closing_line, int kind, Draw draw) {
    TMemoLines& lines = f.Memo1.Lines;
    lines.Clear();
    lines.Add(header);
    ClearPicture(f.Canvas());
    const int32_t N = f.CSpinEdit2.GetValue();
    if (N < 0) throw Error("Отрицательный объём выборки: N=" + IntToStr(N));
    if (N > kMaxSampleValues)
        throw Error("Выборка из N=" + IntToStr(N) +
                    " чисел не поместится в отчёт: наибольший объём " +
                    std::to_string(kMaxSampleValues) + " чисел");
    {
        std::vector<double> x(static_cast<size_t>(N));
        double S = 0.0;
        for (int32_t i = 0; i < N; ++i) {
            if ((i & 255) == 0) {
                f.Poll();
                f.Report(i, N);
            }
            x[i] = draw();
            CheckFaults();
            lines.Add(f.F(x[i]));
            S = store(ext{S} + x[i]);
        }
        const double mean = store(ext{S} / N);
        CheckFaults();
        lines.Add("Выборочное среднее =" + f.F(mean));
        const double Q = SumOfSquaredDeviations(x, mean);
        const double variance = store(ext{Q} / (static_cast<ext>(N) - 1));
        CheckFaults();
        lines.Add("Выборочная дисперсия =" + f.F(variance));
        if (closing_line) lines.Add(" ");
        f.Report(N, N);
    }
    if (f.CheckBox1.Checked) DrawLargeSampleHistogram(f, kind);
}

}  // namespace

void Task11Click(FormState& f) {
    f.Reseed("1a");
    SampleMoments(f, "    Задача 1а.", true, 1,
                  [&f] { return NormalBySum(f.Source, f.CSpinEdit1.GetValue(), f.progress); });
}

void N11Click(FormState& f) {
    f.Reseed("1b");
    SampleMoments(f, "    Задача 1б.", false, 2, [&f] {
        const int32_t k = f.CSpinEdit1.GetValue();
        return StudentVariate(f.Source, k, f.CSpinEdit3.GetValue(), f.progress);
    });
}

}  // namespace kv
