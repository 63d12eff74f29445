#include "sim_mpsse.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace sim::mpsse {

namespace {

using bus::bit;
using bus::kNever;
using Clock = std::chrono::steady_clock;

// A pin command (0x80-0x83 and the like) keeps the engine this long.
constexpr Tick kCommandTicks = 12;  // 200 ns

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

void note(Chip &chip, const std::string &reason) {
  if (chip.note.empty()) chip.note = reason;
}

Tick real_tick(const Chip &chip) {
  return std::chrono::duration_cast<std::chrono::duration<Tick, std::ratio<1, bus::kTicksPerSecond>>>(
             Clock::now() - chip.epoch)
      .count();
}

Clock::time_point real_time_of(const Chip &chip, Tick t) {
  return chip.epoch + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<Tick, std::ratio<1, bus::kTicksPerSecond>>(t));
}

// The engine's outputs on the board: the low byte, and the high byte where
// the chip has C pins.
void apply_outputs(Chip &chip) {
  Board &b = chip.board;
  b.out_value = static_cast<std::uint16_t>(chip.low_value | (chip.high_value << 8));
  b.out_direction = static_cast<std::uint16_t>(
      chip.low_direction | (chip.caps.high_pins ? chip.high_direction << 8 : 0));
  b.settle();
}

void set_pin(Chip &chip, int pin, bool level) {
  std::uint8_t &v = pin < 8 ? chip.low_value : chip.high_value;
  const auto m = static_cast<std::uint8_t>(1u << (pin % 8));
  const std::uint8_t was = v;
  v = static_cast<std::uint8_t>(level ? (v | m) : (v & ~m));
  if (v != was) apply_outputs(chip);
}

Tick half_period(const Chip &chip) {
  const bool slow = chip.divide_by_5 || !chip.caps.h_series;
  return (slow ? 5 : 1) * (static_cast<Tick>(chip.divisor) + 1);
}

void flush(Chip &chip, line::Line &line) {
  if (chip.unflushed.empty()) return;
  line::arrive_at(line, chip.unflushed.data(), chip.unflushed.size(),
                  real_time_of(chip, chip.board.now));
  chip.unflushed.clear();
}

void answer(Chip &chip, line::Line &line, std::uint8_t byte) {
  if (chip.unflushed.empty()) chip.unflushed_since = chip.board.now;
  chip.unflushed.push_back(byte);
  if (chip.unflushed.size() >= chip.caps.packet) flush(chip, line);
}

// Waits until `pin` shows `level`; when nothing on the board will ever make
// it, the engine stalls.
void wait_for(Chip &chip, int pin, bool level) {
  Board &b = chip.board;
  while (((b.levels >> pin) & 1) != (level ? 1 : 0)) {
    const Tick next = b.next_change();
    if (next == kNever) {
      chip.stalled = true;
      note(chip, pin == bus::kD7 ? "clock stalled: D7 does not follow"
                                 : "engine stalled: " + bus::name_of(pin) + " never " +
                                       (level ? "high" : "low"));
      return;
    }
    b.run_until(next);
  }
}

void clock_edge(Chip &chip) {
  chip.board.check_fights();
  chip.low_value ^= 1;
  apply_outputs(chip);
  if (chip.adaptive) wait_for(chip, bus::kD7, chip.low_value & 1);
}

bool data_in(const Chip &chip) {
  return chip.loopback ? (chip.low_value >> 1) & 1 : (chip.board.levels >> bus::kMiso) & 1;
}

struct Clocking {
  bool out_falling, in_falling, lsb, out, in, tms;
};

Clocking clocking_of(std::uint8_t op) {
  return {(op & 0x01) != 0, (op & 0x04) != 0, (op & 0x08) != 0,
          (op & 0x10) != 0, (op & 0x20) != 0, (op & 0x40) != 0};
}

bool is_clocking(std::uint8_t op) {
  if (op & 0x80) return false;
  const Clocking k = clocking_of(op);
  if (k.tms) return (op & 0x02) && k.lsb && !k.out;  // TMS takes bits, LSB first
  return k.out || k.in;
}

