// The read builtin: a line from a descriptor, split into variables.
#include "rt.h"
#include "sys.h"
