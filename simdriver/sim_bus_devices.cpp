/*
 * Models devices wired to the simulated MPSSE pins: a SPI flash, an I2C EEPROM, an I2C register
 * bank, and an I2C target stuck holding SDA low. parse_options turns option text into Options, and
 * make reads them through Reader, which records each name read so ok() can reject unknown ones and
 * keeps only the first error; make returns null with error set on any failure. Devices answer
 * Device's virtual calls: sense gets the pin levels before and after each change with its time,
 * drive reports the pins pulled low or high, and memory, where overridden, exposes contents. The
 * I2C kinds share I2cTarget's bit-level state machine and supply byte behaviour through
 * on_address, on_write, on_read, on_start and on_stop.
 */
#include "sim_bus_devices.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

namespace sim::bus {

// Maps "D0".."D7" to 0..7 and "C0".."C7" to 8..15, in either letter case: "c3" gives 11. Any other
// length, letter or digit, such as "D8" or "E1", gives -1.
int pin_of(const std::string &name) {
  if (name.size() != 2 || name[1] < '0' || name[1] > '7') return -1;
  const char bank = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  if (bank != 'D' && bank != 'C') return -1;
  return (bank == 'C' ? 8 : 0) + (name[1] - '0');
}

// The inverse for 0..15: 11 gives "C3", 5 gives "D5".
std::string name_of(int pin) {
  return std::string(1, pin < 8 ? 'D' : 'C') + std::to_string(pin % 8);
}

// Splits on ';' into Name=value pairs; a repeated name keeps its last value. A value may be empty
// but a name may not: "A=1;B=" gives A="1" and B="", while "=1", or the empty item in "A=1;;B=2",
// fails. Null or empty text gives no options, and one trailing ';' is accepted.
bool parse_options(const char *text, Options &out, std::string &error) {
  out.clear();
  const std::string all = text != nullptr ? text : "";
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(start, end - start);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "an option is Name=value: " + item;
      return false;
    }
    out[item.substr(0, eq)] = item.substr(eq + 1);
    start = end + 1;
  }
  return true;
}

namespace {

// Reads the options a kind knows; any other is an error.
class Reader {
 public:
  // Holds references to options and error, so both must outlive the Reader; failures are written
  // straight into the caller's error.
  Reader(const Options &options, std::string &error) : options_(options), error_(error) {}

  // Marks the name as read even when it is absent, so ok() will not call it unknown. "1,2.5" gives
  // {1, 2.5}; an empty item, text strtod leaves partly unread, or NaN fails and returns fallback.
  // Empty text returns an empty list, not the fallback.
  std::vector<double> numbers(const std::string &name, std::vector<double> fallback) {
    used_.insert(name);
    const auto it = options_.find(name);
    if (it == options_.end()) return fallback;
    std::vector<double> values;
    const std::string &text = it->second;
    std::size_t start = 0;
    // After a trailing comma start equals text.size(), so the loop runs once more and the empty
    // item fails: "1," is refused.
    while (start <= text.size() && !text.empty()) {
      std::size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      const std::string item = text.substr(start, end - start);
      char *rest = nullptr;
      const double v = std::strtod(item.c_str(), &rest);
      if (item.empty() || *rest != '\0' || std::isnan(v)) {
        fail(name + " must be numbers");
        return fallback;
      }
      values.push_back(v);
      start = end + 1;
    }
    return values;
  }

  // Needs exactly one value within [low, high]; an empty list, two values or an out-of-range value
  // fails and yields fallback. The negated test refuses NaN as well.
  double number(const std::string &name, double fallback, double low, double high) {
    const std::vector<double> v = numbers(name, {fallback});
    if (v.size() != 1 || !(v[0] >= low && v[0] <= high)) {
      fail(name + " must be one number from " + shown(low) + " to " + shown(high));
      return fallback;
    }
    return v[0];
  }