// Clocks `n` bits (1-8) of `value` out and in. Data out changes just after
// the edge its opcode names; data in is what the wire showed just before
// the edge that samples it.
void clock_bits(Chip &chip, const Clocking &k, std::uint8_t value, int n) {
  Board &b = chip.board;
  const bool first_edge_falling = chip.low_value & 1;  // it leaves the idle level
  const bool out_first = k.out_falling == first_edge_falling;
  const bool in_first = k.in_falling == first_edge_falling;
  const bool drives = k.out || k.tms;
  const int out_pin = k.tms ? 3 : bus::kMosi;
  const Tick h = half_period(chip);
  for (int i = 0; i < n && !chip.stalled; ++i) {
    const bool level = (value >> (k.lsb ? i : 7 - i)) & 1;
    if (drives && !out_first) set_pin(chip, out_pin, level);
    b.run_until(b.now + h);
    bool got = false;
    if (in_first) got = data_in(chip);
    clock_edge(chip);
    if (drives && out_first) set_pin(chip, out_pin, level);
    b.run_until(b.now + h);
    if (!in_first) got = data_in(chip);
    clock_edge(chip);
    if (chip.three_phase) b.run_until(b.now + h);
    if (k.in) {
      chip.shift = k.lsb ? static_cast<std::uint8_t>((chip.shift >> 1) | (got ? 0x80 : 0))
                         : static_cast<std::uint8_t>((chip.shift << 1) | (got ? 1 : 0));
    }
  }
}

// The length of a command other than a clocking one, or 0 when the chip
// does not know it (it answers 0xFA and the opcode, and goes on with the
// next byte).
std::size_t fixed_length(const Chip &chip, std::uint8_t op) {
  switch (op) {
    case 0x80: case 0x82: case 0x86: return 3;
    case 0x81: case 0x83: case 0x84: case 0x85: case 0x87: case 0x88: case 0x89:
      return 1;
    case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x96: case 0x97:
      return chip.caps.h_series ? 1 : 0;
    case 0x8E: return chip.caps.h_series ? 2 : 0;
    case 0x8F: return chip.caps.h_series ? 3 : 0;
    case 0x9E: return chip.caps.drive_zero ? 3 : 0;
    default: return 0;
  }
}

// The length of the command at `p` (`avail` bytes there), or 0 while its
// length is not known yet.
std::size_t length_of(const Chip &chip, const std::uint8_t *p, std::size_t avail) {
  const std::uint8_t op = p[0];
  if (is_clocking(op)) {
    const Clocking k = clocking_of(op);
    if (op & 0x02) return (k.out || k.tms) ? 3 : 2;
    if (avail < 3) return 0;
    const std::size_t n = (p[1] | (p[2] << 8)) + 1u;
    return 3 + (k.out ? n : 0);
  }
  const std::size_t n = fixed_length(chip, op);
  return n == 0 ? 1 : n;
}

void execute(Chip &chip, line::Line &line, const std::uint8_t *p, std::size_t size) {
  Board &b = chip.board;
  const std::uint8_t op = p[0];
  if (!is_clocking(op) && fixed_length(chip, op) == 0) {
    ++chip.bad_commands;
    answer(chip, line, 0xFA);
    answer(chip, line, op);
    return;
  }
  if (is_clocking(op)) {
    const Clocking k = clocking_of(op);
    if (op & 0x02) {
      const int n = (p[1] & 7) + 1;
      std::uint8_t value = size > 2 ? p[2] : 0;
      if (k.tms) set_pin(chip, bus::kMosi, (value & 0x80) != 0);  // held while TMS moves
      clock_bits(chip, k, value, n);
      if (k.in) answer(chip, line, chip.shift);
      return;
    }
    const std::size_t n = (p[1] | (p[2] << 8)) + 1u;
    for (std::size_t i = 0; i < n && !chip.stalled; ++i) {
      clock_bits(chip, k, k.out ? p[3 + i] : 0, 8);
      if (k.in) answer(chip, line, chip.shift);
    }
    return;
  }
  switch (op) {
    case 0x80:
    case 0x82:
      (op == 0x80 ? chip.low_value : chip.high_value) = p[1];
      (op == 0x80 ? chip.low_direction : chip.high_direction) = p[2];
      apply_outputs(chip);
      b.run_until(b.now + kCommandTicks);
      return;
    case 0x81:
      answer(chip, line, static_cast<std::uint8_t>(b.levels & 0xFF));
      b.run_until(b.now + kCommandTicks);
      return;
    case 0x83:
      answer(chip, line, chip.caps.high_pins ? static_cast<std::uint8_t>(b.levels >> 8) : 0xFF);
      b.run_until(b.now + kCommandTicks);
      return;
    case 0x84: chip.loopback = true; return;
    case 0x85: chip.loopback = false; return;
    case 0x86: chip.divisor = static_cast<std::uint16_t>(p[1] | (p[2] << 8)); return;
    case 0x87: flush(chip, line); return;
    case 0x88: wait_for(chip, 5, true); return;
    case 0x89: wait_for(chip, 5, false); return;
    case 0x8A: chip.divide_by_5 = false; return;
    case 0x8B: chip.divide_by_5 = true; return;
    case 0x8C: chip.three_phase = true; return;
    case 0x8D: chip.three_phase = false; return;
    case 0x8E:
    case 0x8F: {
      const std::size_t n = op == 0x8E ? (p[1] & 7) + 1u : ((p[1] | (p[2] << 8)) + 1u) * 8;
      const Tick h = half_period(chip);
      for (std::size_t i = 0; i < n && !chip.stalled; ++i) {
        b.run_until(b.now + h);
        clock_edge(chip);
        b.run_until(b.now + h);
        clock_edge(chip);
      }
      return;
    }
    case 0x96: chip.adaptive = true; return;
    case 0x97: chip.adaptive = false; return;
    case 0x9E:
      b.drive_zero = static_cast<std::uint16_t>(p[1] | (p[2] << 8));
      b.settle();
      return;
    default:
      return;
  }
}

