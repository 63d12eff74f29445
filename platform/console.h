// What the modules print on the process's standard output (the device list,
// the status lines). On Linux, and on Windows while the process has a
// console, that is stdout itself. Octave's GUI on Windows has no console:
// there the lines go through mexPrintf into Octave's command window, so that
// a user sees the list before being asked for a number.
#pragma once

#include "export.h"

namespace platform {

int out_printf(const char *format, ...) ATTACH_PRINTF(1, 2);
// As puts: the line and a newline.
int out_puts(const char *line);
// Before the interpreter takes over (a prompt, the end of a call).
void out_flush();

}  // namespace platform
