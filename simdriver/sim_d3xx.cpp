// Simulated D3XX driver library: the functions fifoattach and fifoport call,
// over the shared simulator state; the pipes' far end is in sim_fifo.cpp, the
// pipe transfers in the platform's shape in sim_d3xx_pipes_*.cpp.
// Every function holds the library's lock: a capture thread may wait on a
// transfer while the script's thread calls on.
#include <cstring>
#include <type_traits>

#include "../fifoattach/d3xx.h"
#include "sim_core.h"
#include "sim_fifo.h"

using d3xx::BOOL;
using Node = d3xx::FT_DEVICE_LIST_INFO_NODE;
using sim::Call;

namespace {

// Builds the chip configuration the simulated device reports, as the raw bytes of a
// value-initialized FT_60XCONFIGURATION, so every field not set here is zero. ChannelConfig 0
// selects the first row of layout() in sim_fifo.cpp, which gives four channels, each with an OUT
// and an IN pipe.
std::vector<std::uint8_t> default_config() {
  d3xx::FT_60XCONFIGURATION c{};
  c.VendorID = 0x0403;
  c.ProductID = 0x601F;
  const char text[] = "FTDI FT601 USB 3.0 Bridge";
  // Because sizeof text is used, the terminating zero is copied too.
  std::memcpy(c.StringDescriptors, text, sizeof text);
  c.bInterval = 9;
  c.PowerAttributes = 0xE0;
  c.PowerConsumption = 96;
  c.FIFOClock = 0;  // 100 MHz
  c.FIFOMode = 0;   // 245 mode
  c.ChannelConfig = 0;
  c.MSIO_Control = 0x10800;
  c.GPIO_Control = 0;
  // The struct is returned as its bytes. FT_GetChipConfiguration later copies exactly
  // config.size() of them, which is sizeof c, into the caller's buffer.
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(&c);
  return {bytes, bytes + sizeof c};
}

}  // namespace

const sim::Profile &sim::profile() {
  // The profile is built once, on the first call, and every later call returns the same object.
  static const Profile p{
      "FT_CreateDeviceInfoList,FT_GetDeviceInfoList,FT_Create,FT_Close,"
      "FT_GetChipConfiguration,FT_GetDriverVersion,FT_WritePipe,FT_ReadPipe,"
      "FT_SetPipeTimeout,FT_AbortPipe,FT_FlushPipe,FT_InitializeOverlapped,"
      "FT_ReleaseOverlapped,FT_ReadPipeAsync,FT_WritePipeAsync,FT_GetOverlappedResult,"
      "FT_SetStreamPipe,FT_ClearStreamPipe",
      0x01030004,  // 1.3.0.4
      sizeof(Node::SerialNumber), sizeof(Node::Description), default_config()};
  return p;
}

FTSIM_EXPORT FT_STATUS FT_CreateDeviceInfoList(DWORD *numDevs) {
  sim::Lock held = sim::lock();
  return sim::create_device_info_list(numDevs);
}

FTSIM_EXPORT FT_STATUS FT_GetDeviceInfoList(Node *list, DWORD *numDevs) {
  sim::Lock held = sim::lock();
  return sim::get_device_info_list(list, numDevs);
}

FTSIM_EXPORT FT_STATUS FT_Create(void *arg, DWORD flags, FT_HANDLE *handle) {
  sim::Lock held = sim::lock();
  // The device index travels in the pointer's value, so (void *)1 opens index 1. It is logged
  // through sim::hex along with the flags.
  const auto index = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(arg));
  Call call("FT_Create", sim::hex(index) + "," + sim::hex(flags));
  // An injected result is returned before the arguments are checked, so a script can fail even a
  // malformed call.
  if (call.injected()) return call.end_injected();
  if (handle == nullptr) return call.end(sim::kInvalidParameter);
  if (flags != d3xx::FT_OPEN_BY_INDEX) return call.end(sim::kNotSupported);
  const FT_STATUS status = sim::open_device(index, handle);
  // After a successful open, fifo::created resets every pipe of the device: the timeout goes back
  // to the default, the stuck mark is cleared and the stream size is set to 0.
  if (status == FT_OK) sim::fifo::created(*sim::device_at(index));
  return call.end(status);
}

FTSIM_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
  sim::Lock held = sim::lock();
  Call call("FT_Close", handle);
  if (call.injected()) return call.end_injected();
  // This runs only for an open handle. It plays the far end up to now, ends queued transfers with
  // FT_OPERATION_ABORTED, stops timed sources and drops this handle's OVERLAPPED records. Only
  // after that is the handle closed.
  if (sim::is_open(handle)) sim::fifo::closing(call, handle);
  return call.end(sim::close_handle(handle));
}

FTSIM_EXPORT FT_STATUS FT_GetChipConfiguration(FT_HANDLE handle, void *config) {
  sim::Lock held = sim::lock();
  const FT_STATUS status = sim::handle_call("FT_GetChipConfiguration", handle);
  // The copy happens only when the handle check passed. A null config still returns that status,
  // with nothing written.
  if (status == FT_OK && config != nullptr) {
    std::memcpy(config, sim::state().config.data(), sim::state().config.size());
  }
  return status;
}

FTSIM_EXPORT FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, DWORD *version) {
  sim::Lock held = sim::lock();
  const FT_STATUS status = sim::handle_call("FT_GetDriverVersion", handle);
  if (status == FT_OK && version != nullptr) *version = sim::state().version;
  return status;
}

