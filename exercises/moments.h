#pragma once
// Sample moments shared by the exercises that report a mean and an unbiased variance, and the
// lines of their values.
#include <span>
#include <string>
#include <vector>

#include "exercises/formstate.h"
#include "exercises/sample_engine.h"
#include "numeric/fpu.h"
#include "variates/pool.h"

namespace kv {

// S = S + x_i in the order of the sample from S = 0: each sum formed in ext and stored.
double RunningSum(std::span<const double> x);

// Σ (x_i − mean)² in the order of the sample: each difference and square formed in ext, the sum
// stored after every step.
double SumOfSquaredDeviations(std::span<const double> x, double mean);

// The plain loops of the two sums, one stored step after another: what the sums above must
// equal bit for bit.
double RunningSumReference(std::span<const double> x);
double SumOfSquaredDeviationsReference(std::span<const double> x, double mean);

// One report line for each of the first `count` values, in order: formatted on all cores a
// block at a time, added on this thread, cancel looked at between blocks. The values go into a
// new sample column named `name` as their lines are added; when the report is unread, all at
// once, the vector moved there. Returns the column's values.
const VariateValues& AddValueLines(FormState& f, const char* name, VariateValues&& x, size_t count);

}  // namespace kv