  // Each value must be a whole number 0..255 and the count must lie within min_count..max_count. A
  // list that did not parse comes back empty from numbers, so the count check also fails, but the
  // first message, about numbers, is the one kept.
  std::vector<std::uint8_t> bytes(const std::string &name, std::vector<std::uint8_t> fallback,
                                  std::size_t min_count, std::size_t max_count) {
    const auto it = options_.find(name);
    used_.insert(name);
    if (it == options_.end()) return fallback;
    std::vector<std::uint8_t> out;
    for (const double v : numbers(name, {})) {
      if (!(v >= 0 && v <= 255 && v == std::floor(v))) {
        fail(name + " must be bytes (0-255)");
        return fallback;
      }
      out.push_back(static_cast<std::uint8_t>(v));
    }
    if (out.size() < min_count || out.size() > max_count) {
      fail(name + " must have " + shown(static_cast<double>(min_count)) + " to " +
           shown(static_cast<double>(max_count)) + " bytes");
      return fallback;
    }
    return out;
  }

  // A bad name records a failure and still returns 3, so callers always get a usable pin number.
  int pin(const std::string &name, const std::string &fallback) {
    used_.insert(name);
    const auto it = options_.find(name);
    const int p = pin_of(it == options_.end() ? fallback : it->second);
    if (p < 0) fail(name + " must be a pin name such as D3 or C0");
    return p < 0 ? 3 : p;
  }

  // Seconds as ticks.
  Tick ticks(const std::string &name, double fallback_s) {
    // Seconds limited to 0..1000, scaled by kTicksPerSecond and rounded to the nearest tick.
    return static_cast<Tick>(std::llround(number(name, fallback_s, 0, 1000) * kTicksPerSecond));
  }

  // Must run after every read, since only names read by then count as known. The result also
  // reflects errors written to error outside the Reader.
  bool ok() {
    for (const auto &[name, value] : options_) {
      if (used_.count(name) == 0) fail("unknown option " + name);
    }
    return error_.empty();
  }

 private:
  // %g keeps bounds short: 1 << 28 shows as 2.68435e+08.
  static std::string shown(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  // Only the first failure is kept, so the order of reads decides which message the caller sees.
  void fail(const std::string &message) {
    if (error_.empty()) error_ = message;
  }

  const Options &options_;
  std::string &error_;
  std::set<std::string> used_;
};

// SPI NOR flash. Samples MOSI on one clock edge and drives MISO after the
// other (modes 0 and 3: samples on the rising edge); commands run when chip
// select goes inactive, as the chips do.
class SpiFlash : public Device {
 public:
  // Memory starts as all 0xFF. Modes 0 and 3 sample on rising edges, 1 and 2 on falling ones. The
  // address masks below require size to be a power of two, which make enforces.
  SpiFlash(int cs, int mode, std::size_t size, std::vector<std::uint8_t> id,
           Tick program_time, Tick erase_time)
      : cs_(cs), sample_rising_(mode == 0 || mode == 3), memory_(size, 0xFF),
        id_(std::move(id)), program_time_(program_time), erase_time_(erase_time) {}

  const char *kind() const override { return "spiflash"; }
  std::vector<std::uint8_t> *memory() override { return &memory_; }
  bool busy(Tick t) const override { return t < busy_until_; }

  // MISO is driven only while selected and while miso_ holds a bit; -1 leaves the pin undriven.
  Drive drive() const override {
    Drive d;
    if (selected_ && miso_ == 0) d.low = bit(kMiso);
    if (selected_ && miso_ == 1) d.high = bit(kMiso);
    return d;
  }

  // Chip select is active low, and is handled before the clock, so a command runs on the change
  // that raises chip select, and clock edges while deselected are ignored. MOSI is read at its
  // level before the change.
  void sense(std::uint16_t before, std::uint16_t after, Tick t) override {
    const bool was = (before & bit(cs_)) == 0;
    const bool is = (after & bit(cs_)) == 0;
    if (!was && is) select(t);
    if (was && !is) deselect(t);
    if (!is) return;
    const bool rising = !(before & bit(kSck)) && (after & bit(kSck));
    const bool falling = (before & bit(kSck)) && !(after & bit(kSck));
    if (sample_rising_ ? rising : falling) sample((before & bit(kMosi)) != 0, t);
    if (sample_rising_ ? falling : rising) drive_next(t);
  }

