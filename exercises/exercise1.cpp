#include "exercises/exercises.h"
// to be written
namespace kv {
void Task11Click(FormState&) { throw Error("Задача 1а ещё не готова"); }
void N11Click(FormState&) { throw Error("Задача 1б ещё не готова"); }
}  // namespace kv
