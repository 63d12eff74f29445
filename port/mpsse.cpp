#include "mpsse.h"

#include <cmath>

namespace mpsse {

namespace {

struct Known {
  unsigned type;
  const char *name;
  const char *channels;  // letters whose entries have an MPSSE; "" a single channel
  bool has_div5, open_drain;
  int high_pins;
};
const Known kChips[] = {
    {8, "FT232H", "", true, true, 8},
    {6, "FT2232H", "AB", true, false, 8},
    {7, "FT4232H", "AB", true, false, 0},
    {4, "FT2232C/D", "A", false, false, 0},
};
const char *const kTypeNames[] = {"FT232BM", "FT232AM", "FT100AX", "an unknown chip",
                                  "FT2232C/D", "FT232R", "FT2232H", "FT4232H",
                                  "FT232H", "FT-X"};

// Each START, STOP and bit level change is written this many times: one pin
// command alone is shorter than the I2C hold and setup times.
constexpr int kHold = 4;

}  // namespace

Chip chip_of(unsigned type, const std::string &description) {
  Chip chip;
  chip.type = type;
  chip.name = type < std::size(kTypeNames) ? kTypeNames[type] : "an unknown chip";
  for (const Known &k : kChips) {
    if (k.type != type) continue;
    const char letter = description.empty() ? '\0' : description.back();
    const bool channel_ok = k.channels[0] == '\0' ||
                            (letter != '\0' && std::string(k.channels).find(letter) != std::string::npos);
    if (!channel_ok) return chip;
    chip.has_mpsse = true;
    chip.has_div5 = k.has_div5;
    chip.open_drain = k.open_drain;
    chip.high_pins = k.high_pins;
  }
  return chip;
}

double slowest_rate(bool three_phase) {
  return 12e6 / (65536.0 * (three_phase ? 3 : 2));
}

bool clock_for(double wanted, bool has_div5, bool three_phase, Clock *out) {
  if (!(wanted > 0) || std::isnan(wanted)) return false;
  const double periods = three_phase ? 3 : 2;  // engine clocks' halves per bit
  bool found = false;
  for (const bool div5 : {false, true}) {
    if (!div5 && !has_div5) continue;  // without the switch the base is 12 MHz
    const double base = div5 ? 12e6 : 60e6;
    const auto rate = [&](double d) { return base / ((1 + d) * periods); };
    double d = std::ceil(base / (periods * wanted)) - 1;
    if (std::isinf(wanted) || d < 0) d = 0;
    // Rounding of the division: the fastest divisor whose rate is not above.
    while (d > 0 && rate(d - 1) <= wanted) --d;
    while (rate(d) > wanted && d <= 65535) ++d;
    if (d > 65535) continue;
    const double r = rate(d);
    if (!found || r > out->rate) *out = {static_cast<unsigned>(d), div5, r};
    found = true;
  }
  return found;
}

void Commands::set_pins(const Pins &pins, int byte, int times) {
  for (int i = 0; i < times; ++i) {
    put(byte == 0 ? kSetLow : kSetHigh, pins.value[byte], pins.dir[byte]);
  }
}

void Commands::divisor(const Clock &clock) {
  put(clock.div5 ? kDiv5On : kDiv5Off);
  put(kDivisor, static_cast<std::uint8_t>(clock.divisor & 0xFF),
      static_cast<std::uint8_t>(clock.divisor >> 8));
}

void Commands::clock_bytes(std::uint8_t opcode, const std::uint8_t *out, std::size_t n) {
  for (std::size_t at = 0; at < n; at += kMaxChunk) {
    const std::size_t len = n - at < kMaxChunk ? n - at : kMaxChunk;
    put(opcode, static_cast<std::uint8_t>((len - 1) & 0xFF),
        static_cast<std::uint8_t>((len - 1) >> 8));
    if ((opcode & kOut) != 0) {
      if (out != nullptr) bytes_.insert(bytes_.end(), out + at, out + at + len);
      else bytes_.insert(bytes_.end(), len, 0);
    }
    if ((opcode & kIn) != 0) answer_ += len;
  }
}

void Commands::clock_bits(std::uint8_t opcode, int n, std::uint8_t out) {
  put(static_cast<std::uint8_t>(opcode | kBits), static_cast<std::uint8_t>(n - 1));
  if ((opcode & kOut) != 0) put(out);
  if ((opcode & kIn) != 0) ++answer_;
}

// --- SPI ---------------------------------------------------------------------

std::uint8_t spi_opcode(const SpiSetup &spi, std::uint8_t direction) {
  std::uint8_t op = direction;
  // Mode 0 (idle low): out on the falling edge, in on the rising one; mode 2
  // (idle high) the reverse.
  if (spi.mode == 0 && (direction & kOut) != 0) op |= kOutFalling;
  if (spi.mode == 2 && (direction & kIn) != 0) op |= kInFalling;
  if (spi.lsb_first) op |= kLsbFirst;
  return op;
}

namespace {

void set_bit(std::uint8_t &byte, std::uint8_t mask, bool on) {
  byte = static_cast<std::uint8_t>(on ? byte | mask : byte & ~mask);
}

void chip_select(const SpiSetup &spi, Pins &pins, bool active) {
  set_bit(pins.value[spi.cs_byte], spi.cs_mask, active == spi.cs_active_high);
  set_bit(pins.dir[spi.cs_byte], spi.cs_mask, true);
}

}  // namespace

void spi_idle(const SpiSetup &spi, Pins &pins) {
  set_bit(pins.dir[0], kSck | kDo, true);
  set_bit(pins.dir[0], kDi, false);
  set_bit(pins.value[0], kSck, spi.mode == 2);
  set_bit(pins.value[0], kDo, false);
  chip_select(spi, pins, false);
}

void spi_transfer(Commands &c, const SpiSetup &spi, Pins &pins, std::uint8_t direction,
                  const std::uint8_t *out, std::size_t n) {
  // The bus pins at their idle levels (data out low: a read clocks zeros),
  // then chip select, in as few pin commands as its byte allows.
  spi_idle(spi, pins);
  chip_select(spi, pins, true);
  c.set_pins(pins, 0);
  if (spi.cs_byte == 1) c.set_pins(pins, 1);
  c.clock_bytes(spi_opcode(spi, direction), out, n);
  chip_select(spi, pins, false);
  c.set_pins(pins, spi.cs_byte);
  c.send_now();
}

// --- I2C ---------------------------------------------------------------------

namespace {

// SCL on D0. Released high: an output at 1 (driven, or open drain).
void scl(Pins &pins, bool high) {
  set_bit(pins.dir[0], kSck, true);
  set_bit(pins.value[0], kSck, high);
}

// SDA on D1 (driven) and D2 (read). Released: open drain at 1, else an input.
void sda(const I2cSetup &i2c, Pins &pins, bool high) {
  set_bit(pins.dir[0], kDi, false);
  if (i2c.open_drain) {
    set_bit(pins.dir[0], kDo, true);
    set_bit(pins.value[0], kDo, high);
  } else {
    set_bit(pins.dir[0], kDo, !high);
    set_bit(pins.value[0], kDo, false);
  }
}

void level(Commands &c, const I2cSetup &i2c, Pins &pins, bool scl_high, bool sda_high,
           int times = kHold) {
  scl(pins, scl_high);
  sda(i2c, pins, sda_high);
  c.set_pins(pins, 0, times);
}

}  // namespace

void i2c_idle(const I2cSetup &i2c, Pins &pins) {
  scl(pins, true);
  sda(i2c, pins, true);
  // The clock is read back on D7 for stretching: never driven by us.
  if (i2c.clock_stretching) set_bit(pins.dir[0], 0x80, false);
}

void i2c_start(Commands &c, const I2cSetup &i2c, Pins &pins) {
  level(c, i2c, pins, true, true);
  level(c, i2c, pins, true, false);
  level(c, i2c, pins, false, false);
}

void i2c_repeated_start(Commands &c, const I2cSetup &i2c, Pins &pins) {
  level(c, i2c, pins, false, true);
  i2c_start(c, i2c, pins);
}

void i2c_stop(Commands &c, const I2cSetup &i2c, Pins &pins) {
  level(c, i2c, pins, false, false);
  level(c, i2c, pins, true, false);
  level(c, i2c, pins, true, true);
}

void i2c_write_byte(Commands &c, const I2cSetup &i2c, Pins &pins, std::uint8_t byte) {
  level(c, i2c, pins, false, false, 1);  // SDA an output for the data
  c.clock_bytes(kOut | kOutFalling, &byte, 1);
  level(c, i2c, pins, false, true, 1);   // released for the acknowledge
  c.clock_bits(kIn, 1);
}

void i2c_read_byte(Commands &c, const I2cSetup &i2c, Pins &pins, bool ack) {
  level(c, i2c, pins, false, true, 1);
  c.clock_bytes(kIn, nullptr, 1);
  // An acknowledge drives SDA low; a NACK leaves it released, never driven
  // high by a chip without open-drain outputs.
  level(c, i2c, pins, false, !ack, 1);
  c.clock_bits(kOut | kOutFalling, 1, ack ? 0x00 : 0xFF);
  level(c, i2c, pins, false, true, 1);
}

void i2c_free_bus(Commands &c, const I2cSetup &i2c, Pins &pins) {
  level(c, i2c, pins, false, true, 1);
  c.put(kClocks, 7);  // eight clocks
  c.put(kClocks, 0);  // and a ninth
  i2c_stop(c, i2c, pins);
}

void i2c_transfer(Commands &c, const I2cSetup &i2c, Pins &pins, unsigned address,
                  const std::uint8_t *wdata, std::size_t wn, std::size_t rn) {
  c.read_pins(0);
  i2c_start(c, i2c, pins);
  const bool writes = wn > 0 || rn == 0;
  if (writes) {
    i2c_write_byte(c, i2c, pins, static_cast<std::uint8_t>(address << 1));
    for (std::size_t i = 0; i < wn; ++i) i2c_write_byte(c, i2c, pins, wdata[i]);
  }
  if (rn > 0) {
    if (writes) i2c_repeated_start(c, i2c, pins);
    i2c_write_byte(c, i2c, pins, static_cast<std::uint8_t>((address << 1) | 1));
    for (std::size_t i = 0; i < rn; ++i) i2c_read_byte(c, i2c, pins, i + 1 < rn);
  }
  i2c_stop(c, i2c, pins);
  c.send_now();
}

std::size_t i2c_read_offset(std::size_t wn, std::size_t rn) {
  const bool writes = wn > 0 || rn == 0;
  return 1 + (writes ? 1 + wn : 0) + (rn > 0 ? 1 : 0);
}

I2cResult i2c_check(const std::uint8_t *answer, std::size_t wn, std::size_t rn) {
  I2cResult r;
  r.bus_free = (answer[0] & kDi) != 0;
  const bool writes = wn > 0 || rn == 0;
  const std::uint8_t *ack = answer + 1;
  const auto nacked = [](std::uint8_t b) { return (b & 1) != 0; };
  if (writes) {
    if (nacked(*ack)) {
      r.acknowledged = false;
      r.address_nacked = true;
      return r;
    }
    ++ack;
    for (; r.written_acked < wn; ++r.written_acked, ++ack) {
      if (nacked(*ack)) {
        r.acknowledged = false;
        return r;
      }
    }
  }
  if (rn > 0 && nacked(*ack)) {
    r.acknowledged = false;
    r.read_address_nacked = true;
    r.address_nacked = !writes;
  }
  return r;
}

}  // namespace mpsse
