/*
 * Converts the UTF-8 name and mode to UTF-16 and opens the file with _wfopen; a name that is not
 * valid UTF-8 gives null.
 */
#include <windows.h>

#include <string>

#include "file.h"

namespace platform {

namespace {

std::wstring wide(const char *utf8) {
  // Length -1 counts the terminator: "ab" gives 3, and the resize below trims it to 2.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &out[0], n);
  out.resize(static_cast<std::size_t>(n) - 1);
  return out;
}

}  // namespace

std::FILE *open_file(const char *utf8_path, const char *mode) {
  const std::wstring path = wide(utf8_path);
  // Not UTF-8 (or empty): no file of that name.
  if (path.empty()) return nullptr;
  return _wfopen(path.c_str(), wide(mode).c_str());
}

}  // namespace platform
