#include "exercises/exercises.h"
// to be written
namespace kv {
void Button1Click(FormState& f) { f.Button1.Enabled = false; throw Error("Продолжение задачи 4 ещё не готово"); }
double NormalIntervalProbability(double, double, double, IMathErrorBox&) { return 0; }
}  // namespace kv
