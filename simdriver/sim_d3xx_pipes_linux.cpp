// The simulated pipe transfers in the Linux library's shape: the blocking
// ones take a timeout in milliseconds last, the queued ones a FIFO index.
#include <string>
#include <type_traits>

#include "../fifoattach/d3xx.h"
#include "sim_control.h"
#include "sim_core.h"
#include "sim_fifo.h"

using sim::Call;

namespace {

// ",0x82,1048576,5000": pipe, count, timeout.
std::string transfer_arguments(UCHAR pipe, ULONG count, DWORD timeout_ms) {
  return "," + sim::fifo::pipe_id(pipe) + "," + std::to_string(count) + "," +
         std::to_string(timeout_ms);
}

// ",0,1048576": FIFO index and count (the record's address is left out: the
// log stays the same from run to run).
std::string queue_arguments(UCHAR fifo, ULONG count) {
  return "," + std::to_string(fifo) + "," + std::to_string(count);
}

}  // namespace

FTSIM_EXPORT FT_STATUS FT_WritePipe(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer,
                                    ULONG count, ULONG *moved, DWORD timeout_ms) {
  sim::Lock held = sim::lock();
  Call call("FT_WritePipe", handle, transfer_arguments(pipe, count, timeout_ms));
  return sim::fifo::transfer(call, held, sim::fifo::Way::out, handle, pipe, buffer, count,
                             moved, timeout_ms);
}

FTSIM_EXPORT FT_STATUS FT_ReadPipe(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer,
                                   ULONG count, ULONG *moved, DWORD timeout_ms) {
  sim::Lock held = sim::lock();
  Call call("FT_ReadPipe", handle, transfer_arguments(pipe, count, timeout_ms));
  return sim::fifo::transfer(call, held, sim::fifo::Way::in, handle, pipe, buffer, count,
                             moved, timeout_ms);
}

FTSIM_EXPORT FT_STATUS FT_ReadPipeAsync(FT_HANDLE handle, UCHAR fifo, UCHAR *buffer,
                                        ULONG count, ULONG *moved,
                                        d3xx::OVERLAPPED *overlapped) {
  sim::Lock held = sim::lock();
  Call call("FT_ReadPipeAsync", handle, queue_arguments(fifo, count));
  return sim::fifo::queue(call, sim::fifo::Way::in, handle, fifo, buffer, count, moved,
                          overlapped);
}

FTSIM_EXPORT FT_STATUS FT_WritePipeAsync(FT_HANDLE handle, UCHAR fifo, UCHAR *buffer,
                                         ULONG count, ULONG *moved,
                                         d3xx::OVERLAPPED *overlapped) {
  sim::Lock held = sim::lock();
  Call call("FT_WritePipeAsync", handle, queue_arguments(fifo, count));
  return sim::fifo::queue(call, sim::fifo::Way::out, handle, fifo, buffer, count, moved,
                          overlapped);
}

// The simulated functions have exactly the signatures the module binds.
static_assert(std::is_same_v<decltype(&FT_WritePipe), decltype(d3xx::PipeApi::FT_WritePipe)>);
static_assert(std::is_same_v<decltype(&FT_ReadPipe), decltype(d3xx::PipeApi::FT_ReadPipe)>);
static_assert(std::is_same_v<decltype(&FT_ReadPipeAsync), decltype(d3xx::AsyncApi::FT_ReadPipeAsync)>);
static_assert(std::is_same_v<decltype(&FT_WritePipeAsync), decltype(d3xx::AsyncApi::FT_WritePipeAsync)>);
