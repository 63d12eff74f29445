/*
 * Total physical memory from GlobalMemoryStatusEx, which needs dwLength set first; 0 on failure.
 */
#include <windows.h>

#include "memory.h"

namespace platform {

std::uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace platform