 private:
  // Starts a fresh transfer: bit count, command, address and page marks are cleared. Byte 0 has no
  // response, so MISO starts released.
  void select(Tick t) {
    selected_ = true;
    bits_ = 0;
    command_ = 0;
    address_ = 0;
    ignoring_ = false;
    std::fill(page_set_.begin(), page_set_.end(), false);
    drive_next(t);
  }

  // Acts only on whole bytes of a transfer that is not being ignored. 0x06 alone sets write enable
  // and 0x04 alone clears it. 0x02 with three address bytes and at least one data byte ANDs the
  // marked page bytes into memory, so it can only clear bits. 0x20 with exactly three address
  // bytes fills the aligned 4096-byte block with 0xFF. Both need write enable, clear it, and start
  // the busy time.
  void deselect(Tick t) {
    selected_ = false;
    miso_ = -1;
    if (ignoring_ || bits_ % 8 != 0 || bits_ == 0) return;
    const std::uint64_t n = bits_ / 8;
    const std::size_t mask = memory_.size() - 1;
    if (command_ == 0x06 && n == 1) write_enabled_ = true;
    if (command_ == 0x04 && n == 1) write_enabled_ = false;
    if (command_ == 0x02 && n >= 5 && write_enabled_) {
      // The address is masked to the memory size and rounded down to 256: address 0x1234 gives
      // base 0x1200.
      const std::size_t base = address_ & mask & ~std::size_t{0xFF};
      for (std::size_t i = 0; i < 256; ++i) {
        if (page_set_[i]) memory_[(base + i) & mask] &= page_[i];
      }
      busy_until_ = t + program_time_;
      write_enabled_ = false;
    }
    if (command_ == 0x20 && n == 4 && write_enabled_) {
      const std::size_t base = address_ & mask & ~std::size_t{0xFFF};
      // With less than 4096 bytes of memory the base is 0 and min limits the fill: Size 256 erases
      // all 256 bytes.
      std::fill_n(memory_.begin() + static_cast<std::ptrdiff_t>(base),
                  std::min<std::size_t>(4096, memory_.size() - base), 0xFF);
      busy_until_ = t + erase_time_;
      write_enabled_ = false;
    }
  }

  // Shifts MOSI in MSB first; byte 0 is the command, bytes 1 to 3 the address, and later bytes
  // page data for 0x02.
  void sample(bool level, Tick t) {
    shift_ = static_cast<std::uint8_t>((shift_ << 1) | (level ? 1 : 0));
    ++bits_;
    if (bits_ % 8 != 0) return;
    const std::uint64_t k = bits_ / 8 - 1;
    if (k == 0) {
      command_ = shift_;
      // A busy chip answers only the status command.
      ignoring_ = busy(t) && command_ != 0x05;
    } else if (!ignoring_ && k <= 3) {
      address_ = (address_ << 8) | shift_;
    } else if (!ignoring_ && command_ == 0x02) {
      // Data index k - 4 is added to the address's low byte modulo 256: at address 0x1F0, twenty
      // data bytes fill slots 0xF0..0xFF and then 0x00..0x03. A slot written twice keeps the later
      // byte.
      const std::size_t at = (address_ + (k - 4)) & 0xFF;  // wraps within the page
      page_[at] = shift_;
      page_set_[at] = true;
    }
  }

  // The byte the chip sends as byte k of the transfer, or -1: MISO let go.
  int response(std::uint64_t k, Tick t) const {
    if (ignoring_ || k == 0) return -1;
    const std::size_t mask = memory_.size() - 1;
    // The status byte has bit 0 for busy and bit 1 for write enable. Data starts at byte 4 for
    // 0x03 and one byte later for 0x0B, and wraps through memory by mask.
    switch (command_) {
      case 0x9F: return k - 1 < id_.size() ? id_[k - 1] : -1;
      case 0x05: return (busy(t) ? 1 : 0) | (write_enabled_ ? 2 : 0);
      case 0x03: return k >= 4 ? memory_[(address_ + (k - 4)) & mask] : -1;
      case 0x0B: return k >= 5 ? memory_[(address_ + (k - 5)) & mask] : -1;
      default: return -1;
    }
  }

