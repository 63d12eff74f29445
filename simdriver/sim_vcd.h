// The pins of a simulated MPSSE written as a Value Change Dump: each change
// at its wire time, so that a logic analyser's decoders (sigrok's) read the
// simulated wire as they would read a captured one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim::vcd {

class Writer {
 public:
  Writer() = default;
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  ~Writer() { close(last_tick_); }

  // Starts a file whose time 0 is wire tick `start` (ticks of `tick_s`
  // seconds), with every pin at `levels` (bit k: D0-D7, then C0-C7). `unit`
  // is the file's timescale ("1ns", ...). False (and `error` set) when the
  // unit is unknown or the file cannot be written.
  bool open(const std::string &path, const std::string &unit, std::int64_t start,
            double tick_s, std::uint16_t levels, std::string &error);
  // Ends the file at wire tick `tick` (at least one unit after its last
  // change, so that a reader sees the last change hold).
  void close(std::int64_t tick);
  bool is_open() const { return file_ != nullptr; }
  // The pins are `levels` from wire tick `tick` on.
  void change(std::int64_t tick, std::uint16_t levels);
  void flush();

 private:
  std::FILE *file_ = nullptr;
  std::int64_t start_ = 0;
  double ticks_per_unit_ = 1;
  std::int64_t last_time_ = -1;
  std::int64_t last_tick_ = 0;
  std::uint16_t levels_ = 0;
};

}  // namespace sim::vcd
