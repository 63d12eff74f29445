/*
 * Exposes a simulated device's MPSSE engine and the board behind it to outside callers. Each
 * exported function first finds the chip for a device-table index and brings its wire up to the
 * present. It then reads the engine's state, drives a pin, attaches or lists bus devices, copies
 * their memory in or out, or starts or ends a VCD trace. A refusal records its message in the
 * shared last_error and returns -1. Success returns 0, a count or an attached device's number.
 */
#include "sim_mpsse_control.h"

#include <algorithm>
#include <cstring>

#include "sim_mpsse.h"

namespace {

using sim::mpsse::Chip;

// Looks up the device, then runs the board forward to the real time elapsed since the chip's
// epoch. A pin driven or memory stored from outside therefore takes effect at the present wire
// tick, never in wire time already simulated.
Chip *chip_at(std::size_t index) {
  const sim::Device *device = sim::device_at(index);
  if (device == nullptr) {
    sim::state().last_error = "no device at that index";
    return nullptr;
  }
  Chip &chip = sim::mpsse::chip_of(sim::line::of(*device), *device);
  // Whatever the outside does happens now on the wire, not in its past.
  const auto real = std::chrono::duration_cast<
      std::chrono::duration<sim::bus::Tick, std::ratio<1, sim::bus::kTicksPerSecond>>>(
      std::chrono::steady_clock::now() - chip.epoch).count();
  // The wire may already be ahead of real time after commands ran. Taking the max with now means
  // run_until is never asked for an earlier tick than the board has reached.
  chip.board.run_until(std::max(chip.board.now, real));
  return &chip;
}

// Stores the message for ftsim_last_error and yields -1, so that a caller can write `return
// refuse(...)` in one step.
int refuse(const std::string &message) {
  sim::state().last_error = message;
  return -1;
}

// k is the device's position in attach order, counting from zero. An out-of-range k records a
// refusal and gives null, which every caller turns into -1.
sim::bus::Device *attached(Chip &chip, std::size_t k) {
  if (k >= chip.board.devices.size()) {
    refuse("no attached device with that number");
    return nullptr;
  }
  return chip.board.devices[k].get();
}

}  // namespace

int ftsim_mpsse_state(std::size_t index, ftsim_mpsse *out) {
  Chip *chip = chip_at(index);
  if (chip == nullptr) return -1;
  const Chip &c = *chip;
  const sim::mpsse::Board &b = c.board;
  *out = {};
  out->mode = c.mode;
  out->engine = c.engine;
  out->divisor = c.divisor;
  // A chip without the H-series switch always runs from the 12 MHz base, so it reports divide_by_5
  // as true whatever the field holds.
  out->divide_by_5 = c.divide_by_5 || !c.caps.h_series;
  out->three_phase = c.three_phase;
  out->adaptive = c.adaptive;
  out->loopback = c.loopback;
  out->stalled = c.stalled;
  // The clock is base / (2 × (divisor + 1)). For example, divisor 4 with divide-by-5 gives 12e6 /
  // 10 = 1.2 MHz, and divisor 0 without it gives 30 MHz.
  out->clock_hz = (out->divide_by_5 ? 12e6 : 60e6) / (2.0 * (c.divisor + 1.0));
  out->low_value = c.low_value;
  out->low_direction = c.low_direction;
  out->high_value = c.high_value;
  out->high_direction = c.high_direction;
  // The board's 16-bit masks hold D0-D7 in bits 0-7 and C0-C7 in bits 8-15. They are split here
  // into the low and high bytes.
  out->drive_zero_low = b.drive_zero & 0xFF;
  out->drive_zero_high = b.drive_zero >> 8;
  out->low_pins = b.levels & 0xFF;
  out->high_pins = b.levels >> 8;
  out->usb_in = c.usb_in;
  out->usb_out = c.usb_out;
  out->time_s = static_cast<double>(b.now) / sim::bus::kTicksPerSecond;
  // Counts the command bytes held but not yet executed plus the data bytes a streaming byte
  // command still expects.
  out->unfinished = c.held.size() + c.stream_left;
  out->bad_commands = c.bad_commands;
  out->contentions = b.contentions;
  out->writes = c.writes;
  out->reads = c.reads;
  out->bytes_out = c.bytes_out;
  out->bytes_in = c.bytes_in;
  out->round_trips = c.round_trips;
  return 0;
}

