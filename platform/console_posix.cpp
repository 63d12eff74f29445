/*
 * Sends the modules' printed lines straight to the process's stdout through the C library, with no
 * console check.
 */
#include <cstdarg>
#include <cstdio>

#include "console.h"

namespace platform {

int out_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vprintf(format, args);
  va_end(args);
  return n;
}

// std::puts adds the trailing newline itself.
int out_puts(const char *line) { return std::puts(line); }

void out_flush() { std::fflush(stdout); }

}  // namespace platform
