// The simulated pipe transfers in the Linux library's shape: the last
// argument is a timeout in milliseconds.
#include <type_traits>
#include <string>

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

}  // namespace

FTSIM_EXPORT FT_STATUS FT_WritePipe(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer,
                                    ULONG count, ULONG *moved, DWORD timeout_ms) {
  Call call("FT_WritePipe", handle, transfer_arguments(pipe, count, timeout_ms));
  return sim::fifo::transfer(call, sim::fifo::Way::out, handle, pipe, buffer, count,
                             moved, timeout_ms);
}

FTSIM_EXPORT FT_STATUS FT_ReadPipe(FT_HANDLE handle, UCHAR pipe, UCHAR *buffer,
                                   ULONG count, ULONG *moved, DWORD timeout_ms) {
  Call call("FT_ReadPipe", handle, transfer_arguments(pipe, count, timeout_ms));
  return sim::fifo::transfer(call, sim::fifo::Way::in, handle, pipe, buffer, count,
                             moved, timeout_ms);
}

// The simulated functions have exactly the signatures the module binds.
static_assert(std::is_same_v<decltype(&FT_WritePipe), decltype(d3xx::PipeApi::FT_WritePipe)>);
static_assert(std::is_same_v<decltype(&FT_ReadPipe), decltype(d3xx::PipeApi::FT_ReadPipe)>);
