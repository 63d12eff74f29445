// The simulated pipe transfers in the Windows library's shape: the last
// argument is an OVERLAPPED record. Null: a blocking call bounded by the
// pipe's timeout (FT_SetPipeTimeout). An initialized record: the transfer is
// queued on that pipe (FT_IO_PENDING) and completes through
// FT_GetOverlappedResult, as Linux's FT_ReadPipeAsync / FT_WritePipeAsync
// queue it on the FIFO index; those two the Windows library does not have.
#include <string>
#include <type_traits>

#include "../fifoattach/d3xx.h"
#include "sim_control.h"
#include "sim_core.h"
#include "sim_fifo.h"

using sim::Call;

namespace {

// ",0x82,1048576,NULL": pipe, count, and whether a record came (its address
// is left out: the log stays the same from run to run).
std::string transfer_arguments(UCHAR pipe, ULONG count, const d3xx::OVERLAPPED *overlapped) {
  return "," + sim::fifo::pipe_id(pipe) + "," + std::to_string(count) + "," +
         (overlapped == nullptr ? "NULL" : "OVERLAPPED");
}

FT_STATUS transfer(const char *name, sim::fifo::Way way, FT_HANDLE handle, UCHAR pipe,
                   UCHAR *buffer, ULONG count, ULONG *moved, d3xx::OVERLAPPED *overlapped) {
  sim::Lock held = sim::lock();
  Call call(name, handle, transfer_arguments(pipe, count, overlapped));
  if (overlapped != nullptr) {
    // The pipe's FIFO index; a pipe of the other direction wraps to an index
    // the queue refuses.
    const UCHAR first = way == sim::fifo::Way::in ? d3xx::kInPipe1 : d3xx::kOutPipe1;
    return sim::fifo::queue(call, way, handle, static_cast<UCHAR>(pipe - first), buffer,
                            count, moved, overlapped);
  }
  // Timeout 0: the pipe's own, as FT_SetPipeTimeout left it.
  return sim::fifo::transfer(call, held, way, handle, pipe, buffer, count, moved, 0);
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
