// Compiled into each module: loads the driver hub from the module's folder.
#include <cstdio>
#include <cstring>

#include "../platform/library.h"
#include "hub.h"

namespace hub {

namespace {

#ifndef HUB_FILE
#error "HUB_FILE must name the driver hub's file"
#endif
constexpr const char *kHubFile = HUB_FILE;

}  // namespace

const Api *get(const char *library, const char **why) {
  static const Api *api = nullptr;
  static char error[1024];
  if (api != nullptr) return api;
  char folder[512] = "";
  platform::folder_of(reinterpret_cast<const void *>(&get), folder, sizeof folder);
  char path[600];
  std::snprintf(path, sizeof path, "%s%s", folder, kHubFile);
  // Pinned: the record of open handles must outlive every module.
  char reason[512] = "";
  void *handle = platform::open_library(path, platform::kLoadPin, reason, sizeof reason);
  const char *problem = nullptr;
  const Api *found = nullptr;
  if (handle == nullptr) {
    problem = reason;
  } else if (auto entry = reinterpret_cast<const Api *(*)()>(
                 platform::find_symbol(handle, "ftdi_hub"));
             entry == nullptr || (found = entry()) == nullptr) {
    problem = "it does not export ftdi_hub";
  } else if (found->version != kVersion) {
    problem = "it is of another version than this module";
    found = nullptr;
  }
  if (found == nullptr) {
    // A bare driver file name is looked up beside the hub, which is missing.
    std::snprintf(error, sizeof error,
                  "driver library '%s%s' cannot be reached: the project's "
                  "library '%s' cannot be loaded: %s",
                  platform::is_bare_name(library) ? folder : "", library,
                  path, problem != nullptr ? problem : "unknown error");
    if (why != nullptr) *why = error;
    return nullptr;
  }
  api = found;
  return api;
}

}  // namespace hub
