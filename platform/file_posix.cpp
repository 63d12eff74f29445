/*
 * POSIX fopen takes the UTF-8 name as bytes, unchanged.
 */
#include "file.h"

namespace platform {

std::FILE *open_file(const char *utf8_path, const char *mode) {
  return std::fopen(utf8_path, mode);
}

}  // namespace platform
