// Simulated D2XX driver library: the functions uartattach and uartport
// call, over the shared simulator state and each device's line (sim_line.h).
#include <initializer_list>
#include <string>
#include <type_traits>

#include "../uartattach/d2xx.h"
#include "sim_core.h"
#include "sim_line.h"
#include "sim_mpsse.h"

using Node = d2xx::FT_DEVICE_LIST_INFO_NODE;
using sim::Call;
using sim::line::Line;

namespace {

// A call on the line behind `handle`: answered without it when the status
// is injected, the handle is not open, or the device was unplugged while
// open; else `body(line, call)` answers.
template <class Body>
FT_STATUS line_call(const char *function, FT_HANDLE handle,
                    const std::string &more, Body body) {
  // The order fixes the answer: an injected status wins even for a closed handle, a closed handle
  // gives status 1, and an open handle whose device was removed gives FT_IO_ERROR. None of these
  // cases runs body.
  Call call(function, handle, more);
  if (call.injected()) return call.end_injected();
  if (!sim::is_open(handle)) return call.end(sim::kInvalidHandle);
  const sim::Device *device = sim::device_of_handle(handle);
  if (device == nullptr) return call.end(d2xx::FT_IO_ERROR);
  Line &line = sim::line::of(*device);
  sim::mpsse::chip_of(line, *device);  // line.mpsse is there for the body
  return call.end(body(line, call));
}

// Each value gets a leading comma so the text follows the handle in the log line. Example:
// FT_SetBaudRate at 9600 on handle 0x1000 logs as FT_SetBaudRate(0x1000,9600)=0.
std::string numbers(std::initializer_list<unsigned long> values) {
  std::string text;
  for (const unsigned long v : values) text += "," + std::to_string(v);
  return text;
}

// Only the four named modes pass; any other value is refused.
bool valid_flow(USHORT mode) {
  return mode == d2xx::FT_FLOW_NONE || mode == d2xx::FT_FLOW_RTS_CTS ||
         mode == d2xx::FT_FLOW_DTR_DSR || mode == d2xx::FT_FLOW_XON_XOFF;
}

// The outputs FT_SetDtr and its kin drive.
FT_STATUS set_output(const char *function, FT_HANDLE handle, bool Line::*pin,
                     bool on) {
  // pin is a member pointer, so one body serves DTR and RTS, set and clear; no arguments are
  // logged.
  return line_call(function, handle, "", [pin, on](Line &line, Call &) {
    line.*pin = on;
    return FT_OK;
  });
}

// An empty reason means the call was in order, so nothing is recorded. Call::misuse stores the
// text, so the string may end after this returns.
void misuse(Call &call, const std::string &reason) {
  if (!reason.empty()) call.misuse(reason.c_str());
}

}  // namespace

// The function list here is what ftsim_fail accepts for this library. The serial and description
// sizes, taken from the node's arrays, bound ftsim_add_device, and the empty configuration record
// makes ftsim_set_config and ftsim_get_config fail here.
const sim::Profile &sim::profile() {
  static const Profile p{
      "FT_CreateDeviceInfoList,FT_GetDeviceInfoList,FT_Open,FT_Close,"
      "FT_ResetDevice,FT_CyclePort,FT_ResetPort,FT_SetLatencyTimer,"
      "FT_GetLatencyTimer,FT_SetBaudRate,FT_SetDataCharacteristics,"
      "FT_GetDriverVersion,FT_SetTimeouts,FT_Read,FT_Write,"
      "FT_GetQueueStatus,FT_Purge,FT_SetFlowControl,FT_SetDtr,FT_ClrDtr,"
      "FT_SetRts,FT_ClrRts,FT_GetModemStatus,FT_SetBitMode,FT_GetBitMode,"
      "FT_SetUSBParameters",
      0x00021228,  // 2.12.28, as the vendor writes it
      sizeof(Node::SerialNumber), sizeof(Node::Description), {}};
  return p;
}

FTSIM_EXPORT FT_STATUS FT_CreateDeviceInfoList(DWORD *numDevs) {
  return sim::create_device_info_list(numDevs);
}

FTSIM_EXPORT FT_STATUS FT_GetDeviceInfoList(Node *list, DWORD *numDevs) {
  return sim::get_device_info_list(list, numDevs);
}