  // Presents the next bit of the current response byte, MSB first: with bits_ at 8, byte 1's bit 7
  // goes out. This runs on the edge opposite the sampling one, so the bit is in place before the
  // next sample.
  void drive_next(Tick t) {
    const int r = response(bits_ / 8, t);
    miso_ = r < 0 ? -1 : (r >> (7 - bits_ % 8)) & 1;
  }

  int cs_;
  bool sample_rising_;
  std::vector<std::uint8_t> memory_;
  std::vector<std::uint8_t> id_;
  Tick program_time_, erase_time_;
  bool selected_ = false;
  bool ignoring_ = false;
  bool write_enabled_ = false;
  Tick busy_until_ = 0;
  std::uint64_t bits_ = 0;
  std::uint8_t shift_ = 0;
  std::uint8_t command_ = 0;
  // Takes bytes 1 to 3 of every transfer, whatever the command.
  std::size_t address_ = 0;
  std::vector<std::uint8_t> page_ = std::vector<std::uint8_t>(256);
  // Marks which of the 256 page slots this transfer wrote, so program leaves unwritten slots
  // alone.
  std::vector<bool> page_set_ = std::vector<bool>(256);
  int miso_ = -1;
};

// An I2C target on SCL D0 and SDA D1 (wired to D2): samples SDA on SCL's
// rising edge, sees START and STOP while SCL is high, and changes SDA only
// after SCL falls. Open drain: it only ever pulls lines low.
class I2cTarget : public Device {
 public:
  I2cTarget(int address, bool clock_on_d7, Tick stretch)
      : address_(address), clock_on_d7_(clock_on_d7), stretch_(stretch) {}

  int address() const override { return address_; }
  // Only pulls lines low: SDA while sending a 0 bit or acknowledging, and SCL while a stretch is
  // pending.
  Drive drive() const override {
    Drive d;
    if (sda_low_) d.low |= bit(kMosi);
    if (scl_held_until_ != kNever) d.low |= bit(kSck);
    return d;
  }
  // Each mask names pins joined on one wire: MOSI with MISO always, and SCK with D7 when ClockOnD7
  // is set.
  std::vector<std::uint16_t> nets() const override {
    std::vector<std::uint16_t> n{static_cast<std::uint16_t>(bit(kMosi) | bit(kMiso))};
    if (clock_on_d7_) n.push_back(static_cast<std::uint16_t>(bit(kSck) | bit(kD7)));
    return n;
  }
  // While a stretch is pending, this reports its end; reach then releases SCL once time gets there
  // and sets it back to kNever.
  Tick next_change() const override { return scl_held_until_; }
  void reach(Tick t) override {
    if (t >= scl_held_until_) scl_held_until_ = kNever;
  }
  bool busy(Tick t) const override { return scl_held_until_ != kNever && t < scl_held_until_; }

  // SDA changing while SCL stays high is a START when falling and a STOP when rising, and either
  // one releases SDA. A START restarts address collection from any state. If SCL and SDA change in
  // the same step, the change counts as a clock edge.
  void sense(std::uint16_t before, std::uint16_t after, Tick t) override {
    const bool scl0 = before & bit(kSck), scl1 = after & bit(kSck);
    const bool sda0 = before & bit(kMosi), sda1 = after & bit(kMosi);
    if (scl0 && scl1 && sda0 != sda1) {
      sda_low_ = false;
      if (!sda1) {
        on_start(t);
        state_ = State::Address;
        bits_ = 0;
      } else {
        on_stop(t);
        state_ = State::Idle;
      }
      return;
    }
    if (!scl0 && scl1) rising(sda1);
    if (scl0 && !scl1) falling(t);
  }

 protected:
  virtual bool on_address(bool read, Tick t) = 0;  // acknowledged?
  virtual bool on_write(std::uint8_t byte, Tick t) = 0;
  virtual std::uint8_t on_read() = 0;
  virtual void on_start(Tick) {}  // START and repeated START
  virtual void on_stop(Tick) {}

