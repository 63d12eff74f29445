#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "library.h"

namespace platform {

namespace {

// RTLD_DEEPBIND makes the library prefer its own symbols over those already in
// the global scope. The sanitizer runtimes refuse it, so sanitizer builds
// (which load only the project's own simulated libraries) go without.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDeepBind = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kDeepBind = 0;
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif

}  // namespace

void *open_library(const char *path, unsigned flags, char *why, std::size_t size) {
  int mode = RTLD_NOW | RTLD_LOCAL;
  if ((flags & kLoadPreferOwn) != 0) mode |= kDeepBind;
  if ((flags & kLoadPin) != 0) mode |= RTLD_NODELETE;
  void *library = dlopen(path, mode);
  if (library == nullptr) {
    const char *error = dlerror();
    std::snprintf(why, size, "%s", error != nullptr ? error : "unknown error");
  }
  return library;
}

void *find_symbol(void *library, const char *name) { return dlsym(library, name); }

bool folder_of(const void *anchor, char *out, std::size_t size) {
  Dl_info info{};
  if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) return false;
  const char *slash = std::strrchr(info.dli_fname, '/');
  if (slash == nullptr) return false;
  std::snprintf(out, size, "%.*s/", static_cast<int>(slash - info.dli_fname),
                info.dli_fname);
  return true;
}

bool is_bare_name(const char *name) { return std::strchr(name, '/') == nullptr; }

bool is_separator(char c) { return c == '/'; }

}  // namespace platform
