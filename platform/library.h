// Loading a library by path and finding a module's own file: the one place
// that knows the platform's loader (dlopen/dladdr, LoadLibraryExW/
// GetModuleFileNameW). Paths are UTF-8 on every platform.
#pragma once

#include <cstddef>

namespace platform {

enum LoadFlags : unsigned {
  kLoadPlain = 0,
  // The library prefers its own symbols to those the process has loaded
  // already (RTLD_DEEPBIND; a Windows DLL always binds its own imports).
  kLoadPreferOwn = 1,
  // Never unloaded, whoever closes it: state kept there outlives every
  // module (RTLD_NODELETE; GetModuleHandleExW's PIN flag).
  kLoadPin = 2,
};

// Opens `path` without adding its symbols to the process's global scope.
// On Windows a path of the form "system:NAME" is looked up in the system
// folder only (LOAD_LIBRARY_SEARCH_SYSTEM32). Null on failure, with the
// loader's reason in `why`.
void *open_library(const char *path, unsigned flags, char *why, std::size_t size);
void *find_symbol(void *library, const char *name);

// The folder of the module file (library, .mex) that contains `anchor`,
// ending in a path separator; false when it cannot be told.
bool folder_of(const void *anchor, char *out, std::size_t size);
// Whether `name` is a bare file name, to be looked up in a module's folder.
bool is_bare_name(const char *name);
bool is_separator(char c);

}  // namespace platform