 private:
  // Ignore is left only by a START or STOP, seen in sense.
  enum class State { Idle, Address, AckAddress, Write, AckWrite, Read, AckRead, Ignore };

  // Bits are taken only while collecting an address or write byte; in the master's acknowledge
  // slot, SDA low means acknowledged.
  void rising(bool sda) {
    if (state_ == State::Address || state_ == State::Write) {
      shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda ? 1 : 0));
      ++bits_;
    } else if (state_ == State::AckRead) {
      master_acked_ = !sda;
    }
  }

  // The MSB goes on SDA at once, and bits_ counts bits already presented, so the next falling edge
  // presents bit 6.
  void put(std::uint8_t byte) {
    out_ = byte;
    sda_low_ = !(out_ & 0x80);
    bits_ = 1;
    state_ = State::Read;
  }

  // Having taken or given the eighth bit of a byte, the device holds the
  // clock low a while before the acknowledge: the master's next clocking
  // command (the acknowledge bit) is what adaptive clocking makes wait.
  void stretch(Tick t) {
    if (stretch_ > 0) scl_held_until_ = t + stretch_;
  }

  // Runs on each SCL fall, after the master has clocked the bit just taken or given.
  void falling(Tick t) {
    switch (state_) {
      case State::Address:
        // The eighth rising edge made bits_ 8, and the fall after it decides: byte 0xA1 is address
        // 0x50 with read set. A match that on_address accepts is acknowledged; anything else is
        // ignored until the next START or STOP.
        if (bits_ < 8) return;
        reading_ = shift_ & 1;
        if ((shift_ >> 1) == address_ && on_address(reading_, t)) {
          stretch(t);
          sda_low_ = true;
          state_ = State::AckAddress;
        } else {
          state_ = State::Ignore;
        }
        return;
      // The acknowledge clock has ended, so SDA is released; a read then presents its first byte,
      // a write waits for eight more bits.
      case State::AckAddress:
        sda_low_ = false;
        if (reading_) {
          put(on_read());
        } else {
          state_ = State::Write;
          bits_ = 0;
        }
        return;
      // Every full byte stretches the clock, acknowledged or not; a refused byte sends the target
      // to Ignore.
      case State::Write:
        if (bits_ < 8) return;
        stretch(t);
        if (on_write(shift_, t)) {
          sda_low_ = true;
          state_ = State::AckWrite;
        } else {
          state_ = State::Ignore;
        }
        return;
      case State::AckWrite:
        sda_low_ = false;
        state_ = State::Write;
        bits_ = 0;
        return;
      // Once bit 8 has been clocked, SDA is released for the master's acknowledge and the clock is
      // stretched.
      case State::Read:
        if (bits_ < 8) {
          sda_low_ = !((out_ << bits_) & 0x80);
          ++bits_;
        } else {
          sda_low_ = false;
          stretch(t);
          state_ = State::AckRead;
          master_acked_ = false;
        }
        return;
      // An acknowledge fetches the next byte; no acknowledge ends the read until a START or STOP.
      case State::AckRead:
        if (master_acked_) {
          put(on_read());
        } else {
          state_ = State::Ignore;
        }
        return;
      case State::Idle:
      case State::Ignore:
        return;
    }
  }

  int address_;
  bool clock_on_d7_;
  Tick stretch_;
  State state_ = State::Idle;
  int bits_ = 0;
  std::uint8_t shift_ = 0;
  std::uint8_t out_ = 0;
  bool reading_ = false;
  bool master_acked_ = false;
  bool sda_low_ = false;
  Tick scl_held_until_ = kNever;
};

// 256-byte EEPROM with 8-byte pages: a write is stored at STOP, then the chip
// acknowledges nothing until its write cycle ends.
class Eeprom : public I2cTarget {
 public:
  // Stretch 0 means SCL is never held; the write cycle is reported through this class's own busy.
  Eeprom(int address, bool clock_on_d7, Tick write_time)
      : I2cTarget(address, clock_on_d7, 0), write_time_(write_time) {}
  const char *kind() const override { return "eeprom"; }
  std::vector<std::uint8_t> *memory() override { return &memory_; }
  bool busy(Tick t) const override { return t < busy_until_; }

