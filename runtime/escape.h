// Backslash escapes shared by echo and printf (echo.cpp).
#pragma once

#include "rt.h"

// echo's and printf %b's escapes: \a \b \c \e \f \n \r \t \v \\, \0NNN and
// \NNN (up to three octal digits after the 0, or starting with 1-7).
// Appends the expansion of s to b; false when a \c asks to stop all output.
bool rt_escape_echo(RtBuf *b, const char *s);
