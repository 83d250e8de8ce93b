#include <string>
#include <utility>
#include <vector>

#include "exercises/exercises.h"
#include "exercises/moments.h"
#include "exercises/sample_engine.h"
#include "variates/variates.h"

namespace kv {

namespace {

// The sample of N variates of `law`, its lines, mean and unbiased variance; then the histogram
// of `kind` when "График" is checked. The values are computed first, in parallel; the lines are
// written in order up to the first value whose arithmetic faulted, whose error then ends the
// command.
void SampleMoments(FormState& f, const char* header, bool closing_line, SampleKind kind,
                   const VariateLaw& law) {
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
        const uint64_t total = uint64_t(N) * DrawsPerVariate(law);
        RunningSumInOrder sum;
        EngineOptions options;
        options.in_order = sum.Hook();
        ComputedVariates run =
            ComputeVariates(f.Source, law, static_cast<size_t>(N), f.progress, {0, total}, options);
        const int32_t written = run.fail >= 0 ? static_cast<int32_t>(run.fail) : N;
        const VariateValues& x =
            AddValueLines(f, "x", std::move(run.values), static_cast<size_t>(written));
        const double S = sum.Of(x);
        if (run.fail >= 0) RaiseFault(run.fault);
        const double mean = store(ext{S} / N);
        CheckFaults();
        lines.Add("Выборочное среднее =" + f.FloatText(mean));
        const double Q = SumOfSquaredDeviations(x, mean);
        const double variance = store(ext{Q} / (static_cast<ext>(N) - 1));
        CheckFaults();
        lines.Add("Выборочная дисперсия =" + f.FloatText(variance));
        if (closing_line) lines.Add(" ");
        f.Report(total, total);
    }
    if (f.CheckBox1.Checked) DrawLargeSampleHistogram(f, kind);
}

}  // namespace

void Task11Click(FormState& f) {
    f.Reseed();
    SampleMoments(f, "    Задача 1а.", true, SampleKind::Normal,
                  VariateLaw::Normal(f.CSpinEdit1.GetValue()));
}

void N11Click(FormState& f) {
    f.Reseed();
    const int32_t k = f.CSpinEdit1.GetValue();
    SampleMoments(f, "    Задача 1б.", false, SampleKind::Student,
                  VariateLaw::Student(k, f.CSpinEdit3.GetValue()));
}

}  // namespace kv