 protected:
  // Refuses the address during the write cycle, for reads and writes alike.
  bool on_address(bool, Tick t) override { return !busy(t); }
  // The first byte of a write sets the pointer; later bytes are latched, with the pointer wrapping
  // inside its 8-byte page: after 0x0F comes 0x08. Every byte is acknowledged.
  bool on_write(std::uint8_t byte, Tick) override {
    if (!have_pointer_) {
      pointer_ = byte;
      have_pointer_ = true;
    } else {
      latch_.emplace_back(pointer_, byte);
      pointer_ = static_cast<std::uint8_t>((pointer_ & ~7) | ((pointer_ + 1) & 7));
    }
    return true;
  }
  // pointer_ is 8-bit, so reads run on from 0xFF to 0x00.
  std::uint8_t on_read() override { return memory_[pointer_++]; }
  // A START before the STOP drops the bytes of a page write.
  void on_start(Tick) override {
    latch_.clear();
    // pointer_ itself stays, so a read after a repeated START starts where the write's first byte
    // pointed.
    have_pointer_ = false;
  }
  // Latched bytes are stored in order, later ones winning; only a write that carried data starts
  // the write cycle, so a pointer-only write leaves the chip ready.
  void on_stop(Tick t) override {
    if (!latch_.empty()) {
      for (const auto &[at, value] : latch_) memory_[at] = value;
      busy_until_ = t + write_time_;
    }
    latch_.clear();
    have_pointer_ = false;
  }

 private:
  Tick write_time_;
  std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(256, 0xFF);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> latch_;
  std::uint8_t pointer_ = 0;
  bool have_pointer_ = false;
  Tick busy_until_ = 0;
};

// Registers behind a pointer that a write's first byte sets.
class Registers : public I2cTarget {
 public:
  // make allows 1 to 256 registers, so the modulo below always has a nonzero divisor.
  Registers(int address, bool clock_on_d7, Tick stretch, std::vector<std::uint8_t> regs,
            double nack_after)
      : I2cTarget(address, clock_on_d7, stretch), regs_(std::move(regs)),
        nack_after_(nack_after) {}
  const char *kind() const override { return "i2cregs"; }
  std::vector<std::uint8_t> *memory() override { return &regs_; }

 protected:
  bool on_address(bool, Tick) override { return true; }
  bool on_write(std::uint8_t byte, Tick) override {
    // written_ counts every byte since START, pointer included: NackAfter 1 acknowledges the
    // pointer and refuses the first data byte, and infinity refuses none.
    if (++written_ > nack_after_) return false;
    if (first_) {
      // The pointer byte is taken modulo the register count: with 10 registers, byte 12 selects
      // register 2.
      pointer_ = byte % regs_.size();
      first_ = false;
    } else {
      regs_[pointer_] = byte;
      pointer_ = (pointer_ + 1) % regs_.size();
    }
    return true;
  }
  // Reads advance and wrap the same pointer, so a read continues from where a write stopped.
  std::uint8_t on_read() override {
    const std::uint8_t v = regs_[pointer_];
    pointer_ = (pointer_ + 1) % regs_.size();
    return v;
  }
  // Any START resets the count and makes the next written byte a pointer; pointer_ keeps its
  // value.
  void on_start(Tick) override {
    first_ = true;
    written_ = 0;
  }

 private:
  std::vector<std::uint8_t> regs_;
  double nack_after_;  // bytes of a write acknowledged; later ones are not
  double written_ = 0;
  std::size_t pointer_ = 0;
  bool first_ = true;
};