// The injected status comes before the argument checks. A negative index is refused before the
// cast, which would otherwise turn it into a huge index.
FTSIM_EXPORT FT_STATUS FT_Open(int index, FT_HANDLE *handle) {
  Call call("FT_Open", std::to_string(index));
  if (call.injected()) return call.end_injected();
  if (handle == nullptr) return call.end(sim::kInvalidParameter);
  if (index < 0) return call.end(sim::kDeviceNotFound);
  return call.end(sim::open_device(static_cast<std::uint64_t>(index), handle));
}

// Only a handle open on a present device lets the MPSSE chip flag how it is left. Closing an
// already closed handle is flagged by Call and answered 1, and a handle whose device was unplugged
// still closes with FT_OK.
FTSIM_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
  Call call("FT_Close", handle);
  if (call.injected()) return call.end_injected();
  if (const sim::Device *device = sim::device_of_handle(handle)) {
    Line &line = sim::line::of(*device);
    std::string reason;
    sim::mpsse::closing(sim::mpsse::chip_of(line, *device), line, reason);
    misuse(call, reason);
  }
  return call.end(sim::close_handle(handle));
}

// These three only check the handle; nothing about the device or its line changes.
FTSIM_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
  return sim::handle_call("FT_ResetDevice", handle);
}

FTSIM_EXPORT FT_STATUS FT_CyclePort(FT_HANDLE handle) {
  return sim::handle_call("FT_CyclePort", handle);
}

FTSIM_EXPORT FT_STATUS FT_ResetPort(FT_HANDLE handle) {
  return sim::handle_call("FT_ResetPort", handle);
}

// The latency lives in the shared state, not per device, so every handle reads the last value set;
// the default is 16. A failed call leaves it unchanged.
FTSIM_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR timer) {
  const FT_STATUS status = sim::handle_call("FT_SetLatencyTimer", handle,
                                            "," + std::to_string(timer));
  if (status == FT_OK) sim::state().latency = timer;
  return status;
}

// A null timer still gets FT_OK, with nothing written.
FTSIM_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, UCHAR *timer) {
  const FT_STATUS status = sim::handle_call("FT_GetLatencyTimer", handle);
  if (status == FT_OK && timer != nullptr) *timer = sim::state().latency;
  return status;
}

// Validation runs before retune, so a rejected rate leaves the line untouched. Example: 9600 is
// applied, while 100 and 12,000,001 give FT_INVALID_BAUD_RATE.
FTSIM_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
  return line_call("FT_SetBaudRate", handle, numbers({baud}),
                   [baud](Line &line, Call &) {
                     // The range the chips' baud rate divisors reach.
                     if (baud < 183 || baud > 12000000) {
                       return d2xx::FT_INVALID_BAUD_RATE;
                     }
                     sim::line::retune(line, [baud](Line &l) { l.baud = baud; });
                     return FT_OK;
                   });
}

FTSIM_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR bits,
                                                 UCHAR stop, UCHAR parity) {
  // All three values are checked before any is applied, and they go through one retune together,
  // so a bad stop bit also discards a valid word length.
  return line_call(
      "FT_SetDataCharacteristics", handle, numbers({bits, stop, parity}),
      [=](Line &line, Call &) {
        if ((bits != d2xx::FT_BITS_7 && bits != d2xx::FT_BITS_8) ||
            (stop != d2xx::FT_STOP_BITS_1 && stop != d2xx::FT_STOP_BITS_2) ||
            parity > d2xx::FT_PARITY_SPACE) {
          return d2xx::FT_INVALID_PARAMETER;
        }
        sim::line::retune(line, [=](Line &l) {
          l.data_bits = bits;
          l.stop_bits = stop;
          l.parity = parity;
        });
        return FT_OK;
      });
}

// Reports the profile's version unless ftsim_set_version replaced it; a null pointer still gets
// FT_OK.
FTSIM_EXPORT FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, DWORD *version) {
  const FT_STATUS status = sim::handle_call("FT_GetDriverVersion", handle);
  if (status == FT_OK && version != nullptr) *version = sim::state().version;
  return status;
}

// Any values are accepted, zero included, and stored on the line for its later reads and writes.
FTSIM_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG read_ms,
                                      ULONG write_ms) {
  return line_call("FT_SetTimeouts", handle, numbers({read_ms, write_ms}),
                   [=](Line &line, Call &) {
                     line.read_ms = read_ms;
                     line.write_ms = write_ms;
                     return FT_OK;
                   });
}

