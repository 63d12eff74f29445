/*
 * Keeps the table of open port objects, keyed by a number that packs the hub open's generation
 * with the kind in its two low bits, and maps the number a script holds back to its object,
 * refusing closed or stale ones. Errors and warnings go through the interpreter with "<name>:<id>"
 * identifiers, and driver statuses are named from a shared table plus one per library. Driver
 * function tables are bound from the hub lazily, one per table type. Also here: Held, a byte
 * buffer read from the front through a start offset and filled at the back by reserve then commit,
 * a Deadline for waits, and readers of text and scalars from script arguments.
 */
#include "port.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <type_traits>
#include <unordered_map>

#include "../platform/memory.h"

// Octave answers Ctrl-C in octave_quit(). A build for Octave that cannot see
// it must fail, not lose Ctrl-C silently; MATLAB's mex defines
// MATLAB_MEX_FILE and has no equivalent.
#ifndef MATLAB_MEX_FILE
#include <octave/quit.h>
#endif

#ifndef D2XX_LIBRARY
#error "D2XX_LIBRARY must name the D2XX driver library"
#endif
#ifndef D3XX_LIBRARY
#error "D3XX_LIBRARY must name the D3XX driver library"
#endif

namespace port {

namespace {

// Status names, by value: both libraries share 0 to 17 and differ after.
const char *const kCommonStatus[] = {
    "FT_OK", "FT_INVALID_HANDLE", "FT_DEVICE_NOT_FOUND", "FT_DEVICE_NOT_OPENED",
    "FT_IO_ERROR", "FT_INSUFFICIENT_RESOURCES", "FT_INVALID_PARAMETER",
    "FT_INVALID_BAUD_RATE", "FT_DEVICE_NOT_OPENED_FOR_ERASE",
    "FT_DEVICE_NOT_OPENED_FOR_WRITE", "FT_FAILED_TO_WRITE_DEVICE",
    "FT_EEPROM_READ_FAILED", "FT_EEPROM_WRITE_FAILED", "FT_EEPROM_ERASE_FAILED",
    "FT_EEPROM_NOT_PRESENT", "FT_EEPROM_NOT_PROGRAMMED", "FT_INVALID_ARGS",
    "FT_NOT_SUPPORTED"};
// Both tails continue the numbering at 18: status_name indexes them by status minus 18, so D3XX
// status 19 gives tail 1, "FT_TIMEOUT".
const char *const kD2xxStatus[] = {"FT_OTHER_ERROR", "FT_DEVICE_LIST_NOT_READY"};
const char *const kD3xxStatus[] = {
    "FT_NO_MORE_ITEMS", "FT_TIMEOUT", "FT_OPERATION_ABORTED", "FT_RESERVED_PIPE",
    "FT_INVALID_CONTROL_REQUEST_DIRECTION", "FT_INVALID_CONTROL_REQUEST_TYPE",
    "FT_IO_PENDING", "FT_IO_INCOMPLETE", "FT_HANDLE_EOF", "FT_BUSY",
    "FT_NO_SYSTEM_RESOURCES", "FT_DEVICE_LIST_NOT_READY",
    "FT_DEVICE_NOT_CONNECTED", "FT_INCORRECT_DEVICE_PATH", "FT_OTHER_ERROR"};

// Made on first use and never destroyed: an object's capture thread is
// stopped by delete or the module's exit function, never by a static
// destructor.
std::unordered_map<std::uint64_t, Port> &ports() {
  static auto *table = new std::unordered_map<std::uint64_t, Port>();
  return *table;
}

}  // namespace

// Anything other than a real integer from 0 to below 2^53, where a double holds integers exactly,
// gives 0; NaN fails the range test too.
std::uint64_t object_number(const mxArray *a) {
  double value = 0;
  if (!scalar_of(a, &value) || !(value >= 0 && value < 0x1p53) ||
      value != std::floor(value)) {
    return 0;
  }
  return static_cast<std::uint64_t>(value);
}

namespace {

// error(struct) and warning(id, ...) through the interpreter: unlike
// mexErrMsgIdAndTxt they do not put the gateway's own name before the text.
[[noreturn]] void raise_text(const char *id, const char *message) {
  // A 1x1 struct with both fields, so error() takes the identifier and the text exactly as given.
  const char *fields[] = {"message", "identifier"};
  mxArray *error = mxCreateStructMatrix(1, 1, 2, fields);
  mxSetField(error, 0, "message", mxCreateString(message));
  mxSetField(error, 0, "identifier", mxCreateString(id));
  mexCallMATLAB(0, nullptr, 1, &error, "error");
  mexErrMsgIdAndTxt(id, "%s", message);  // not reached: error() raises
  __builtin_unreachable();
}

// "<name>:<id>" and "<name>: <message>", as errors and warnings carry them.
struct Composed {
  char id[64];
  char message[2048];
};

void compose(Composed &out, Kind kind, const char *id, const char *format,
             va_list args) {
  std::snprintf(out.id, sizeof out.id, "%s:%s", name_of(kind), id);
  // used counts the "<name>: " prefix; vsnprintf fills the rest and truncates to fit. For spiport
  // and id "timeout": "spiport:timeout" and "spiport: …".
  const int used = std::snprintf(out.message, sizeof out.message, "%s: ", name_of(kind));
  std::vsnprintf(out.message + used, sizeof out.message - static_cast<std::size_t>(used),
                 format, args);
}

}  // namespace

const char *name_of(Kind kind) {
  // Indexed by the Kind value, which is also the two low bits of an object number, so the order
  // must follow the enum.
  static const char *const names[kKinds] = {"uartport", "fifoport", "spiport", "i2cport"};
  return names[static_cast<int>(kind)];
}

const char *attach_module(Kind kind) {
  return kind == Kind::Fifo ? "fifoattach" : "uartattach";
}

void raise(Kind kind, const char *id, const char *fmt, ...) {
  Composed text;
  va_list args;
  va_start(args, fmt);
  compose(text, kind, id, fmt, args);
  va_end(args);
  raise_text(text.id, text.message);
}

void warn(Kind kind, const char *id, const char *fmt, ...) {
  Composed text;
  va_list args;
  va_start(args, fmt);
  compose(text, kind, id, fmt, args);
  va_end(args);
  // The format "%s" prints the composed message as is, percent signs included.
  mxArray *in[3] = {mxCreateString(text.id), mxCreateString("%s"),
                    mxCreateString(text.message)};
  mexCallMATLAB(0, nullptr, 3, in, "warning");
  // The inputs stay owned here after the call, so each is destroyed.
  for (mxArray *a : in) mxDestroyArray(a);
}

const char *status_name(Kind kind, FT_STATUS status) {
  constexpr std::size_t common = std::size(kCommonStatus);
  if (status < common) return kCommonStatus[status];
  const std::size_t tail = status - common;
  // Every kind but Fifo goes through D2XX, so only Fifo uses the D3XX tail.
  if (kind != Kind::Fifo) {
    return tail < std::size(kD2xxStatus) ? kD2xxStatus[tail] : "unknown status";
  }
  return tail < std::size(kD3xxStatus) ? kD3xxStatus[tail] : "unknown status";
}

void driver_error(Kind kind, const char *function, FT_STATUS status) {
  raise(kind, "driverError", "%s: status %u (%s)", function, status,
        status_name(kind, status));
}

std::size_t Held::take(std::uint8_t *out, std::size_t count) {
  // Copies at most what is held and reports how many bytes it copied.
  const std::size_t n = std::min(count, size());
  if (n != 0) std::memcpy(out, data(), n);
  drop(n);
  return n;
}

void Held::drop(std::size_t count) {
  start_ += std::min(count, size());
  // Once the read position reaches the end the buffer is cleared, so an emptied buffer starts
  // over.
  if (start_ == bytes_.size()) clear();
}

void Held::push_back(const std::uint8_t *in, std::size_t count) {
  if (count == 0) return;
  std::memcpy(reserve_back(count), in, count);
  commit_back(count);
}

void Held::push_front(const std::uint8_t *in, std::size_t count) {
  if (count == 0) return;
  // Taken bytes before start_ are reused when there are enough; otherwise the shortfall is
  // inserted. With start_ 2 and count 5, three zeros go in at index 2, start_ becomes 0 and
  // indices 0 to 4 are overwritten.
  if (start_ >= count) {
    start_ -= count;
  } else {
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(start_), count - start_, 0);
    start_ = 0;
  }
  std::memcpy(bytes_.data() + start_, in, count);
}