int ftsim_mpsse_drive(std::size_t index, const char *pin, int level) {
  Chip *chip = chip_at(index);
  if (chip == nullptr) return -1;
  const int p = sim::bus::pin_of(pin != nullptr ? pin : "");
  if (p < 0) return refuse("the pin must be D0-D7 or C0-C7");
  const std::uint16_t m = sim::bus::bit(p);
  sim::mpsse::Board &b = chip->board;
  // Both masks are cleared first, so a pin is never driven both low and high. Level 0 then drives
  // low, any positive level drives high, and any negative level leaves the pin released. settle
  // recomputes the levels and lets the devices react at once.
  b.outside_low = static_cast<std::uint16_t>(b.outside_low & ~m);
  b.outside_high = static_cast<std::uint16_t>(b.outside_high & ~m);
  if (level == 0) b.outside_low |= m;
  if (level > 0) b.outside_high |= m;
  b.settle();
  return 0;
}

long ftsim_mpsse_attach(std::size_t index, const char *kind, const char *options) {
  Chip *chip = chip_at(index);
  if (chip == nullptr) return -1;
  sim::bus::Options parsed;
  std::string error;
  // Options are parsed before the device is made. Either failure refuses with its error, and
  // nothing is attached.
  if (!sim::bus::parse_options(options, parsed, error)) return refuse(error);
  auto device = sim::bus::make(kind != nullptr ? kind : "", parsed, error);
  if (!device) return refuse(error);
  chip->board.devices.push_back(std::move(device));
  chip->board.rewire();
  // The new device's number is its index after push_back. rewire has already recomputed the nets
  // with it included.
  return static_cast<long>(chip->board.devices.size() - 1);
}

int ftsim_mpsse_detach(std::size_t index) {
  Chip *chip = chip_at(index);
  if (chip == nullptr) return -1;
  // Removes every attached device at once; there is no call that removes a single device.
  chip->board.devices.clear();
  chip->board.rewire();
  return 0;
}

long ftsim_mpsse_count(std::size_t index) {
  Chip *chip = chip_at(index);
  return chip == nullptr ? -1 : static_cast<long>(chip->board.devices.size());
}

int ftsim_mpsse_device(std::size_t index, std::size_t k, ftsim_bus_device *out) {
  Chip *chip = chip_at(index);
  if (chip == nullptr) return -1;
  sim::bus::Device *d = attached(*chip, k);
  if (d == nullptr) return -1;
  out->kind = d->kind();
  out->address = d->address();
  out->busy = d->busy(chip->board.now);
  return 0;
}

long ftsim_mpsse_memory(std::size_t index, std::size_t k, void *out, std::size_t capacity) {
  Chip *chip = chip_at(index);
  if (chip == nullptr) return -1;
  sim::bus::Device *d = attached(*chip, k);
  if (d == nullptr) return -1;
  const std::vector<std::uint8_t> *m = d->memory();
  if (m == nullptr) return refuse("that device has no memory");
  // With a null out, only the size is reported. A copy stops at capacity, and the full size is
  // returned anyway so the caller can tell whether the copy was cut short.
  if (out != nullptr) std::memcpy(out, m->data(), std::min(capacity, m->size()));
  return static_cast<long>(m->size());
}

int ftsim_mpsse_store(std::size_t index, std::size_t k, const void *bytes,
                      std::size_t count, std::size_t offset) {
  Chip *chip = chip_at(index);
  if (chip == nullptr) return -1;
  sim::bus::Device *d = attached(*chip, k);
  if (d == nullptr) return -1;
  std::vector<std::uint8_t> *m = d->memory();
  if (m == nullptr) return refuse("that device has no memory");
  // Offset is tested first so that the subtraction cannot wrap. For example, with a 256-byte
  // memory, offset 250 and count 10 are refused because 10 > 6.
  if (offset > m->size() || count > m->size() - offset) {
    return refuse("the bytes do not fit in the device's " + std::to_string(m->size()) +
                  "-byte memory");
  }
  // Skipping memcpy for an empty store lets bytes be null when count is 0.
  if (count > 0) std::memcpy(m->data() + offset, bytes, count);
  return 0;
}

int ftsim_mpsse_vcd(std::size_t index, const char *path, const char *timescale) {
  Chip *chip = chip_at(index);
  if (chip == nullptr) return -1;
  sim::mpsse::Board &b = chip->board;
  // A null or empty path ends any open dump at the current wire tick. Closing a writer that is not
  // open does nothing.
  if (path == nullptr || *path == '\0') {
    b.vcd.close(b.now);
    return 0;
  }
  std::string error;
  // The timescale defaults to "1ns". File time 0 is the current tick, one tick lasts
  // 1/kTicksPerSecond seconds, and the current levels become the dump's initial values.
  if (!b.vcd.open(path, timescale != nullptr && *timescale ? timescale : "1ns", b.now,
                  1.0 / sim::bus::kTicksPerSecond, b.levels, error)) {
    return refuse(error);
  }
  return 0;
}
