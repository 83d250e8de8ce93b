#include "panes/fpu.h"
// to be written
