#include "exercises/exercises.h"
// to be written
namespace kv {
void N21Click(FormState&) { throw Error("Задача 2 ещё не готова"); }
}  // namespace kv
