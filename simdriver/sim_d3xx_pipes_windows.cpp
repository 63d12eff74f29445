// The simulated pipe transfers in the Windows library's shape: the last
// argument is an OVERLAPPED record, null for a blocking call bounded by the
// pipe's timeout (FT_SetPipeTimeout). A queued transfer is refused with
// FT_NOT_SUPPORTED and recorded as misuse: nothing here queues yet.
#include <string>
#include <type_traits>

#include "../fifoattach/d3xx.h"
#include "sim_control.h"
#include "sim_core.h"
#include "sim_fifo.h"

using sim::Call;

namespace {

constexpr FT_STATUS kNotSupported = 17;

// ",0x82,1048576,NULL": pipe, count, the record.
std::string transfer_arguments(UCHAR pipe, ULONG count, const d3xx::OVERLAPPED *overlapped) {
  return "," + sim::fifo::pipe_id(pipe) + "," + std::to_string(count) + "," +
         (overlapped == nullptr ? "NULL" : "OVERLAPPED");
}

FT_STATUS transfer(const char *name, sim::fifo::Way way, FT_HANDLE handle, UCHAR pipe,
                   UCHAR *buffer, ULONG count, ULONG *moved, d3xx::OVERLAPPED *overlapped) {
  Call call(name, handle, transfer_arguments(pipe, count, overlapped));
  if (overlapped != nullptr) {
    call.misuse("queued transfers are not simulated");
    return call.end(kNotSupported);
  }
  // Timeout 0: the pipe's own, as FT_SetPipeTimeout left it.
  return sim::fifo::transfer(call, way, handle, pipe, buffer, count, moved, 0);
}

}  // namespace

FTSIM_EXPORT FT_STATUS FT_WritePipe(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer,
                                    ULONG count, ULONG *moved, d3xx::OVERLAPPED *overlapped) {
  return transfer("FT_WritePipe", sim::fifo::Way::out, handle, pipe, buffer, count, moved,
                  overlapped);
}

FTSIM_EXPORT FT_STATUS FT_ReadPipe(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer,
                                   ULONG count, ULONG *moved, d3xx::OVERLAPPED *overlapped) {
  return transfer("FT_ReadPipe", sim::fifo::Way::in, handle, pipe, buffer, count, moved,
                  overlapped);
}

// The simulated functions have exactly the signatures the hub binds.
static_assert(std::is_same_v<decltype(&FT_WritePipe), d3xx::windows::PipeTransfer>);
static_assert(std::is_same_v<decltype(&FT_ReadPipe), d3xx::windows::PipeTransfer>);
