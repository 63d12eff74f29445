/*
 * Writes pin levels as a Value Change Dump. open writes a header that declares sixteen one-bit
 * wires with their levels at time 0. change appends only the pins that differ, stamped with the
 * wire tick converted to file units from the tick given to open. close stamps a final time and
 * shuts the file. The writer keeps the last levels and last time written, so unchanged levels
 * write nothing.
 */
#include "sim_vcd.h"

#include <algorithm>
#include <cmath>

namespace sim::vcd {

namespace {

struct Unit {
  const char *name;
  double seconds;
};
// These are the only timescales open accepts, matched by exact text.
const Unit kUnits[] = {{"1ps", 1e-12},  {"10ps", 1e-11}, {"100ps", 1e-10},
                       {"1ns", 1e-9},   {"10ns", 1e-8},  {"100ns", 1e-7},
                       {"1us", 1e-6}};

const char *const kNames[16] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7",
                                "C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7"};

// One printable character per pin names it in the value changes.
char id_of(int pin) { return static_cast<char>('!' + pin); }

}  // namespace

bool Writer::open(const std::string &path, const std::string &unit,
                  std::int64_t start, double tick_s, std::uint16_t levels,
                  std::string &error) {
  // Any dump already open is ended at the new start tick, so calling open again switches files.
  close(start);
  const Unit *found = nullptr;
  for (const Unit &u : kUnits) {
    if (unit == u.name) found = &u;
  }
  if (found == nullptr) {
    error = "the timescale must be one of 1ps, 10ps, 100ps, 1ns, 10ns, 100ns, 1us";
    return false;
  }
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    error = "cannot write " + path;
    return false;
  }
  start_ = start;
  // A unit's length divided by a tick's length. For example, with 1/60e6-second ticks and a 1ns
  // unit, 1e-9 × 60e6 = 0.06 ticks per unit, so one tick is about 16.7 units.
  ticks_per_unit_ = found->seconds / tick_s;
  std::fprintf(file_, "$timescale %s $end\n$scope module ftdi $end\n", found->name);
  for (int pin = 0; pin < 16; ++pin) {
    std::fprintf(file_, "$var wire 1 %c %s $end\n", id_of(pin), kNames[pin]);
  }
  std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  for (int pin = 0; pin < 16; ++pin) {
    std::fprintf(file_, "%d%c\n", (levels >> pin) & 1, id_of(pin));
  }
  std::fprintf(file_, "$end\n");
  last_time_ = 0;
  levels_ = levels;
  return true;
}

void Writer::close(std::int64_t tick) {
  if (file_ == nullptr) return;
  const auto time = static_cast<std::int64_t>(
      std::llround(static_cast<double>(tick - start_) / ticks_per_unit_));
  // The final stamp is at least one unit after the last change written, so a reader sees that last
  // value hold.
  std::fprintf(file_, "#%lld\n", static_cast<long long>(std::max(time, last_time_ + 1)));
  std::fclose(file_);
  file_ = nullptr;
}

void Writer::change(std::int64_t tick, std::uint16_t levels) {
  // last_tick_ advances even while no file is open, so the destructor can close at the latest tick
  // seen.
  last_tick_ = std::max(last_tick_, tick);
  if (file_ == nullptr || levels == levels_) return;
  const auto time = static_cast<std::int64_t>(
      std::llround(static_cast<double>(tick - start_) / ticks_per_unit_));
  // Changes that round to the same unit, or to an earlier one, are written under the previous
  // timestamp, so the timestamps in the file only ever increase.
  if (time > last_time_) {
    std::fprintf(file_, "#%lld\n", static_cast<long long>(time));
    last_time_ = time;
  }
  const std::uint16_t changed = levels ^ levels_;
  for (int pin = 0; pin < 16; ++pin) {
    if ((changed >> pin) & 1) std::fprintf(file_, "%d%c\n", (levels >> pin) & 1, id_of(pin));
  }
  levels_ = levels;
}

void Writer::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace sim::vcd