// The bytes of one FT_Write as the chip takes them: into its buffer while
// there is room, until the write's timeout (in wire ticks) has passed.
struct Feed {
  const std::uint8_t *bytes;
  DWORD count;
  Tick deadline;
  DWORD taken = 0;
  Tick last_taken = 0;

  // Tops the buffer up; false when nothing more came.
  bool fill(Chip &chip) {
    if (taken == count || chip.board.now > deadline) return false;
    const std::size_t room =
        chip.caps.buffer > chip.held.size() ? chip.caps.buffer - chip.held.size() : 0;
    const auto n = static_cast<DWORD>(std::min<std::size_t>(room, count - taken));
    if (n == 0) return false;
    chip.held.insert(chip.held.end(), bytes + taken, bytes + taken + n);
    taken += n;
    last_taken = chip.board.now;
    return true;
  }
};

// Executes what the buffer holds, topping it up from `feed` as the engine
// takes bytes out. A byte-clocking command with data streams: it starts once
// its length is known and clocks each data byte as it comes, so a command
// longer than the buffer goes through it, and one cut short by a write's
// timeout waits for the rest in the next write, as the chip does.
void run(Chip &chip, line::Line &line, Feed &feed) {
  std::vector<std::uint8_t> &held = chip.held;
  std::size_t at = 0;
  const auto more = [&] {
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(at));
    at = 0;
    return feed.fill(chip);
  };
  while (!chip.stalled) {
    if (chip.stream_left > 0) {
      if (at == held.size() && !more()) break;
      const Clocking k = clocking_of(chip.stream_op);
      const std::size_t n = std::min(chip.stream_left, held.size() - at);
      for (std::size_t i = 0; i < n && !chip.stalled; ++i) {
        clock_bits(chip, k, held[at + i], 8);
        if (k.in) answer(chip, line, chip.shift);
      }
      at += n;
      chip.stream_left -= n;
      continue;
    }
    const std::size_t avail = held.size() - at;
    const std::size_t need = avail == 0 ? 0 : length_of(chip, held.data() + at, avail);
    const std::uint8_t op = avail == 0 ? 0 : held[at];
    if (avail >= 3 && is_clocking(op) && !(op & 0x02) && (op & 0x10)) {
      chip.stream_op = op;
      chip.stream_left = (held[at + 1] | (held[at + 2] << 8)) + 1u;
      at += 3;
      continue;
    }
    if (need == 0 || avail < need) {
      if (!more()) break;
      continue;
    }
    execute(chip, line, held.data() + at, need);
    at += need;
  }
  if (chip.stalled) {
    held.clear();
    chip.stream_left = 0;
  } else {
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

bool holds_unfinished(const Chip &chip) { return !chip.held.empty() || chip.stream_left > 0; }

std::string unfinished(const Chip &chip) {
  return "command " + hex2(chip.stream_left > 0 ? chip.stream_op : chip.held.front()) +
         " unfinished";
}

// Answers queued, on their way or still in the chip.
std::size_t answers_left(Chip &chip, line::Line &line) {
  return line::queued(line) + line::pending(line) + chip.unflushed.size();
}

void check_left_behind(Chip &chip, line::Line &line, std::string &reason, bool future_too) {
  std::size_t left = 0;
  if (chip.engine) {
    left = line::queued(line);
    if (future_too) left += line::pending(line);
    if (future_too || chip.unflushed_since <= real_tick(chip)) left += chip.unflushed.size();
  }
  if (left > 0 && reason.empty()) {
    reason = "answer never read: " + std::to_string(left) + " bytes";
  }
  if (chip.engine && holds_unfinished(chip) && reason.empty()) reason = unfinished(chip);
}

// The engine as the chip enters MPSSE mode or leaves it: settings at their
// power-up values, every pin an input.
void reset_engine(Chip &chip) {
  chip.divisor = 0;
  chip.divide_by_5 = true;
  chip.three_phase = false;
  chip.adaptive = false;
  chip.loopback = false;
  chip.low_value = chip.low_direction = chip.high_value = chip.high_direction = 0;
  chip.board.drive_zero = 0;
  chip.shift = 0;
  chip.held.clear();
  chip.stream_left = 0;
  chip.stalled = false;
  chip.unflushed.clear();
  apply_outputs(chip);
}

}  // namespace

