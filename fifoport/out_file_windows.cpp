// Windows: the capture file by its UTF-8 name as a Unicode name
// (CreateFileW), not inherited by child processes.
#include <windows.h>

#include <algorithm>
#include <string>

#include "out_file.h"

namespace fifo {

namespace {

// Turns a system error code into its message text with trailing CR, LF and spaces trimmed; when
// the system has no text, the code itself is named instead, as in "Windows error 5".
std::string reason(DWORD code) {
  char text[256] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  text[n] = '\0';
  return n != 0 ? std::string(text) : "Windows error " + std::to_string(code);
}

// Converts in two passes, the first asking the UTF-16 length and the second filling it; invalid
// UTF-8 or an empty name yields an empty string, which open refuses.
std::wstring wide(const std::string &utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), static_cast<int>(utf8.size()),
                      &out[0], n);
  return out;
}

HANDLE handle_of(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

bool OutFile::open(const std::string &name, std::string *why) {
  close(nullptr);
  const std::wstring path = wide(name);
  // An embedded L'\0' would silently cut the name short at CreateFileW, so it is refused like text
  // that did not convert.
  if (path.empty() || path.find(L'\0') != std::wstring::npos) {
    *why = "the name is not UTF-8 text";
    return false;
  }
  // CREATE_ALWAYS creates or truncates, FILE_SHARE_READ lets others read during capture, and null
  // security attributes keep the handle from being inherited.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = reason(GetLastError());
    return false;
  }
  file_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

std::size_t OutFile::write(const void *bytes, std::size_t size, std::string *why) {
  std::size_t done = 0;
  while (done < size) {
    // Each call asks at most 1 GiB so the count fits a DWORD; a 3 GiB write goes as three calls.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(handle_of(file_), static_cast<const char *>(bytes) + done, ask, &n, nullptr) ||
        n == 0) {
      *why = reason(n == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError());
      break;
    }
    done += n;
  }
  return done;
}

bool OutFile::close(std::string *why) {
  // Closing resets to -1, so a second close or the destructor's call does nothing.
  if (file_ == -1) return true;
  const BOOL ok = CloseHandle(handle_of(file_));
  file_ = -1;
  if (!ok && why != nullptr) *why = reason(GetLastError());
  return ok != 0;
}

}  // namespace fifo
