// The bit modes of a simulated D2XX device and its MPSSE engine: commands
// written with FT_Write are executed on a simulated wire (the engine's pins,
// the devices on them, pull-ups), and the answers come back through the
// device's line (sim_line.h) for FT_Read. Wire time runs in ticks of the
// engine's 60 MHz clock and never falls behind real time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim_bus_devices.h"
#include "sim_core.h"
#include "sim_line.h"
#include "sim_vcd.h"

namespace sim::mpsse {

using bus::Tick;

// What the chip behind a device list entry can do.
struct Caps {
  bool engine = false;      // has an MPSSE on this channel
  bool h_series = false;    // 60 MHz base, divide-by-5, three-phase, adaptive
  bool drive_zero = false;  // 0x9E (FT232H)
  bool high_pins = false;   // C0-C7
  std::size_t packet = 510; // answer bytes that fill a USB packet
  std::size_t buffer = 1024; // command bytes the chip takes ahead of the engine
};
Caps caps_of(const Device &device);

// The pins, as the engine, the devices and the outside world drive them.
struct Board {
  std::vector<std::unique_ptr<bus::Device>> devices;
  std::array<std::uint16_t, 16> net{};  // the pins wired to each pin
  std::vector<std::uint16_t> joined;    // the nets of more than one pin
  std::uint16_t outside_low = 0, outside_high = 0;
  std::uint16_t out_value = 0, out_direction = 0, drive_zero = 0;
  std::uint16_t levels = 0xFFFF;
  // Pins in contention now. A fight counts when it is still on at a clock
  // edge or once the commands of a write are done: a device answering an
  // edge while the engine's last bit still drives the line is no fault.
  std::uint16_t fighting = 0;
  std::uint16_t counted = 0;  // fights counted already
  std::uint64_t contentions = 0;
  std::string contention;  // the first pin counted during the current write
  Tick now = 0;
  vcd::Writer vcd;

  Board();
  void rewire();            // after devices come or go
  void settle();            // brings the levels and the devices up to date
  void run_until(Tick t);   // devices' own changes up to t, then now = t
  Tick next_change() const;
  void check_fights();
  std::uint16_t spread(std::uint16_t pins) const;
};

struct Chip {
  Caps caps;
  std::chrono::steady_clock::time_point epoch;  // wire tick 0
  UCHAR mode = 0;
  bool engine = false;  // the MPSSE executes what is written

  // Engine settings.
  std::uint16_t divisor = 0;
  bool divide_by_5 = true;
  bool three_phase = false;
  bool adaptive = false;
  bool loopback = false;
  std::uint8_t low_value = 0, low_direction = 0, high_value = 0, high_direction = 0;
  std::uint8_t shift = 0;  // the data-in shift register
  ULONG usb_in = 4096, usb_out = 4096;

  std::vector<std::uint8_t> held;  // in the chip's buffer, not executed yet
  std::uint8_t stream_op = 0;      // a byte command clocking its data
  std::size_t stream_left = 0;     // its data bytes still to come
  bool stalled = false;
  std::vector<std::uint8_t> unflushed;  // answers waiting in the chip
  Tick unflushed_since = 0;

  Board board;
  std::string note;  // misuse seen by the engine during the current call

  std::uint64_t bad_commands = 0, writes = 0, reads = 0, bytes_out = 0,
                bytes_in = 0, round_trips = 0;
  bool written_since_read = false;
};

Chip &chip_of(line::Line &line, const Device &device);

// The driver calls' part in bit modes; `reason` receives misuse to record.
FT_STATUS set_bit_mode(Chip &chip, line::Line &line, UCHAR mask, UCHAR mode,
                       std::string &reason);
bool executes_writes(const Chip &chip);
// The bytes the chip took: all of them, or fewer when the write's timeout
// (FT_SetTimeouts) ran out while a long command kept the buffer full. The
// call takes the time the chip takes to make room.
DWORD write(Chip &chip, line::Line &line, const std::uint8_t *bytes, DWORD count,
            std::string &reason);
// Before FT_GetQueueStatus looks at the queue: answers whose latency timer
// ran out by then are on their way.
void before_look(Chip &chip, line::Line &line);
void before_read(Chip &chip, line::Line &line, DWORD count, std::string &reason);
void after_read(Chip &chip, DWORD got);
void purge(Chip &chip, ULONG mask);
void closing(Chip &chip, line::Line &line, std::string &reason);
std::uint8_t pins(Chip &chip);

}  // namespace sim::mpsse