Caps caps_of(const Device &device) {
  Caps c;
  const char channel = device.description.empty() ? ' ' : device.description.back();
  switch (device.type) {
    case d2xx::FT_DEVICE_232H:
      c.engine = c.h_series = c.drive_zero = c.high_pins = true;
      break;
    case d2xx::FT_DEVICE_2232H:
      c.engine = channel == 'A' || channel == 'B';
      c.h_series = c.high_pins = true;
      c.buffer = 4096;
      break;
    case d2xx::FT_DEVICE_4232H:
      c.engine = channel == 'A' || channel == 'B';
      c.h_series = true;
      c.buffer = 2048;
      break;
    case d2xx::FT_DEVICE_2232C:
      c.engine = channel == 'A';
      c.high_pins = true;
      c.packet = 62;  // full speed
      c.buffer = 384;
      break;
    default:
      break;
  }
  return c;
}

Board::Board() {
  rewire();
}

void Board::rewire() {
  for (int p = 0; p < 16; ++p) net[p] = bit(p);
  for (const auto &d : devices) {
    for (const std::uint16_t wired : d->nets()) {
      for (int p = 0; p < 16; ++p) {
        if (wired & bit(p)) net[p] |= wired;
      }
    }
  }
  // Nets that share a pin are one net.
  for (int round = 0; round < 16; ++round) {
    for (int p = 0; p < 16; ++p) {
      for (int q = 0; q < 16; ++q) {
        if (net[p] & bit(q)) net[p] |= net[q];
      }
    }
  }
  joined.clear();
  for (int p = 0; p < 16; ++p) {
    if (net[p] != bit(p) && std::find(joined.begin(), joined.end(), net[p]) == joined.end()) {
      joined.push_back(net[p]);
    }
  }
  settle();
}

// The pins of every net that has one of `pins`.
std::uint16_t Board::spread(std::uint16_t pins) const {
  for (const std::uint16_t n : joined) {
    if (pins & n) pins |= n;
  }
  return pins;
}

void Board::settle() {
  for (int round = 0; round < 32; ++round) {
    std::uint16_t low = outside_low, high = outside_high;
    for (const auto &d : devices) {
      const bus::Drive x = d->drive();
      low |= x.low;
      high |= x.high;
    }
    // A net is low when the engine drives it low, else high when the engine
    // drives it high (its drivers win against a device's), else pulled up
    // unless something pulls it low.
    const std::uint16_t engine_high = spread(out_direction & out_value & ~drive_zero);
    const std::uint16_t engine_low = spread(out_direction & ~out_value);
    low = spread(low);
    high = spread(high);
    const auto next = static_cast<std::uint16_t>(~engine_low & (engine_high | ~low));
    fighting = static_cast<std::uint16_t>((engine_low & (engine_high | high)) |
                                          (engine_high & ~engine_low & low));
    counted &= fighting;  // a fight that ended may be counted again
    if (next == levels) return;
    const std::uint16_t before = levels;
    levels = next;
    vcd.change(now, next);
    for (const auto &d : devices) d->sense(before, next, now);
  }
}

void Board::check_fights() {
  const std::uint16_t fresh = fighting & ~counted;
  counted |= fresh;
  for (int p = 0; p < 16; ++p) {
    if (!(fresh & bit(p))) continue;
    ++contentions;
    if (contention.empty()) contention = "contention on " + bus::name_of(p);
  }
}

Tick Board::next_change() const {
  Tick next = kNever;
  for (const auto &d : devices) next = std::min(next, d->next_change());
  return next;
}

void Board::run_until(Tick t) {
  for (;;) {
    const Tick next = next_change();
    if (next > t) break;
    now = std::max(now, next);
    for (const auto &d : devices) {
      if (d->next_change() <= now) d->reach(now);
    }
    settle();
  }
  now = std::max(now, t);
}

Chip &chip_of(line::Line &line, const Device &device) {
  if (!line.mpsse) {
    line.mpsse = std::make_shared<Chip>();
    line.mpsse->caps = caps_of(device);
    line.mpsse->epoch = Clock::now();
  }
  return *line.mpsse;
}