std::uint8_t *Held::reserve_back(std::size_t count) {
  // What has been taken is given back before the buffer grows.
  if (start_ != 0 && start_ >= size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  // reserved_ records where the reserved region begins, so commit_back can keep only the part
  // actually filled.
  reserved_ = bytes_.size();
  bytes_.resize(reserved_ + count);
  return bytes_.data() + reserved_;
}

void Held::commit_back(std::size_t count) {
  // count must not exceed what reserve_back reserved; the buffer shrinks back to just the
  // committed bytes.
  bytes_.resize(reserved_ + count);
  if (start_ == bytes_.size()) clear();
}

Port &add_port(Kind kind, hub::Open open) {
  // Numbered by the open's generation, which the hub never hands out twice
  // in a process: a number stays unique also across a reload of this module
  // (Windows frees it at `clear mex` once no object is open), so a deleted
  // object's number never reaches a newer object.
  const std::uint64_t id = (open.generation << 2) | static_cast<std::uint64_t>(kind);
  // Locked only by the first object and unlocked in remove_port when the last goes, so the lock
  // count stays at one.
  if (ports().empty()) mexLock();  // the objects' state must outlive `clear mex`
  Port &port = ports()[id];
  port.id = id;
  port.kind = kind;
  port.open = open;
  return port;
}

void remove_port(std::uint64_t id) {
  // erase returns 0 for an unknown id, so removing twice never unlocks twice.
  if (ports().erase(id) != 0 && ports().empty()) mexUnlock();
}

// Pointers into the table: each stays valid while other ports come and go, but not once its own
// port is removed.
std::vector<Port *> all_ports() {
  std::vector<Port *> all;
  for (auto &entry : ports()) all.push_back(&entry.second);
  return all;
}

std::uint64_t machine_memory() {
  const std::uint64_t bytes = platform::physical_memory_bytes();
  // 4 GiB when the platform reports no size.
  return bytes > 0 ? bytes : std::uint64_t{1} << 32;
}

Port *port_of_open(hub::Open open) {
  for (auto &entry : ports()) {
    const hub::Open &o = entry.second.open;
    // Both handle and generation must match, so an earlier open that reused the handle value is
    // not taken for this one.
    if (o.handle == open.handle && o.generation == open.generation) return &entry.second;
  }
  return nullptr;
}

Kind kind_of(const mxArray *number) {
  // Works without a live object, so the error for a deleted object still carries the right kind's
  // name.
  return static_cast<Kind>(object_number(number) & 3);
}

Port *find_port(const mxArray *number) {
  const auto found = ports().find(object_number(number));
  return found != ports().end() ? &found->second : nullptr;
}

bool handle_is_open(const Port &port) {
  return hub_for(port.kind).is_open(hub_kind(port.kind), port.open);
}

void close_handle(const Port &port) {
  const bool uart = port.kind != Kind::Fifo;
  // No reason is asked for and nothing is raised: an unavailable library just leaves the handle
  // alone.
  const hub::Api *api = hub::get(uart ? D2XX_LIBRARY : D3XX_LIBRARY, nullptr);
  if (api == nullptr) return;
  if (uart) {
    if (const d2xx::Api *d = api->d2xx(D2XX_LIBRARY, nullptr)) d->FT_Close(port.handle());
  } else if (const d3xx::Api *d = api->d3xx(D3XX_LIBRARY, nullptr)) {
    d->FT_Close(port.handle());
  }
}

Port &checked_port(const mxArray *number) {
  Port *port = find_port(number);
  const Kind kind = kind_of(number);
  // A deleted object is reported before a handle closed by a newer attach.
  if (port == nullptr) {
    raise(kind, "closed", "the %s object is closed (deleted); make a new one",
          name_of(kind));
  }
  if (!handle_is_open(*port)) {
    raise(kind, "staleHandle",
          "the device's handle is no longer open: %s attached the device "
          "again, which closed it; use the newer object, or delete this one "
          "and make a new one",
          attach_module(kind));
  }
  return *port;
}

const hub::Api &hub_for(Kind kind) {
  const char *why = nullptr;
  const hub::Api *api =
      hub::get(kind != Kind::Fifo ? D2XX_LIBRARY : D3XX_LIBRARY, &why);
  if (api == nullptr) raise(kind, "driverUnavailable", "%s", why);
  return *api;
}

namespace {

// Asks the hub once for one table of driver functions (which it keeps for
// good); a failed binding is asked again on the next call.
template <class Table>
const Table &bound(Kind kind, const Table *(*const hub::Api::*which)(const char *, const char **)) {
  // One static per Table type, shared by all D2XX kinds; a failed binding leaves it null, so the
  // next call asks again.
  static const Table *table = nullptr;
  if (table != nullptr) return *table;
  const char *library = kind != Kind::Fifo ? D2XX_LIBRARY : D3XX_LIBRARY;
  const char *why = "";
  table = (hub_for(kind).*which)(library, &why);
  if (table == nullptr) raise(kind, "driverUnavailable", "%s", why);
  return *table;
}

}  // namespace

const d2xx::Api &d2xx_api(Kind kind) { return bound(kind, &hub::Api::d2xx); }
const d2xx::DataApi &d2xx_data(Kind kind) { return bound(kind, &hub::Api::d2xx_data); }
const d2xx::BitModeApi &d2xx_bitmode(Kind kind) { return bound(kind, &hub::Api::d2xx_bitmode); }
const d3xx::Api &d3xx_api() { return bound(Kind::Fifo, &hub::Api::d3xx); }
const d3xx::PipeApi &d3xx_pipes() { return bound(Kind::Fifo, &hub::Api::d3xx_pipes); }
const d3xx::AsyncApi &d3xx_async() { return bound(Kind::Fifo, &hub::Api::d3xx_async); }

void answer_interrupt() {
#ifndef MATLAB_MEX_FILE
  octave_quit();
#endif
}

Deadline::Deadline(double timeout_s) {
  // Beyond about 30 years the clock's end point would overflow: as good as
  // no limit.
  if (std::isinf(timeout_s) || timeout_s > 1e9) {
    forever_ = true;
    return;
  }
  end_ = std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(timeout_s));
}

