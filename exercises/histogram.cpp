#include "exercises/exercises.h"
// to be written
namespace kv {
void DrawLargeSampleHistogram(FormState&, int) { throw Error("Гистограмма ещё не готова"); }
}  // namespace kv