FT_STATUS set_bit_mode(Chip &chip, line::Line &line, UCHAR mask, UCHAR mode,
                       std::string &reason) {
  (void)mask;
  if (mode != d2xx::FT_BITMODE_RESET && mode != d2xx::FT_BITMODE_MPSSE) return kNotSupported;
  // The engine stops: answers the wire has not made by now never come.
  check_left_behind(chip, line, reason, false);
  if (chip.engine) line::drop_pending(line);
  // Commands the wire had run ahead of real time have run (the devices saw
  // them); from here on wire time goes on from now, as the stopped engine's
  // would.
  const Tick real = real_tick(chip);
  if (chip.board.now > real) {
    chip.epoch -= std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<Tick, std::ratio<1, bus::kTicksPerSecond>>(chip.board.now - real));
  }
  chip.board.run_until(std::max(chip.board.now, real_tick(chip)));
  chip.mode = mode;
  chip.engine = mode == d2xx::FT_BITMODE_MPSSE && chip.caps.engine;
  reset_engine(chip);
  return FT_OK;
}

bool executes_writes(const Chip &chip) { return chip.engine; }

DWORD write(Chip &chip, line::Line &line, const std::uint8_t *bytes, DWORD count,
            std::string &reason) {
  ++chip.writes;
  chip.written_since_read = true;
  if (chip.stalled) {  // executes nothing until the bit mode is reset
    chip.bytes_out += count;
    return count;
  }
  chip.note.clear();
  chip.board.contention.clear();
  const Tick start = real_tick(chip);
  chip.board.run_until(std::max(chip.board.now, start));
  const Tick deadline =
      line.write_ms == 0 ? kNever
                         : start + static_cast<Tick>(line.write_ms) * (bus::kTicksPerSecond / 1000);
  Feed feed{bytes, count, deadline};
  run(chip, line, feed);
  chip.board.check_fights();
  chip.board.vcd.flush();
  if (!chip.board.contention.empty()) reason = chip.board.contention;
  else if (!chip.note.empty()) reason = chip.note;
  if (chip.stalled) feed.taken = count;  // what a stalled engine's buffer swallows
  chip.bytes_out += feed.taken;
  // The call returns once the chip has taken the last byte, or at its
  // timeout with fewer.
  const bool cut = feed.taken < count && deadline != kNever;
  std::this_thread::sleep_until(real_time_of(chip, cut ? deadline : feed.last_taken));
  return feed.taken;
}

namespace {

// The latency timer sends what waits in the chip once it runs out.
void send_at_latency(Chip &chip, line::Line &line) {
  const Tick latency = static_cast<Tick>(state().latency) * (bus::kTicksPerSecond / 1000);
  line::arrive_at(line, chip.unflushed.data(), chip.unflushed.size(),
                  real_time_of(chip, chip.unflushed_since + latency));
  chip.unflushed.clear();
}

}  // namespace

void before_look(Chip &chip, line::Line &line) {
  if (chip.unflushed.empty()) return;
  // Until the timer runs out, a later 0x87 may still send them sooner.
  const Tick latency = static_cast<Tick>(state().latency) * (bus::kTicksPerSecond / 1000);
  if (real_tick(chip) >= chip.unflushed_since + latency) send_at_latency(chip, line);
}

void before_read(Chip &chip, line::Line &line, DWORD count, std::string &reason) {
  if (!chip.engine) return;
  ++chip.reads;
  if (count > 0 && chip.written_since_read) {
    ++chip.round_trips;
    chip.written_since_read = false;
  }
  if (holds_unfinished(chip) && answers_left(chip, line) < count) reason = unfinished(chip);
  // Nothing can write a 0x87 while the read waits: the timer will send them.
  if (!chip.unflushed.empty()) send_at_latency(chip, line);
}

void after_read(Chip &chip, DWORD got) {
  if (chip.engine) chip.bytes_in += got;
}

void purge(Chip &chip, ULONG mask) {
  if (mask & d2xx::FT_PURGE_RX) chip.unflushed.clear();
  if (mask & d2xx::FT_PURGE_TX) chip.held.clear();  // a command streaming goes on
}

void closing(Chip &chip, line::Line &line, std::string &reason) {
  check_left_behind(chip, line, reason, true);
}

std::uint8_t pins(Chip &chip) {
  chip.board.run_until(std::max(chip.board.now, real_tick(chip)));
  return static_cast<std::uint8_t>(chip.board.levels & 0xFF);
}

}  // namespace sim::mpsse
