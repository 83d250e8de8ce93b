#pragma once
// Exercise 2 in two pieces, so that the grouping and its picture can run on a given sample.
#include "exercises/formstate.h"

namespace kv {

inline constexpr int kExercise2Size = 100;

// Clears both panes, sets the black pen and the lime-green brush of the bars, draws the base
// line and adds the header line.
void StartExercise2(FormState& f);

// The sample x (each value a whole number of thousandths, in the order drawn) grouped into ten
// intervals [i*l, (i+1)*l) of l = B/10, B the whole-number bound that the values raise: the
// report from the value rows to the chi-square line and the whole picture. Leaves the pen black
// and the brush white when it ends normally.
void GroupAndDraw(FormState& f, const double (&x)[kExercise2Size]);

}  // namespace kv
