/*
 * Keeps the one State each library shares between its driver entry points and the ftsim_ control
 * functions, and the bookkeeping built on it. A driver call builds a Call, which counts it per
 * function, picks any injected status and flags a closed handle; end() then logs it. Handles come
 * from open_device and leave through close_handle, moving between the open and closed sets. Every
 * ftsim_ function but ftsim_functions takes the lock from lock() before touching the state, and
 * ftsim_reset and ftsim_remove_device also call wake_all so a call sleeping in wait_until
 * rechecks. The state is built from the library's profile() on first use.
 */
#include "sim_core.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Starts from the library's profile: the driver version and configuration record it reports until
// ftsim_set_version or ftsim_set_config change them; every other field keeps its default from
// State.
State fresh_state() {
  State s;
  s.version = profile().version;
  s.config = profile().config;
  return s;
}

// Values queued by ftsim_set_handles go out first, exactly as given. After that the counter,
// starting at 0x1000, skips 0 and any value still open. Example: with 0x1000 already open from the
// queue, the counter returns 0x1001 and moves on to 0x1002.
std::uint64_t next_handle(State &s) {
  if (s.next_queued < s.queued_handles.size()) {
    return s.queued_handles[s.next_queued++];
  }
  while (s.next_handle == 0 || s.open.count(s.next_handle) != 0) ++s.next_handle;
  return s.next_handle++;
}

// Wrapping both the list and the name in commas makes the match whole-name: FT_Set alone is not
// found inside FT_SetDtr. A name holding a comma is refused so it cannot span two entries.
bool knows_function(const char *function) {
  const std::string list = std::string(",") + profile().functions + ",";
  return std::strchr(function, ',') == nullptr &&
         list.find("," + std::string(function) + ",") != std::string::npos;
}

// Sets the message ftsim_last_error reports and returns the -1 the control functions use for
// failure; callers already hold the lock.
int fail_with(const std::string &message) {
  state().last_error = message;
  return -1;
}

}  // namespace

// Built on first use, so profile() must be usable by then. ftsim_reset later assigns new contents
// rather than replacing the object, so references to the State itself stay valid.
State &state() {
  static State s = fresh_state();
  return s;
}

namespace {

// guard serializes all state access; changed wakes calls sleeping in wait_until.
std::mutex guard;
std::condition_variable changed;

}  // namespace

Lock lock() { return Lock(guard); }

// The max time point means no deadline. Either way the wait releases held while asleep and can
// also end spuriously, so a caller rechecks its condition in a loop.
void wait_until(Lock &held, std::chrono::steady_clock::time_point until) {
  if (until == std::chrono::steady_clock::time_point::max()) changed.wait(held);
  else changed.wait_until(held, until);
}

void wake_all() { changed.notify_all(); }

// 24 bytes hold 0x, sixteen hex digits and the terminator. Example: 4096 gives 0x1000.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(value));
  return text;
}

std::string hex(FT_HANDLE handle) { return hex(handle_value(handle)); }

// The per-function count runs from the last reset and includes injected calls. An nth rule for
// this count overrides an always status: with always FT_Read=4 and a rule for call 3 giving 1, the
// third FT_Read answers 1 and the others 4.
Call::Call(const char *function, std::string arguments)
    : function_(function), arguments_(std::move(arguments)) {
  State &s = state();
  const std::uint32_t count = ++s.calls[function];
  const auto always = s.always.find(function);
  if (always != s.always.end()) {
    injected_ = true;
    status_ = always->second;
  }
  const auto rules = s.nth.find(function);
  if (rules != s.nth.end()) {
    const auto rule = rules->second.find(count);
    if (rule != rules->second.end()) {
      injected_ = true;
      status_ = rule->second;
    }
  }
}

// A handle counts as misuse only while it sits in closed, that is, closed and not yet handed out
// again by open_device.
Call::Call(const char *function, FT_HANDLE handle, const std::string &more)
    : Call(function, hex(handle) + more) {
  misuse_ = state().closed.count(handle_value(handle)) != 0;
}

void Call::misuse(const char *reason) {
  misuse_ = true;
  reason_ = reason;
}

