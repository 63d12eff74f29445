/*
 * Opens a driver library once, resolving a bare file name against the folder of the file holding
 * `anchor`, and writes failures into `error` with the resolved path.
 */
#include "driver_library.h"

#include <cstdio>

namespace attach {

bool DriverLibrary::open(const char *name, const void *anchor) {
  // A second call keeps the first handle.
  if (handle != nullptr) return true;
  path_[0] = '\0';
  char folder[512] = "";
  if (platform::is_bare_name(name) && platform::folder_of(anchor, folder, sizeof folder)) {
    std::snprintf(path_, sizeof path_, "%s%s", folder, name);
  }
  // Falls back to `name` as given when it is a path or its folder is unknown.
  if (path_[0] == '\0') std::snprintf(path_, sizeof path_, "%s", name);
  char why[512] = "";
  handle = platform::open_library(path_, platform::kLoadPreferOwn, why, sizeof why);
  if (handle == nullptr) {
    set_error("cannot be loaded", why);
    return false;
  }
  return true;
}

void DriverLibrary::set_error(const char *what, const char *detail) {
  std::snprintf(error, sizeof error, "driver library '%s' %s: %s", path_, what,
                detail);
}

}  // namespace attach
