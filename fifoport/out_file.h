// The one place fifoport writes files (capture), one file per system
// (out_file_posix.cpp, out_file_windows.cpp). Names are UTF-8 bytes as the
// script gave them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fifo {

class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;
  ~OutFile() { close(nullptr); }

  // Creates or replaces the file; false with the system's reason.
  bool open(const std::string &name, std::string *why);
  // Writes what the system takes of `size` bytes: fewer, with the reason,
  // when it takes no more (a full disk, a size limit).
  std::size_t write(const void *bytes, std::size_t size, std::string *why);
  // Closes the file (harmless when closed); false with the reason when the
  // system reports that what was written did not reach it.
  bool close(std::string *why);

 private:
  // A file descriptor, or a Windows file HANDLE; -1 while closed.
  std::intptr_t file_ = -1;
};

}  // namespace fifo
