/*
 * Total physical memory as the page count times the page size, or 0 when sysconf reports either
 * one as unknown.
 */
#include <unistd.h>

#include "memory.h"

namespace platform {

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                               : 0;
}

}  // namespace platform
