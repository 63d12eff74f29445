// The FIFO far end of the simulated D3XX library: per device, what its pipes
// send and receive, and the transfers queued on them. The driver's pipe
// functions (sim_d3xx.cpp) hand their call here, holding the library's lock;
// each of these ends the call and returns its status.
#pragma once

#include <string>

#include "../attach/ft_types.h"
#include "../fifoattach/d3xx.h"
#include "sim_core.h"

namespace sim::fifo {

enum class Way { out, in };

// "0x02", "0x82": a pipe ID as the log and the misuse reasons show it.
std::string pipe_id(UCHAR pipe);

// FT_WritePipe (out) or FT_ReadPipe (in): queued behind the pipe's pending
// transfers and waited for, the lock released meanwhile.
FT_STATUS transfer(Call &call, Lock &held, Way way, FT_HANDLE handle, UCHAR pipe,
                   UCHAR *buffer, ULONG count, ULONG *moved, DWORD timeout_ms);

enum class Control { set_timeout, abort, flush };
// FT_SetPipeTimeout (with `ms`), FT_AbortPipe, FT_FlushPipe.
FT_STATUS control(Call &call, Control what, FT_HANDLE handle, UCHAR pipe,
                  ULONG ms = 0);

// FT_ReadPipeAsync (in) or FT_WritePipeAsync (out) on FIFO index `fifo`.
FT_STATUS queue(Call &call, Way way, FT_HANDLE handle, UCHAR fifo, UCHAR *buffer,
                ULONG count, ULONG *moved, d3xx::OVERLAPPED *overlapped);
// FT_InitializeOverlapped (true) or FT_ReleaseOverlapped (false).
FT_STATUS overlapped(Call &call, bool initialize, FT_HANDLE handle,
                     d3xx::OVERLAPPED *overlapped);
// FT_GetOverlappedResult.
FT_STATUS result(Call &call, Lock &held, FT_HANDLE handle, d3xx::OVERLAPPED *overlapped,
                 ULONG *moved, bool wait);
// FT_SetStreamPipe (`set`, with `size`) or FT_ClearStreamPipe.
FT_STATUS stream_pipe(Call &call, FT_HANDLE handle, bool all_write, bool all_read,
                      UCHAR pipe, bool set, ULONG size);

// FT_Create opened `device`: its pipes' host-side settings start afresh.
void created(const Device &device);
// FT_Close on an open handle, before the handle is closed: what is still
// queued on the device ends.
void closing(Call &call, FT_HANDLE handle);

}  // namespace sim::fifo