// A target that lost its place and holds SDA low, until enough clock pulses
// let it finish what it thought it was sending.
class StuckSda : public Device {
 public:
  StuckSda(double release_after, bool clock_on_d7)
      : release_after_(release_after), clock_on_d7_(clock_on_d7) {}
  const char *kind() const override { return "stucksda"; }
  // SDA stays low until the count of SCK rising edges reaches release_after_: 9 releases after
  // nine pulses, 0 never holds, and infinity never releases. The count is never reset.
  Drive drive() const override {
    Drive d;
    if (pulses_ < release_after_) d.low = bit(kMosi);
    return d;
  }
  std::vector<std::uint16_t> nets() const override {
    std::vector<std::uint16_t> n{static_cast<std::uint16_t>(bit(kMosi) | bit(kMiso))};
    if (clock_on_d7_) n.push_back(static_cast<std::uint16_t>(bit(kSck) | bit(kD7)));
    return n;
  }
  void sense(std::uint16_t before, std::uint16_t after, Tick) override {
    if (!(before & bit(kSck)) && (after & bit(kSck))) ++pulses_;
  }

 private:
  double release_after_;
  bool clock_on_d7_;
  double pulses_ = 0;
};

}  // namespace

// Builds a device of the named kind, or returns null with error set. Each branch reads all its
// options before calling ok(), so every value is checked, the first message is kept, and names the
// kind does not read are reported as unknown.
std::unique_ptr<Device> make(const std::string &kind, const Options &options,
                             std::string &error) {
  error.clear();
  Reader r(options, error);
  std::unique_ptr<Device> device;
  if (kind == "spiflash") {
    const int cs = r.pin("ChipSelectPin", "D3");
    // Size is 256 to 2^28 bytes and must be a whole power of two: 4096 & 4095 is 0 and passes,
    // while 3000 & 2999 is not.
    const double size = r.number("Size", 1 << 20, 256, 1 << 28);
    if (error.empty() && (size != std::floor(size) ||
                          (static_cast<std::uint64_t>(size) & (static_cast<std::uint64_t>(size) - 1)) != 0)) {
      error = "Size must be a power of two";
    }
    // These checks write error directly and only while it is still empty, so an earlier Reader
    // failure keeps its message; ok() below sees either one.
    if (error.empty() && cs <= kMiso) error = "ChipSelectPin must not be D0, D1 or D2";
    const auto id = r.bytes("JedecId", {0xEF, 0x40, 0x14}, 1, 8);
    const Tick program = r.ticks("ProgramTime", 0.5e-3);
    const Tick erase = r.ticks("EraseTime", 20e-3);
    const double mode = r.number("Mode", 0, 0, 3);
    if (r.ok()) {
      device = std::make_unique<SpiFlash>(cs, static_cast<int>(mode), static_cast<std::size_t>(size),
                                          id, program, erase);
    }
  } else if (kind == "eeprom" || kind == "i2cregs") {
    const bool eeprom = kind == "eeprom";
    // The default address depends on the kind. ClockOnD7 accepts 0..1, and any nonzero value turns
    // it on.
    const double address = r.number("Address", eeprom ? 0x50 : 0x48, 0, 127);
    const bool on_d7 = r.number("ClockOnD7", 0, 0, 1) != 0;
    if (eeprom) {
      const Tick write_time = r.ticks("WriteTime", 5e-3);
      if (r.ok()) {
        device = std::make_unique<Eeprom>(static_cast<int>(address), on_d7, write_time);
      }
    } else {
      const Tick stretch = r.ticks("Stretch", 0);
      // The default is 256 registers of 0; a given list sets both the count and the starting
      // values.
      const auto regs = r.bytes("Registers", std::vector<std::uint8_t>(256, 0), 1, 256);
      const double nack_after = r.number("NackAfter", INFINITY, 0, INFINITY);
      if (r.ok()) {
        device = std::make_unique<Registers>(static_cast<int>(address), on_d7, stretch, regs,
                                             nack_after);
      }
    }
  } else if (kind == "stucksda") {
    const double release = r.number("ReleaseAfter", INFINITY, 0, INFINITY);
    const bool on_d7 = r.number("ClockOnD7", 0, 0, 1) != 0;
    if (r.ok()) device = std::make_unique<StuckSda>(release, on_d7);
  } else {
    // An unknown kind reads no options, so device stays null and only this message is reported.
    error = "the kind must be spiflash, eeprom, i2cregs or stucksda";
  }
  return device;
}

}  // namespace sim::bus