bool Deadline::passed() const {
  return !forever_ && std::chrono::steady_clock::now() >= end_;
}

ULONG Deadline::next_ms(ULONG slice_ms) const {
  if (forever_) return slice_ms;
  const auto left = end_ - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up so a wait never ends before the deadline, then kept from 1 to slice_ms. With 2.3 ms
  // left and a 100 ms slice: 3.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<ULONG>(std::clamp<long long>(ms, 1, slice_ms));
}

bool text_of(const mxArray *a, char *out, std::size_t size) {
  // Only a 1xN row or an empty char array, and out needs room for the terminator, so the text must
  // be shorter than size; an empty array gives "".
  if (a == nullptr || !mxIsChar(a) || mxGetNumberOfDimensions(a) != 2 ||
      (mxGetM(a) != 1 && mxGetNumberOfElements(a) != 0) ||
      mxGetNumberOfElements(a) >= size) {
    return false;
  }
  const std::size_t n = mxGetNumberOfElements(a);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned code = char_code(a, i);
    // NUL would end the text early and codes above 0xFF do not fit a char, so either refuses the
    // whole text.
    if (code == 0 || code > 0xFF) return false;
    out[i] = static_cast<char>(code);
  }
  out[n] = '\0';
  return true;
}

unsigned char_code(const mxArray *a, std::size_t i) {
  // Octave's mxChar is a (signed) char, MATLAB's a 16-bit code unit.
  using Code = std::make_unsigned_t<mxChar>;
  return static_cast<Code>(mxGetChars(a)[i]);
}

bool text_is(const mxArray *a, const char *name) {
  char text[64];
  if (!text_of(a, text, sizeof text)) return false;
  std::size_t i = 0;
  // A whole-word match ignoring case: "SCK" matches "sck" but not "sc"; text of 64 characters or
  // more never matches.
  for (; text[i] != '\0' && name[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return text[i] == '\0' && name[i] == '\0';
}

bool scalar_of(const mxArray *a, double *value) {
  // Numeric or logical, real, not sparse, exactly one element; mxGetScalar then gives its value as
  // a double.
  if (a == nullptr || !(mxIsNumeric(a) || mxIsLogical(a)) || mxIsComplex(a) ||
      mxIsSparse(a) || mxGetNumberOfElements(a) != 1) {
    return false;
  }
  *value = mxGetScalar(a);
  return true;
}

}  // namespace port
