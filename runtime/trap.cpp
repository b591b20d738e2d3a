// Traps: signal dispositions, pending signals, and the EXIT action.
#include "rt.h"
#include "sys.h"
