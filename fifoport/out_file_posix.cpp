#include "out_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fifo {

namespace {

std::string reason(int code) {
  char text[256] = "";
  // GNU strerror_r returns its text, maybe not in `text`.
  return strerror_r(code, text, sizeof text);
}

}  // namespace

bool OutFile::open(const std::string &name, std::string *why) {
  close(nullptr);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) *why = reason(errno);
  file_ = fd;
  return fd >= 0;
}

std::size_t OutFile::write(const void *bytes, std::size_t size, std::string *why) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(static_cast<int>(file_), static_cast<const char *>(bytes) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write the system takes in part says why only when asked again.
      *why = reason(n < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool OutFile::close(std::string *why) {
  if (file_ < 0) return true;
  const int result = ::close(static_cast<int>(file_));
  file_ = -1;
  if (result != 0 && why != nullptr) *why = reason(errno);
  return result == 0;
}

}  // namespace fifo
