#include <windows.h>

#include <mex.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "console.h"

namespace platform {

namespace {

// Whether the process has a console a user sees. Octave's GUI has none, or
// (started through a launcher) a hidden one; either way what goes to stdout
// is shown nowhere. Asked at each line: a process may gain or lose its
// console while it runs.
bool has_console() {
  const HWND window = GetConsoleWindow();
  return window != nullptr && IsWindowVisible(window);
}

}  // namespace

int out_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = 0;
  if (has_console()) {
    n = std::vprintf(format, args);
  } else {
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (size > 0) {
      std::string text(static_cast<std::size_t>(size) + 1, '\0');
      std::vsnprintf(&text[0], text.size(), format, args);
      text.resize(static_cast<std::size_t>(size));
      n = mexPrintf("%s", text.c_str());
    }
  }
  va_end(args);
  return n;
}

int out_puts(const char *line) {
  if (has_console()) return std::puts(line);
  return mexPrintf("%s\n", line);
}

void out_flush() { std::fflush(stdout); }

}  // namespace platform
