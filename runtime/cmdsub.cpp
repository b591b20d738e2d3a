// Command substitution: the output of commands as text.
#include "rt.h"
#include "sys.h"
