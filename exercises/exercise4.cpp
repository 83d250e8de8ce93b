#include "exercises/exercises.h"
// to be written
namespace kv {
void N41Click(FormState&) { throw Error("Задача 4 ещё не готова"); }
}  // namespace kv
