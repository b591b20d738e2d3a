// Redirections and here-documents: opening, duplicating and closing descriptors around commands, and putting them back.
#include "rt.h"
#include "sys.h"
