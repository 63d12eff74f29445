// libftdi_hub.so: binds the driver libraries and records open handles (see
// hub.h). All state is plain statics without destructors: loading the hub
// runs nothing, and it is never unloaded.
#include "hub.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "d3xx_shape.h"
#include "driver_library.h"

namespace hub {

namespace {

// What the hub knows of one kind of driver library.
template <class MainApi, class DataApi, class AsyncApi>
struct Driver {
  attach::DriverLibrary library;
  char name[512];  // as the first module named it
  // Set only when the library opened and every function of that group bound. A false flag is tried
  // again on the next call, and a true one makes later calls return the table without opening
  // anything.
  bool main_bound;
  bool data_bound;
  bool async_bound;
  MainApi real;     // as resolved from the library
  MainApi wrapped;  // what modules get: opens and closes recorded
  DataApi data;
  AsyncApi async;
  // The reason for the last failure. The `why` pointers handed out point here, so a later failure
  // overwrites the text they see.
  char error[1024];
};

// D2XX has no asynchronous group. This empty type fills the template's third slot.
struct NoAsync {};
Driver<d2xx::Api, d2xx::DataApi, NoAsync> g_d2xx{};
Driver<d3xx::Api, d3xx::PipeApi, d3xx::AsyncApi> g_d3xx{};

// Indexed by Kind (0 D2xx, 1 D3xx). A null entry means no hook is called.
void (*g_before_close[2])(std::uint64_t handle);
// Kept outside g_d2xx but bound through g_d2xx's library, with its own flag.
d2xx::BitModeApi g_d2xx_bitmode{};
bool g_d2xx_bitmode_bound = false;

// Open handles of each kind, by handle value, with their generation.
std::unordered_map<std::uint64_t, std::uint64_t> *g_open[2];
// The last open of each kind, kept after its close. latest_open checks it against the table before
// handing it out.
Open g_latest[2];
// Shared by both kinds and pre-incremented, so the first open gets generation 1 and 0 stays free
// to mean none.
std::uint64_t g_last_generation = 0;

std::unordered_map<std::uint64_t, std::uint64_t> &open_handles(Kind kind) {
  // Kind's value (0 or 1) selects the table.
  auto &table = g_open[static_cast<int>(kind)];
  // Made on first use and never destroyed, so that no exit-time destructor
  // runs while a module may still close a device.
  if (table == nullptr) table = new std::unordered_map<std::uint64_t, std::uint64_t>();
  return *table;
}

void record_open(Kind kind, FT_HANDLE handle) {
  const std::uint64_t value = handle_value(handle);
  // A null handle is not recorded, so it can never look open.
  if (value == 0) return;
  // Reopening a value replaces its generation. For example, handle 0x10 opened as generation 1,
  // closed, then reopened as generation 5: an object still holding {0x10, 1} now sees it as
  // closed.
  const Open open{value, ++g_last_generation};
  open_handles(kind)[value] = open.generation;
  g_latest[static_cast<int>(kind)] = open;
}

// A handle that was given to FT_Close is closed for every module, whatever
// the driver answered: it is never handed to the driver again.
void record_close(Kind kind, FT_HANDLE handle) {
  // Erasing a value that was never recorded does nothing.
  open_handles(kind).erase(handle_value(handle));
}

// Opens the library the first module names; another name is refused.
template <class Drv>
bool open_library(Drv &driver, const char *library, const char *kind_name) {
  // A library is already open: the same name is accepted, so the main, data, bit-mode and async
  // groups of one kind all share it.
  if (driver.library.handle != nullptr) {
    if (std::strcmp(driver.name, library) == 0) return true;
    std::snprintf(driver.error, sizeof driver.error,
                  "driver library '%s' cannot be bound: this process binds "
                  "the %s library '%s' already",
                  library, kind_name, driver.name);
    return false;
  }
  // The hub's own export is passed with the name. Per hub.h, a bare file name is looked up beside
  // the hub.
  if (!driver.library.open(library, reinterpret_cast<const void *>(&ftdi_hub))) {
    std::snprintf(driver.error, sizeof driver.error, "%s", driver.library.error);
    return false;
  }
  // The name is recorded only after a successful open, so a failed open leaves the next call free
  // to try any name.
  std::snprintf(driver.name, sizeof driver.name, "%s", library);
  return true;
}

// Binds one group of functions at most once and answers with its table, or with null and the
// reason in *why.
template <class Drv, class Bind, class Result>
const Result *bound(Drv &driver, bool &flag, const Result &result,
                    const char *library, const char *kind_name, Bind bind,
                    const char **why) {
  if (!flag) {
    // Because of the short-circuit, the bind lambda runs only once open_library has succeeded.
    flag = open_library(driver, library, kind_name) && bind(driver);
    // The lambdas clear error before binding. When a bind fails without the hub writing a reason,
    // the library's own message (such as the missing function) is copied in.
    if (!flag && driver.library.handle != nullptr && driver.error[0] == '\0') {
      std::snprintf(driver.error, sizeof driver.error, "%s", driver.library.error);
    }
  }
  if (!flag && why != nullptr) *why = driver.error;
  return flag ? &result : nullptr;
}

// Each driver function is looked up under its own name.
#define BIND(api, fn) driver.library.bind(#fn, driver.api.fn)

// The open is recorded only when the driver answers FT_OK and gave the handle back through a
// non-null pointer.
FT_STATUS d2xx_open(int index, FT_HANDLE *handle) {
  const FT_STATUS status = g_d2xx.real.FT_Open(index, handle);
  if (status == FT_OK && handle != nullptr) record_open(Kind::D2xx, *handle);
  return status;
}

void before_close(Kind kind, FT_HANDLE handle) {
  if (auto hook = g_before_close[static_cast<int>(kind)]) hook(handle_value(handle));
}

// The hook runs first, while the handle is still valid, so a thread using it can end. The record
// then drops the handle before the driver closes it.
FT_STATUS d2xx_close(FT_HANDLE handle) {
  before_close(Kind::D2xx, handle);
  record_close(Kind::D2xx, handle);
  return g_d2xx.real.FT_Close(handle);
}

FT_STATUS d3xx_create(void *arg, DWORD flags, FT_HANDLE *handle) {
  const FT_STATUS status = g_d3xx.real.FT_Create(arg, flags, handle);
  if (status == FT_OK && handle != nullptr) {
    // The driver can hand a value out again, so whatever d3xx_shape keeps under this value is
    // dropped for the new open.
    d3xx_shape::forget(*handle);
    record_open(Kind::D3xx, *handle);
  }
  return status;
}

FT_STATUS d3xx_close(FT_HANDLE handle) {
  before_close(Kind::D3xx, handle);
  record_close(Kind::D3xx, handle);
  d3xx_shape::forget(handle);
  return g_d3xx.real.FT_Close(handle);
}

const d2xx::Api *d2xx_api(const char *library, const char **why) {
  return bound(g_d2xx, g_d2xx.main_bound, g_d2xx.wrapped, library, "D2XX",
               [](decltype(g_d2xx) &driver) {
                 // An empty error lets bound tell whether a failing bind left a reason.
                 driver.error[0] = '\0';
                 const bool ok =
                     BIND(real, FT_CreateDeviceInfoList) &&
                     BIND(real, FT_GetDeviceInfoList) && BIND(real, FT_Open) &&
                     BIND(real, FT_Close) && BIND(real, FT_ResetDevice) &&
                     BIND(real, FT_CyclePort) && BIND(real, FT_ResetPort) &&
                     BIND(real, FT_SetLatencyTimer) &&
                     BIND(real, FT_GetLatencyTimer) &&
                     BIND(real, FT_SetBaudRate) &&
                     BIND(real, FT_SetDataCharacteristics) &&
                     BIND(real, FT_GetDriverVersion);
                 // The wrapped table is filled even when binding failed. bound returns it only
                 // when ok set the flag.
                 driver.wrapped = driver.real;
                 // Only FT_Open and FT_Close are replaced; every other entry calls the library
                 // directly.
                 driver.wrapped.FT_Open = d2xx_open;
                 driver.wrapped.FT_Close = d2xx_close;
                 return ok;
               },
               why);
}

const d3xx::Api *d3xx_api(const char *library, const char **why) {
  return bound(g_d3xx, g_d3xx.main_bound, g_d3xx.wrapped, library, "D3XX",
               [](decltype(g_d3xx) &driver) {
                 driver.error[0] = '\0';
                 const bool ok =
                     BIND(real, FT_CreateDeviceInfoList) &&
                     BIND(real, FT_GetDeviceInfoList) && BIND(real, FT_Create) &&
                     BIND(real, FT_Close) && BIND(real, FT_GetChipConfiguration) &&
                     BIND(real, FT_GetDriverVersion);
                 driver.wrapped = driver.real;
                 driver.wrapped.FT_Create = d3xx_create;
                 driver.wrapped.FT_Close = d3xx_close;
                 return ok;
               },
               why);
}

const d2xx::DataApi *d2xx_data(const char *library, const char **why) {
  return bound(g_d2xx, g_d2xx.data_bound, g_d2xx.data, library, "D2XX",
               [](decltype(g_d2xx) &driver) {
                 driver.error[0] = '\0';
                 return BIND(data, FT_SetTimeouts) && BIND(data, FT_Read) &&
                        BIND(data, FT_Write) && BIND(data, FT_GetQueueStatus) &&
                        BIND(data, FT_Purge) && BIND(data, FT_SetFlowControl) &&
                        BIND(data, FT_SetDtr) && BIND(data, FT_ClrDtr) &&
                        BIND(data, FT_SetRts) && BIND(data, FT_ClrRts) &&
                        BIND(data, FT_GetModemStatus);
               },
               why);
}

// Uses g_d3xx's library, opening it here if no earlier call did.
const d3xx::PipeApi *d3xx_pipes(const char *library, const char **why) {
  return bound(g_d3xx, g_d3xx.data_bound, g_d3xx.data, library, "D3XX",
               [](decltype(g_d3xx) &driver) {
                 driver.error[0] = '\0';
                 // In the shape the modules call, on every platform.
                 return d3xx_shape::bind_pipes(driver.library, driver.data);
               },
               why);
}

const d2xx::BitModeApi *d2xx_bitmode(const char *library, const char **why) {
  return bound(g_d2xx, g_d2xx_bitmode_bound, g_d2xx_bitmode, library, "D2XX",
               [](decltype(g_d2xx) &driver) {
                 driver.error[0] = '\0';
                 return driver.library.bind("FT_SetBitMode", g_d2xx_bitmode.FT_SetBitMode) &&
                        driver.library.bind("FT_GetBitMode", g_d2xx_bitmode.FT_GetBitMode) &&
                        driver.library.bind("FT_SetUSBParameters",
                                            g_d2xx_bitmode.FT_SetUSBParameters);
               },
               why);
}

const d3xx::AsyncApi *d3xx_async(const char *library, const char **why) {
  return bound(g_d3xx, g_d3xx.async_bound, g_d3xx.async, library, "D3XX",
               [](decltype(g_d3xx) &driver) {
                 driver.error[0] = '\0';
                 // In the shape the modules call, on every platform.
                 return d3xx_shape::bind_async(driver.library, driver.async);
               },
               why);
}

#undef BIND

bool is_open(Kind kind, Open open) {
  // Generation 0 was never given out, so an Open of {x, 0} is never open.
  if (open.generation == 0) return false;
  const auto &table = open_handles(kind);
  const auto found = table.find(open.handle);
  // Both the value and the generation must match. A value closed and opened again carries a newer
  // generation, so an older Open of it reads as closed.
  return found != table.end() && found->second == open.generation;
}

Open latest_open(Kind kind) {
  const Open latest = g_latest[static_cast<int>(kind)];
  // Once the latest open has been closed, the answer is {0, 0}, even when an older handle of that
  // kind is still open.
  return is_open(kind, latest) ? latest : Open{0, 0};
}

void set_before_close(Kind kind, void (*hook)(std::uint64_t handle)) {
  // Replaces any earlier hook; null removes it.
  g_before_close[static_cast<int>(kind)] = hook;
}

// The initializers follow the field order of hub::Api in hub.h, which kVersion tracks.
const Api g_api{kVersion,  d2xx_api, d3xx_api,    d2xx_data,       d3xx_pipes,
                d3xx_async, is_open, latest_open, set_before_close, d2xx_bitmode};

}  // namespace

}  // namespace hub

// Every call returns the same static table.
const hub::Api *ftdi_hub(void) { return &hub::g_api; }