// The log line keeps the misuse flag so ftsim_log_misuse can report it later; the status passes
// through unchanged for the caller to return.
FT_STATUS Call::end(FT_STATUS status) {
  std::string text =
      std::string(function_) + "(" + arguments_ + ")=" + std::to_string(status);
  if (!reason_.empty()) text += " " + reason_;
  auto &log = state().log;
  log.push_back({std::move(text), misuse_});
  // A capture thread makes thousands of calls a second: past a million
  // lines the oldest tenth goes, but never a misuse.
  constexpr std::size_t kLogLimit = 1'000'000;
  // remove_if gathers the misuse lines of the first hundred thousand at the front, and erase drops
  // the rest of that span. Example: at 1,000,001 lines with 3 misuses among the first 100,000,
  // 99,997 lines go and 900,004 remain.
  if (log.size() > kLogLimit) {
    const auto oldest = log.begin() + kLogLimit / 10;
    log.erase(std::remove_if(log.begin(), oldest, [](const LogLine &l) { return !l.misuse; }),
              oldest);
  }
  return status;
}

// An index beyond the table gives null, including one that ftsim_remove_device has shifted out of
// range.
Device *device_at(std::uint64_t index) {
  State &s = state();
  return index < s.devices.size() ? &s.devices[index] : nullptr;
}

// Status 3 answers both a device held by another process and one this process already holds open.
// A reissued handle value leaves the closed set, so using it no longer counts as misuse.
FT_STATUS open_device(std::uint64_t index, FT_HANDLE *handle) {
  State &s = state();
  Device *device = device_at(index);
  if (device == nullptr) return kDeviceNotFound;
  if (device->held_elsewhere || device->handle != 0) return kDeviceNotOpened;
  const std::uint64_t value = next_handle(s);
  device->handle = value;
  s.open.insert(value);
  s.closed.erase(value);
  *handle = reinterpret_cast<FT_HANDLE>(static_cast<std::uintptr_t>(value));
  return FT_OK;
}

// Checking the open set first keeps a stale value from matching. An open handle whose device was
// removed matches no entry and also gives null.
Device *device_of_handle(FT_HANDLE handle) {
  const std::uint64_t value = handle_value(handle);
  if (value == 0 || !is_open(handle)) return nullptr;
  for (Device &device : state().devices) {
    if (device.handle == value) return &device;
  }
  return nullptr;
}

bool is_open(FT_HANDLE handle) {
  return state().open.count(handle_value(handle)) != 0;
}

// Erasing from open decides validity, so a second close returns status 1. The device entry, if it
// still exists, is released for the next open; the value stays in closed until handed out again.
FT_STATUS close_handle(FT_HANDLE handle) {
  State &s = state();
  const std::uint64_t value = handle_value(handle);
  if (s.open.erase(value) == 0) return kInvalidHandle;
  s.closed.insert(value);
  for (Device &device : s.devices) {
    if (device.handle == value) device.handle = 0;
  }
  return FT_OK;
}

// Snapshots the device table: FT_GetDeviceInfoList reads this copy, so devices added or removed
// later show only after the next call here. An injected status skips the snapshot and leaves the
// previous one.
FT_STATUS create_device_info_list(DWORD *numDevs) {
  Call call("FT_CreateDeviceInfoList", "");
  if (call.injected()) return call.end_injected();
  if (numDevs == nullptr) return call.end(kInvalidParameter);
  State &s = state();
  s.listed = s.devices;
  *numDevs = static_cast<DWORD>(s.listed.size());
  return call.end(FT_OK);
}

// The injected status wins even on a closed handle; otherwise the only check is that the handle is
// open.
FT_STATUS handle_call(const char *function, FT_HANDLE handle,
                      const std::string &more) {
  Call call(function, handle, more);
  if (call.injected()) return call.end_injected();
  return call.end(is_open(handle) ? FT_OK : kInvalidHandle);
}

}  // namespace sim

using sim::state;

// Assigning a fresh state drops devices, failure rules, call counts, handles, the log and far_end
// at once; waiting calls are woken to see it.
void ftsim_reset(void) {
  const sim::Lock held = sim::lock();
  state() = sim::fresh_state();
  sim::wake_all();
}

// Lengths may equal the profile's field size but not exceed it. The returned index is the device's
// position now; removing an earlier device shifts it down by one.
long ftsim_add_device(const ftsim_device *d) {
  const sim::Lock held = sim::lock();
  const sim::Profile &p = sim::profile();
  if (d->serial_len > p.serial_size) {
    return sim::fail_with("SerialNumber is longer than its " +
                          std::to_string(p.serial_size) + "-byte field");
  }
  if (d->description_len > p.description_size) {
    return sim::fail_with("Description is longer than its " +
                          std::to_string(p.description_size) + "-byte field");
  }
  sim::Device device;
  device.flags = d->flags;
  device.flags_given = d->flags_given != 0;
  device.type = d->type;
  device.id = d->id;
  device.locid = d->locid;
  device.serial.assign(d->serial != nullptr ? d->serial : "", d->serial_len);
  device.description.assign(d->description != nullptr ? d->description : "",
                            d->description_len);
  device.held_elsewhere = d->held_elsewhere != 0;
  // The key stays with the device even when a removal shifts its index.
  device.key = state().next_device_key++;
  state().devices.push_back(device);
  return static_cast<long>(state().devices.size() - 1);
}

