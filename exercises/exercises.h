#pragma once
// The commands of the exercises. Each runs on `f` to its end or throws kv::Error; what it wrote
// and drew before the error stays.
#include "exercises/formstate.h"

namespace kv {

void Task11Click(FormState& f);   // exercise 1a
void N11Click(FormState& f);      // exercise 1b
void N21Click(FormState& f);      // exercise 2
void N31Click(FormState& f);      // exercise 3
void N41Click(FormState& f);      // exercise 4
void Button1Click(FormState& f);  // exercise 4 continued

// The three kinds of variate of the large-sample histogram and of the parallel engine's samples,
// numbered as the benchmark's arguments name them.
enum class SampleKind {
    Normal = 1,       // NormalBySum(k)
    Student = 2,      // StudentVariate(k, n)
    Exponential = 3,  // ExponentialVariate(1/k) (a VariateLaw gives the rate)
};

// The 30000-variate histogram of `kind`, drawn on f.Image1, continuing f.Source.
void DrawLargeSampleHistogram(FormState& f, SampleKind kind);

// Trapezoid-rule probability of [a, b) under the normal law with mean 0 and variance D.
double NormalIntervalProbability(double a, double b, double D, IMathErrorBox& box);

}  // namespace kv