FTSIM_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, DWORD count,
                               DWORD *got) {
  // Zeroing got first means an injected status, a closed handle or an unplugged device all report
  // nothing read.
  if (got != nullptr) *got = 0;
  return line_call("FT_Read", handle, numbers({count}), [=](Line &line, Call &call) {
    if (got == nullptr || (buffer == nullptr && count > 0)) {
      return d2xx::FT_INVALID_PARAMETER;
    }
    sim::mpsse::Chip &chip = *line.mpsse;
    std::string reason;
    // before_read sees the requested count and after_read the count actually moved, which can be
    // smaller when the read times out; both run around the line read.
    sim::mpsse::before_read(chip, line, count, reason);
    const sim::line::Moved moved =
        sim::line::read(line, static_cast<std::uint8_t *>(buffer), count);
    sim::mpsse::after_read(chip, moved.count);
    // A reason from the chip takes precedence; waits forever is recorded only when the chip
    // reported nothing.
    if (moved.forever && reason.empty()) reason = "waits forever";
    misuse(call, reason);
    *got = moved.count;
    // FT_OK even for a short read: got carries how many bytes arrived.
    return FT_OK;
  });
}

FTSIM_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void *buffer, DWORD count,
                                DWORD *written) {
  if (written != nullptr) *written = 0;
  return line_call("FT_Write", handle, numbers({count}), [=](Line &line, Call &call) {
    if (written == nullptr || (buffer == nullptr && count > 0)) {
      return d2xx::FT_INVALID_PARAMETER;
    }
    sim::mpsse::Chip &chip = *line.mpsse;
    // When the chip executes writes, the bytes go to the MPSSE engine and never reach the line,
    // and its return is the count reported as written.
    if (sim::mpsse::executes_writes(chip)) {
      std::string reason;
      *written = sim::mpsse::write(chip, line, static_cast<const std::uint8_t *>(buffer),
                                   count, reason);
      misuse(call, reason);
      return FT_OK;
    }
    const sim::line::Moved moved = sim::line::write(
        line, static_cast<const std::uint8_t *>(buffer), count);
    // A string literal lives for the whole program, so it goes straight to Call::misuse without
    // the helper.
    if (moved.forever) call.misuse("waits forever");
    *written = moved.count;
    return FT_OK;
  });
}

FTSIM_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD *rx_bytes) {
  // Zeroed up front so every failure path reports an empty queue. A null rx_bytes fails with
  // FT_INVALID_PARAMETER only after the handle checks.
  if (rx_bytes != nullptr) *rx_bytes = 0;
  return line_call("FT_GetQueueStatus", handle, "", [=](Line &line, Call &) {
    if (rx_bytes == nullptr) return d2xx::FT_INVALID_PARAMETER;
    // Lets the chip bring its state up to date before the queue is counted.
    sim::mpsse::before_look(*line.mpsse, line);
    *rx_bytes = static_cast<DWORD>(sim::line::queued(line));
    return FT_OK;
  });
}

FTSIM_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask) {
  return line_call("FT_Purge", handle, numbers({mask}), [=](Line &line, Call &) {
    // Any bit besides the RX and TX purge bits is refused, while zero passes. Line and chip are
    // then purged with the same mask, line first.
    if ((mask & ~(d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX)) != 0) {
      return d2xx::FT_INVALID_PARAMETER;
    }
    sim::line::purge(line, mask);
    sim::mpsse::purge(*line.mpsse, mask);
    return FT_OK;
  });
}

FTSIM_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT mode,
                                         UCHAR xon, UCHAR xoff) {
  return line_call("FT_SetFlowControl", handle, numbers({mode, xon, xoff}),
                   [=](Line &line, Call &) {
                     // xon and xoff are stored with any valid mode, not only XON/XOFF.
                     if (!valid_flow(mode)) return d2xx::FT_INVALID_PARAMETER;
                     sim::line::retune(line, [=](Line &l) {
                       l.flow = mode;
                       l.xon = xon;
                       l.xoff = xoff;
                     });
                     return FT_OK;
                   });
}

FTSIM_EXPORT FT_STATUS FT_SetDtr(FT_HANDLE handle) {
  return set_output("FT_SetDtr", handle, &Line::dtr, true);
}

FTSIM_EXPORT FT_STATUS FT_ClrDtr(FT_HANDLE handle) {
  return set_output("FT_ClrDtr", handle, &Line::dtr, false);
}

FTSIM_EXPORT FT_STATUS FT_SetRts(FT_HANDLE handle) {
  return set_output("FT_SetRts", handle, &Line::rts, true);
}

