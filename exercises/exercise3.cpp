#include <vector>

#include "exercises/exercises.h"
#include "exercises/moments.h"
#include "exercises/sample_engine.h"
#include "variates/variates.h"

namespace kv {

namespace {

// One sample of `size` numbers NormalBySum(terms), computed in parallel: its lines, mean and
// unbiased variance. `done` and `total` are the command's draws, for its progress.
double Sample(FormState& f, const char* name, size_t size, int32_t terms, uint64_t& done,
              uint64_t total) {
    TMemoLines& lines = f.Memo1.Lines;
    const VariateLaw law = VariateLaw::Normal(terms);
    RunningSumInOrder sum;
    EngineOptions options;
    options.in_order = sum.Hook();
    const VariateValues& x = AddValueLines(
        f, name, ComputeVariates(f.Source, law, size, f.progress, {done, total}, options).values,
        size);
    done += size * DrawsPerVariate(law);
    const double s = sum.Of(x);
    const double mean = store(ext{s} / static_cast<int32_t>(x.size()));
    CheckFaults();
    lines.Add("Выборочное среднее=" + f.FloatText(mean));
    const double q = SumOfSquaredDeviations(x, mean);
    const double var = store(ext{q} / (static_cast<int32_t>(x.size()) - 1));
    CheckFaults();
    lines.Add("Выборочная дисперсия=" + f.FloatText(var));
    return var;
}

}  // namespace

void N31Click(FormState& f) {
    f.Reseed();
    TMemoLines& lines = f.Memo1.Lines;
    f.Memo1.Clear();
    ClearPicture(f.Canvas());
    lines.Add("   Задача 3.");
    const int32_t N = f.CSpinEdit2.GetValue();
    const int32_t M = f.CSpinEdit4.GetValue();
    const int32_t n = f.CSpinEdit3.GetValue();
    const int32_t k = f.CSpinEdit1.GetValue();
    if (N < 0 || M < 0)
        throw Error("Отрицательный объём выборки: " +
                    (N < 0 ? "N=" + IntToStr(N) : "M=" + IntToStr(M)));
    if (int64_t{N} + M > kMaxSampleValues)
        throw Error("Выборки из N+M=" + std::to_string(int64_t{N} + M) +
                    " чисел не поместятся в отчёт: наибольший общий объём " +
                    std::to_string(kMaxSampleValues) + " чисел");
    uint64_t done = 0;
    const uint64_t total = uint64_t(N) * DrawsPerVariate(VariateLaw::Normal(n)) +
                           uint64_t(M) * DrawsPerVariate(VariateLaw::Normal(k));

    const double d1 = Sample(f, "x1", static_cast<size_t>(N), n, done, total);
    lines.Add("  ");
    const double d2 = Sample(f, "x2", static_cast<size_t>(M), k, done, total);
    lines.Add(" ");
    if (d1 > d2) {
        const double r = store(ext{d1} / d2);
        CheckFaults();
        lines.Add("F=D1/D2=" + f.FloatText(r));
    } else {
        const double r = store(ext{d2} / d1);
        CheckFaults();
        lines.Add("F=D2/D1=" + f.FloatText(r));
    }
    f.Report(total, total);
}

}  // namespace kv
