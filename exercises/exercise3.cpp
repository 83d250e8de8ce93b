#include <vector>

#include "exercises/exercises.h"
#include "exercises/moments.h"
#include "exercises/sample_engine.h"
#include "variates/variates.h"

namespace kv {

namespace {

// The lines of one sample of `size` numbers NormalBySum(terms), computed in parallel, and of
// its mean, from the values the engine gave and their running sum. Returns the mean.
double LinesAndMean(FormState& f, const char* name, ComputedVariates&& run,
                    const RunningSumInOrder& sum, size_t size, const VariateValues*& x) {
    x = &AddValueLines(f, name, std::move(run.values), size);
    const double s = sum.Of(*x);
    const double mean = store(ext{s} / static_cast<int32_t>(x->size()));
    CheckFaults();
    f.Memo1.Lines.Add("Выборочное среднее=" + f.FloatText(mean));
    return mean;
}

// The unbiased variance of a sample of `size` values from its sum of squared deviations q, and
// its line.
double Variance(FormState& f, double q, size_t size) {
    const double var = store(ext{q} / (static_cast<int32_t>(size) - 1));
    CheckFaults();
    f.Memo1.Lines.Add("Выборочная дисперсия=" + f.FloatText(var));
    return var;
}

// The values of a sample of `size` numbers NormalBySum(terms), their running sum taken by `sum`
// as they come; `done` and `total` are the command's draws, for its progress.
ComputedVariates Draw(FormState& f, size_t size, int32_t terms, RunningSumInOrder& sum,
                      uint64_t& done, uint64_t total) {
    const VariateLaw law = VariateLaw::Normal(terms);
    EngineOptions options;
    options.in_order = sum.Hook();
    ComputedVariates run = ComputeVariates(f.Source, law, size, f.progress, {done, total}, options);
    done += size * DrawsPerVariate(law);
    return run;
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

    const auto sizeN = static_cast<size_t>(N);
    const auto sizeM = static_cast<size_t>(M);
    const VariateValues* x1 = nullptr;
    const VariateValues* x2 = nullptr;
    RunningSumInOrder sum1;
    RunningSumInOrder sum2;
    double d1 = 0.0;
    ComputedVariates run2;
    {
        ComputedVariates run1 = Draw(f, sizeN, n, sum1, done, total);
        const double mean1 = LinesAndMean(f, "x1", std::move(run1), sum1, sizeN, x1);
        // A large first sample has its squares added while the second is drawn; its variance
        // line comes before the second sample's lines all the same.
        SquaresAside q1(*x1, mean1);
        if (!q1.Aside()) d1 = Variance(f, q1.Get(), sizeN);
        run2 = Draw(f, sizeM, k, sum2, done, total);
        if (q1.Aside()) d1 = Variance(f, q1.Get(), sizeN);
    }
    lines.Add("  ");
    const double mean2 = LinesAndMean(f, "x2", std::move(run2), sum2, sizeM, x2);
    const double d2 = Variance(f, SumOfSquaredDeviations(*x2, mean2), sizeM);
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
