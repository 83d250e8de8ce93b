#include "exercises/exercises.h"
// to be written