// A handle open on the removed device stays in the open set, so later calls on it find no device.
// wake_all lets a waiting call notice the unplug.
int ftsim_remove_device(std::size_t index) {
  const sim::Lock held = sim::lock();
  auto &devices = state().devices;
  if (index >= devices.size()) return sim::fail_with("no device at that index");
  devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(index));
  sim::wake_all();
  return 0;
}

// Rules keyed by call number accumulate and are cleared only by ftsim_reset; status 0 removes only
// the every-call rule. Example: (FT_Read, 4, 0) makes every FT_Read answer 4, and (FT_Read, 0, 0)
// stops that.
int ftsim_fail(const char *function, std::uint32_t status, std::uint32_t nth) {
  const sim::Lock held = sim::lock();
  if (!sim::knows_function(function)) {
    return sim::fail_with(std::string("the driver has no function ") + function);
  }
  sim::State &s = state();
  if (nth != 0) s.nth[function][nth] = status;
  else if (status == FT_OK) s.always.erase(function);
  else s.always[function] = status;
  return 0;
}

// Reads only the constant profile, so it takes no lock.
const char *ftsim_functions(void) { return sim::profile().functions; }

void ftsim_set_version(std::uint32_t word) {
  const sim::Lock held = sim::lock();
  state().version = word;
}

// Replacing the queue also restarts it at its first value.
void ftsim_set_handles(const std::uint64_t *values, std::size_t count) {
  const sim::Lock held = sim::lock();
  state().queued_handles.assign(values, values + count);
  state().next_queued = 0;
}

void ftsim_set_list_count(std::int64_t count) {
  const sim::Lock held = sim::lock();
  state().list_count = count;
}

void ftsim_set_scribble(int on) {
  const sim::Lock held = sim::lock();
  state().scribble = on != 0;
}

// The size must equal the profile's record size exactly; a library whose profile has no record
// refuses every size.
int ftsim_set_config(const void *record, std::size_t size) {
  const sim::Lock held = sim::lock();
  auto &config = state().config;
  if (config.empty() || size != config.size()) {
    return sim::fail_with("this driver has no configuration record of that size");
  }
  std::memcpy(config.data(), record, size);
  return 0;
}

int ftsim_get_config(void *record, std::size_t size) {
  const sim::Lock held = sim::lock();
  const auto &config = state().config;
  if (config.empty() || size != config.size()) {
    return sim::fail_with("this driver has no configuration record of that size");
  }
  std::memcpy(record, config.data(), size);
  return 0;
}

void ftsim_clear_log(void) {
  const sim::Lock held = sim::lock();
  state().log.clear();
}

std::size_t ftsim_log_size(void) {
  const sim::Lock held = sim::lock();
  return state().log.size();
}

// The text is copied for the calling thread: another thread's call may grow
// the log (and move its lines) before the caller reads it.
const char *ftsim_log_line(std::size_t index) {
  const sim::Lock held = sim::lock();
  thread_local std::string copy;
  const auto &log = state().log;
  // An index past the end gives an empty line; the pointer lasts until this thread's next call
  // here.
  copy = index < log.size() ? log[index].text : "";
  return copy.c_str();
}

int ftsim_log_misuse(std::size_t index) {
  const sim::Lock held = sim::lock();
  const auto &log = state().log;
  return index < log.size() && log[index].misuse ? 1 : 0;
}

// Handles are written in ascending order up to capacity. The return is the full count, so a result
// above capacity means the list was cut. Example: five open with capacity 2 writes two values and
// returns 5.
std::size_t ftsim_open_handles(std::uint64_t *out, std::size_t capacity) {
  const sim::Lock held = sim::lock();
  const auto &open = state().open;
  std::size_t i = 0;
  for (auto it = open.begin(); it != open.end() && i < capacity; ++it) {
    out[i++] = *it;
  }
  return open.size();
}

// Copied per thread like the log lines, so another thread's failure cannot change the text being
// read.
const char *ftsim_last_error(void) {
  const sim::Lock held = sim::lock();
  thread_local std::string copy;
  copy = state().last_error;
  return copy.c_str();
}
