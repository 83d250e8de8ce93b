#pragma once
// Pieces of exercise 4 and its continuation that tests reach directly.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "exercises/formstate.h"
#include "numeric/fpu.h"
#include "numeric/rtlmath.h"

namespace kv {

// The five intervals [l·w − R, l·w − R + w), w = 0.4·R, each holding its left end and not its
// right end, and how many of the residuals fall in each.
struct ResidualGroups {
    double width = 0;                               // w, stored
    std::array<double, kResidualIntervals> left{};  // l·w − R, stored
    std::array<int32_t, kResidualIntervals> count{};
};
ResidualGroups GroupResiduals(const double* residuals, int size, double R);

// The normal density with mean 0 and variance D at x: e^q / sqrt(g), q = −x·x / (2·D) and
// g = 2π·D each stored before the runtime library's exp and sqrt take them.
double NormalDensity(ext x, double D, IMathErrorBox& box);

// How many trapezoid steps NormalIntervalProbability takes from a to b: x advances from a by
// the stored step store((b − a) · 1e-4) while x < b, so rounding decides whether a 10001st step
// is taken. Throws the integral's Error where a step would not move x.
int64_t IntegralSteps(double a, double b);

// The interval i (0 <= i < kResidualIntervals) of the continuation's probabilities: the
// grouping intervals of the residuals, the outer two stretched to ±5R.
std::pair<double, double> ResidualInterval(int i, double R);

}  // namespace kv