FTSIM_EXPORT FT_STATUS FT_ClrRts(FT_HANDLE handle) {
  return set_output("FT_ClrRts", handle, &Line::rts, false);
}

FTSIM_EXPORT FT_STATUS FT_GetModemStatus(FT_HANDLE handle, ULONG *status) {
  return line_call("FT_GetModemStatus", handle, "", [=](Line &line, Call &) {
    if (status == nullptr) return d2xx::FT_INVALID_PARAMETER;
    *status = sim::line::modem_status(line);
    return FT_OK;
  });
}

FTSIM_EXPORT FT_STATUS FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
  return line_call("FT_SetBitMode", handle, numbers({mask, mode}),
                   [=](Line &line, Call &call) {
                     std::string reason;
                     // The chip decides the status; its reason is recorded as misuse whether or
                     // not the mode was accepted.
                     const FT_STATUS status =
                         sim::mpsse::set_bit_mode(*line.mpsse, line, mask, mode, reason);
                     misuse(call, reason);
                     return status;
                   });
}

FTSIM_EXPORT FT_STATUS FT_GetBitMode(FT_HANDLE handle, UCHAR *pins) {
  return line_call("FT_GetBitMode", handle, "", [=](Line &line, Call &) {
    if (pins == nullptr) return d2xx::FT_INVALID_PARAMETER;
    *pins = sim::mpsse::pins(*line.mpsse);
    return FT_OK;
  });
}

FTSIM_EXPORT FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, ULONG in_bytes,
                                           ULONG out_bytes) {
  return line_call("FT_SetUSBParameters", handle, numbers({in_bytes, out_bytes}),
                   [=](Line &line, Call &) {
                     // Sizes must be multiples of 64 from 64 to 65536. Example: 4096 passes, while
                     // 100 and 65600 fail. Both are checked before either is stored.
                     const auto valid = [](ULONG n) {
                       return n >= 64 && n <= 65536 && n % 64 == 0;
                     };
                     if (!valid(in_bytes) || !valid(out_bytes)) {
                       return d2xx::FT_INVALID_PARAMETER;
                     }
                     line.mpsse->usb_in = in_bytes;
                     line.mpsse->usb_out = out_bytes;
                     return FT_OK;
                   });
}

// The simulated functions have exactly the signatures the module binds.
static_assert(std::is_same_v<decltype(&FT_Open), decltype(d2xx::Api::FT_Open)>);
static_assert(std::is_same_v<decltype(&FT_GetDeviceInfoList),
                             decltype(d2xx::Api::FT_GetDeviceInfoList)>);
static_assert(std::is_same_v<decltype(&FT_SetDataCharacteristics),
                             decltype(d2xx::Api::FT_SetDataCharacteristics)>);
static_assert(std::is_same_v<decltype(&FT_GetLatencyTimer),
                             decltype(d2xx::Api::FT_GetLatencyTimer)>);

// Each use compares a function's pointer type with the matching member of d2xx::DataApi, so any
// signature mismatch stops the build.
#define SAME_AS_DATA_API(fn) \
  static_assert(std::is_same_v<decltype(&fn), decltype(d2xx::DataApi::fn)>)
SAME_AS_DATA_API(FT_SetTimeouts);
SAME_AS_DATA_API(FT_Read);
SAME_AS_DATA_API(FT_Write);
SAME_AS_DATA_API(FT_GetQueueStatus);
SAME_AS_DATA_API(FT_Purge);
SAME_AS_DATA_API(FT_SetFlowControl);
SAME_AS_DATA_API(FT_SetDtr);
SAME_AS_DATA_API(FT_ClrDtr);
SAME_AS_DATA_API(FT_SetRts);
SAME_AS_DATA_API(FT_ClrRts);
SAME_AS_DATA_API(FT_GetModemStatus);
#undef SAME_AS_DATA_API
static_assert(std::is_same_v<decltype(&FT_SetBaudRate),
                             decltype(d2xx::Api::FT_SetBaudRate)>);

// The same check against d2xx::BitModeApi, for the bit-mode functions.
#define SAME_AS_BIT_MODE_API(fn) \
  static_assert(std::is_same_v<decltype(&fn), decltype(d2xx::BitModeApi::fn)>)
SAME_AS_BIT_MODE_API(FT_SetBitMode);
SAME_AS_BIT_MODE_API(FT_GetBitMode);
SAME_AS_BIT_MODE_API(FT_SetUSBParameters);
#undef SAME_AS_BIT_MODE_API
