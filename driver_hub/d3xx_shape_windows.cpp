// On Windows, FT_ReadPipe and FT_WritePipe take an OVERLAPPED pointer where
// the modules pass a timeout (see fifoattach/d3xx.h). The modules get
// adapters of the Linux shape:
//   blocking FT_ReadPipe(h, pipe, ..., timeout_ms)
//     -> FT_SetPipeTimeout(h, pipe, timeout_ms) when the pipe's timeout is
//        another, then FT_ReadPipe(h, pipe, ..., NULL)
//   FT_ReadPipeAsync(h, fifo k, ..., ov) -> FT_ReadPipe(h, 0x82 + k, ..., ov)
//   FT_WritePipeAsync(h, fifo k, ..., ov) -> FT_WritePipe(h, 0x02 + k, ..., ov)
// The library's own transfer functions are never handed to a module.
#include <map>
#include <mutex>
#include <utility>

#include "d3xx_shape.h"

namespace hub::d3xx_shape {

namespace {

struct Library {
  d3xx::windows::PipeTransfer write;
  d3xx::windows::PipeTransfer read;
  FT_STATUS (*set_timeout)(FT_HANDLE, UCHAR, ULONG);
};
Library g_library{};

// The timeout last given to each pipe of each open handle: a blocking call
// sets it only when it changes (the library keeps it per pipe).
std::mutex g_mutex;
std::map<std::pair<std::uint64_t, UCHAR>, ULONG> *g_timeouts;

std::map<std::pair<std::uint64_t, UCHAR>, ULONG> &timeouts() {
  // Never destroyed: no exit-time destructor runs under the loader lock.
  if (g_timeouts == nullptr) g_timeouts = new std::map<std::pair<std::uint64_t, UCHAR>, ULONG>();
  return *g_timeouts;
}

FT_STATUS set_timeout(FT_HANDLE handle, UCHAR pipe, ULONG ms) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  const FT_STATUS status = g_library.set_timeout(handle, pipe, ms);
  const auto key = std::make_pair(handle_value(handle), pipe);
  if (status == FT_OK) timeouts()[key] = ms;
  else timeouts().erase(key);
  return status;
}

// Timeout 0 leaves the pipe's own timeout in force, as on Linux.
FT_STATUS with_timeout(FT_HANDLE handle, UCHAR pipe, DWORD timeout_ms) {
  if (timeout_ms == 0) return FT_OK;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = timeouts().find(std::make_pair(handle_value(handle), pipe));
    if (found != timeouts().end() && found->second == timeout_ms) return FT_OK;
  }
  return set_timeout(handle, pipe, timeout_ms);
}

FT_STATUS write_pipe(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer, ULONG count,
                     ULONG *moved, DWORD timeout_ms) {
  const FT_STATUS status = with_timeout(handle, pipe, timeout_ms);
  if (status != FT_OK) return status;
  return g_library.write(handle, pipe, buffer, count, moved, nullptr);
}

FT_STATUS read_pipe(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer, ULONG count,
                    ULONG *moved, DWORD timeout_ms) {
  const FT_STATUS status = with_timeout(handle, pipe, timeout_ms);
  if (status != FT_OK) return status;
  return g_library.read(handle, pipe, buffer, count, moved, nullptr);
}

FT_STATUS read_async(FT_HANDLE handle, UCHAR fifo, UCHAR *buffer, ULONG count,
                     ULONG *moved, d3xx::OVERLAPPED *overlapped) {
  if (fifo > 3 || overlapped == nullptr) return d3xx::FT_INVALID_PARAMETER;
  return g_library.read(handle, static_cast<UCHAR>(d3xx::kInPipe1 + fifo), buffer,
                        count, moved, overlapped);
}

FT_STATUS write_async(FT_HANDLE handle, UCHAR fifo, UCHAR *buffer, ULONG count,
                      ULONG *moved, d3xx::OVERLAPPED *overlapped) {
  if (fifo > 3 || overlapped == nullptr) return d3xx::FT_INVALID_PARAMETER;
  return g_library.write(handle, static_cast<UCHAR>(d3xx::kOutPipe1 + fifo), buffer,
                         count, moved, overlapped);
}

bool bind_transfers(attach::DriverLibrary &library) {
  return library.bind("FT_WritePipe", g_library.write) &&
         library.bind("FT_ReadPipe", g_library.read) &&
         library.bind("FT_SetPipeTimeout", g_library.set_timeout);
}

}  // namespace

bool bind_pipes(attach::DriverLibrary &library, d3xx::PipeApi &out) {
  if (!bind_transfers(library) || !library.bind("FT_AbortPipe", out.FT_AbortPipe) ||
      !library.bind("FT_FlushPipe", out.FT_FlushPipe)) {
    return false;
  }
  out.FT_WritePipe = write_pipe;
  out.FT_ReadPipe = read_pipe;
  out.FT_SetPipeTimeout = set_timeout;
  return true;
}

bool bind_async(attach::DriverLibrary &library, d3xx::AsyncApi &out) {
  if (!bind_transfers(library) ||
      !library.bind("FT_InitializeOverlapped", out.FT_InitializeOverlapped) ||
      !library.bind("FT_ReleaseOverlapped", out.FT_ReleaseOverlapped) ||
      !library.bind("FT_GetOverlappedResult", out.FT_GetOverlappedResult) ||
      !library.bind("FT_SetStreamPipe", out.FT_SetStreamPipe) ||
      !library.bind("FT_ClearStreamPipe", out.FT_ClearStreamPipe)) {
    return false;
  }
  out.FT_ReadPipeAsync = read_async;
  out.FT_WritePipeAsync = write_async;
  return true;
}

void forget(FT_HANDLE handle) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  auto &table = timeouts();
  const std::uint64_t value = handle_value(handle);
  table.erase(table.lower_bound(std::make_pair(value, UCHAR{0})),
              table.upper_bound(std::make_pair(value, UCHAR{0xFF})));
}

}  // namespace hub::d3xx_shape
