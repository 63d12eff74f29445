// Control interface of the simulated MPSSE (sim_mpsse.h) and the devices on
// its pins, exported by libd2xx_sim.so beside sim_control.h. `index` is the
// device's zero-based position in the device table, `k` an attached
// device's zero-based number; a function answers -1 when it refuses (see
// ftsim_last_error), else 0 or what it says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim_control.h"

struct ftsim_mpsse {
  std::uint32_t mode;
  int engine;
  std::uint32_t divisor;
  int divide_by_5, three_phase, adaptive, loopback, stalled;
  double clock_hz;
  std::uint32_t low_value, low_direction, high_value, high_direction;
  std::uint32_t drive_zero_low, drive_zero_high, low_pins, high_pins;
  std::uint32_t usb_in, usb_out;
  double time_s;  // wire time since the device's engine was made
  std::uint64_t unfinished;  // bytes of a command held
  std::uint64_t bad_commands, contentions, writes, reads, bytes_out, bytes_in,
      round_trips;
};

struct ftsim_bus_device {
  const char *kind;
  int address;  // -1: not an I2C device
  int busy;
};

FTSIM_EXPORT int ftsim_mpsse_state(std::size_t index, ftsim_mpsse *out);
// The outside world drives `pin` ("D0".."C7") to `level` (0 or 1), or lets
// it go (-1).
FTSIM_EXPORT int ftsim_mpsse_drive(std::size_t index, const char *pin, int level);
// Attaches a device of `kind` with `options` ("Name=1,2;Other=D3"); returns k.
FTSIM_EXPORT long ftsim_mpsse_attach(std::size_t index, const char *kind,
                                     const char *options);
FTSIM_EXPORT int ftsim_mpsse_detach(std::size_t index);
// The number of attached devices.
FTSIM_EXPORT long ftsim_mpsse_count(std::size_t index);
FTSIM_EXPORT int ftsim_mpsse_device(std::size_t index, std::size_t k,
                                    ftsim_bus_device *out);
// The size of device k's memory; with `out`, copies up to `capacity` bytes.
FTSIM_EXPORT long ftsim_mpsse_memory(std::size_t index, std::size_t k, void *out,
                                     std::size_t capacity);
FTSIM_EXPORT int ftsim_mpsse_store(std::size_t index, std::size_t k,
                                   const void *bytes, std::size_t count,
                                   std::size_t offset);
// Starts writing the pins to `path` as VCD (timescale "1ns", ...); an empty
// path ends it.
FTSIM_EXPORT int ftsim_mpsse_vcd(std::size_t index, const char *path,
                                 const char *timescale);