FTSIM_EXPORT FT_STATUS FT_SetPipeTimeout(FT_HANDLE handle, UCHAR pipe, ULONG ms) {
  sim::Lock held = sim::lock();
  // An ms of 0 leaves the pipe with no deadline: fifo::transfer takes 0 as "use the pipe's
  // timeout", and a zero duration there means none.
  Call call("FT_SetPipeTimeout", handle, "," + sim::fifo::pipe_id(pipe) + "," + std::to_string(ms));
  return sim::fifo::control(call, sim::fifo::Control::set_timeout, handle, pipe, ms);
}

FTSIM_EXPORT FT_STATUS FT_AbortPipe(FT_HANDLE handle, UCHAR pipe) {
  sim::Lock held = sim::lock();
  Call call("FT_AbortPipe", handle, "," + sim::fifo::pipe_id(pipe));
  // Abort is the way out after a timeout. It ends every queued transfer with FT_OPERATION_ABORTED,
  // clears the pipe's stuck mark and wakes waiters.
  return sim::fifo::control(call, sim::fifo::Control::abort, handle, pipe);
}

FTSIM_EXPORT FT_STATUS FT_FlushPipe(FT_HANDLE handle, UCHAR pipe) {
  sim::Lock held = sim::lock();
  Call call("FT_FlushPipe", handle, "," + sim::fifo::pipe_id(pipe));
  // Only an IN pipe with a loopback source loses bytes here. Generated sources keep their
  // position.
  return sim::fifo::control(call, sim::fifo::Control::flush, handle, pipe);
}

namespace {

// ",0,1,0x82": all_write, all_read, pipe.
std::string stream_arguments(BOOL all_write, BOOL all_read, UCHAR pipe) {
  return "," + std::to_string(all_write) + "," + std::to_string(all_read) + "," +
         sim::fifo::pipe_id(pipe);
}

}  // namespace

FTSIM_EXPORT FT_STATUS FT_InitializeOverlapped(FT_HANDLE handle,
                                               d3xx::OVERLAPPED *overlapped) {
  sim::Lock held = sim::lock();
  Call call("FT_InitializeOverlapped", handle);
  // Initializing registers the record's address against this handle and the device's key. Release
  // (false) removes that entry and refuses a record whose transfer is still pending.
  return sim::fifo::overlapped(call, true, handle, overlapped);
}

FTSIM_EXPORT FT_STATUS FT_ReleaseOverlapped(FT_HANDLE handle, d3xx::OVERLAPPED *overlapped) {
  sim::Lock held = sim::lock();
  Call call("FT_ReleaseOverlapped", handle);
  return sim::fifo::overlapped(call, false, handle, overlapped);
}

FTSIM_EXPORT FT_STATUS FT_GetOverlappedResult(FT_HANDLE handle, d3xx::OVERLAPPED *overlapped,
                                              ULONG *moved, BOOL wait) {
  sim::Lock held = sim::lock();
  Call call("FT_GetOverlappedResult", handle, "," + std::to_string(wait));
  // The lock is passed on so that a waiting call can sleep with it released. With wait 0 the far
  // end is played once, and FT_IO_INCOMPLETE comes back if the transfer is not done.
  return sim::fifo::result(call, held, handle, overlapped, moved, wait != 0);
}

FTSIM_EXPORT FT_STATUS FT_SetStreamPipe(FT_HANDLE handle, BOOL all_write, BOOL all_read,
                                        UCHAR pipe, ULONG size) {
  sim::Lock held = sim::lock();
  Call call("FT_SetStreamPipe", handle,
            stream_arguments(all_write, all_read, pipe) + "," + std::to_string(size));
  // Setting with size 0 is refused as misuse. When all_write or all_read is given, the pipe
  // argument is not required to exist.
  return sim::fifo::stream_pipe(call, handle, all_write != 0, all_read != 0, pipe, true, size);
}

FTSIM_EXPORT FT_STATUS FT_ClearStreamPipe(FT_HANDLE handle, BOOL all_write, BOOL all_read,
                                          UCHAR pipe) {
  sim::Lock held = sim::lock();
  Call call("FT_ClearStreamPipe", handle, stream_arguments(all_write, all_read, pipe));
  // Clearing stores 0, the same value a pipe holds before any FT_SetStreamPipe.
  return sim::fifo::stream_pipe(call, handle, all_write != 0, all_read != 0, pipe, false, 0);
}

// The simulated functions have exactly the signatures the module binds.
static_assert(std::is_same_v<decltype(&FT_Create), decltype(d3xx::Api::FT_Create)>);
// A signature mismatch fails the build instead of binding a function of the wrong type.
static_assert(std::is_same_v<decltype(&FT_GetDeviceInfoList),
                             decltype(d3xx::Api::FT_GetDeviceInfoList)>);
static_assert(std::is_same_v<decltype(&FT_GetChipConfiguration),
                             decltype(d3xx::Api::FT_GetChipConfiguration)>);
static_assert(std::is_same_v<decltype(&FT_SetPipeTimeout),
                             decltype(d3xx::PipeApi::FT_SetPipeTimeout)>);
static_assert(std::is_same_v<decltype(&FT_AbortPipe), decltype(d3xx::PipeApi::FT_AbortPipe)>);
static_assert(std::is_same_v<decltype(&FT_FlushPipe), decltype(d3xx::PipeApi::FT_FlushPipe)>);
// The remaining checks compare against the asynchronous API's members. The macro is undefined
// right after its last use.
#define SAME_AS(fn) \
  static_assert(std::is_same_v<decltype(&fn), decltype(d3xx::AsyncApi::fn)>)
SAME_AS(FT_InitializeOverlapped);
SAME_AS(FT_ReleaseOverlapped);
SAME_AS(FT_GetOverlappedResult);
SAME_AS(FT_SetStreamPipe);
SAME_AS(FT_ClearStreamPipe);
#undef SAME_AS
