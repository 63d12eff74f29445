/*
 * Loads DLLs with LoadLibraryExW from UTF-8 paths converted to UTF-16, and pins them when asked.
 * Turns Windows error codes into text for the caller's buffer. Finds a module's folder from an
 * address inside it through GetModuleFileNameW, returned as UTF-8.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "library.h"

namespace platform {

namespace {

std::wstring wide(const char *utf8) {
  // Without MB_ERR_INVALID_CHARS, malformed input is not refused at this step; n counts the
  // terminator, which the resize drops.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
  out.resize(static_cast<std::size_t>(n) - 1);
  return out;
}

void describe_error(DWORD code, char *why, std::size_t size) {
  char text[512] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  // n excludes the terminator, and trailing CR, LF and spaces are trimmed. When FormatMessageA
  // finds no text, n is 0, so code 5 gives just "Windows error 5".
  std::size_t end = n;
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
  text[end] = '\0';
  std::snprintf(why, size, "Windows error %lu%s%s", static_cast<unsigned long>(code),
                end != 0 ? ": " : "", text);
}

constexpr char kSystemPrefix[] = "system:";

}  // namespace

void *open_library(const char *path, unsigned flags, char *why, std::size_t size) {
  HMODULE module = nullptr;
  // sizeof kSystemPrefix - 1 is 7, the prefix without its terminator: "system:x.dll" looks up
  // "x.dll".
  if (std::strncmp(path, kSystemPrefix, sizeof kSystemPrefix - 1) == 0) {
    // A driver package installs its DLL in the system folder: looked up
    // there only, never in the current or the application's folder.
    module = LoadLibraryExW(wide(path + sizeof kSystemPrefix - 1).c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_SYSTEM32);
  } else {
    // By full path, with the DLLs it imports looked up beside it first (a
    // search the loader makes only for a path written with backslashes).
    std::wstring full = wide(path);
    for (wchar_t &c : full) {
      if (c == L'/') c = L'\\';
    }
    module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (module == nullptr) {
    describe_error(GetLastError(), why, size);
    return nullptr;
  }
  if ((flags & kLoadPin) != 0) {
    // FROM_ADDRESS with the module's own handle, its base address, names that module. On failure,
    // FreeLibrary drops the reference LoadLibraryExW took.
    HMODULE pinned = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(module), &pinned)) {
      describe_error(GetLastError(), why, size);
      FreeLibrary(module);
      return nullptr;
    }
  }
  return reinterpret_cast<void *>(module);
}

void *find_symbol(void *library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool folder_of(const void *anchor, char *out, std::size_t size) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(anchor), &module)) {
    return false;
  }
  // 32768 wide chars is the longest extended-length path; n equal to the buffer size means the
  // name was cut off.
  std::wstring name(32768, L'\0');
  const DWORD n = GetModuleFileNameW(module, &name[0], static_cast<DWORD>(name.size()));
  if (n == 0 || n >= name.size()) return false;
  name.resize(n);
  const std::size_t cut = name.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return false;
  name.resize(cut + 1);
  // bytes counts the terminator; a folder that does not fit in size fails with nothing written to
  // out.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0 || static_cast<std::size_t>(bytes) > size) return false;
  WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, out, bytes, nullptr, nullptr);
  return true;
}

// A colon also makes a name not bare, so neither "C:x.dll" nor "system:x.dll" is looked up in a
// folder.
bool is_bare_name(const char *name) { return std::strpbrk(name, "/\\:") == nullptr; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace platform
