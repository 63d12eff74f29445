// The MPSSE command building of spiport and i2cport, byte for byte: which
// chips have the engine, the divisor's rounding, SPI transactions in every
// mode and bit order and past one command's length, and the I2C sequences
// with their answers read back.
#include <cstdint>
#include <string>
#include <vector>

#include "../../port/mpsse.h"
#include "check.h"

using namespace check;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Renders bytes as two-digit uppercase hex, each followed by a space, so a failed expect_text
// shows both command streams in the same form; an empty vector gives an empty string.
std::string hex(const Bytes &b) {
  std::string s;
  char t[4];
  for (std::uint8_t x : b) {
    std::snprintf(t, sizeof t, "%02X ", x);
    s += t;
  }
  return s;
}

void chips() {
  // One row per chip: the type number and description passed to chip_of, then the expected flags
  // and count of C pins.
  struct Case {
    unsigned type;
    const char *description;
    bool mpsse, div5, open_drain;
    int high;
  };
  // Rows with the same type and different descriptions show the channel deciding the result: type
  // 7 has the engine with A or B but not with C or D, type 4 only with A, and type 6 with an empty
  // description has none.
  const Case cases[] = {
      {8, "Single RS232-HS", true, true, true, 8},
      {6, "Dual RS232-HS A", true, true, false, 8},
      {6, "Dual RS232-HS B", true, true, false, 8},
      {7, "Quad RS232-HS A", true, true, false, 0},
      {7, "Quad RS232-HS B", true, true, false, 0},
      {7, "Quad RS232-HS C", false, false, false, 0},
      {7, "Quad RS232-HS D", false, false, false, 0},
      {6, "", false, false, false, 0},
      {4, "Dual RS232 A", true, false, false, 0},
      {4, "Dual RS232 B", false, false, false, 0},
      {5, "FT232R USB UART", false, false, false, 0},
      {9, "FT230X Basic UART", false, false, false, 0},
      {0, "USB <-> Serial A", false, false, false, 0},
      {42, "Something", false, false, false, 0},
  };
  for (const Case &c : cases) {
    const mpsse::Chip chip = mpsse::chip_of(c.type, c.description);
    const std::string what = std::string("chip ") + std::to_string(c.type) + " '" + c.description + "'";
    expect_eq(chip.has_mpsse, c.mpsse, what + ": has an MPSSE");
    // For a chip without the engine the other fields are not compared, whatever chip_of leaves in
    // them.
    if (!c.mpsse) continue;
    expect_eq(chip.has_div5, c.div5, what + ": divide-by-5");
    expect_eq(chip.open_drain, c.open_drain, what + ": open drain");
    expect_eq(chip.high_pins, c.high, what + ": C pins");
  }
  // A chip without the engine still gets a name, here from type 5.
  expect_text(mpsse::chip_of(5, "x").name, "FT232R", "a chip without an MPSSE is named");
}

void clocks() {
  struct Case {
    double wanted;
    bool div5_switch, three_phase, ok;
    double rate;
    unsigned divisor;
    bool div5;
  };
  // Two-phase rows fit 60e6 / (2 * (divisor + 1)), or 12e6 / (2 * (divisor + 1)) on the
  // divide-by-5 base. 1 MHz is 60e6 / 60, divisor 29. 29 MHz cannot use divisor 0 (30 MHz), so
  // divisor 1 gives 15 MHz. 92 Hz takes 65217 because 65216 would give 92.0019 Hz. 91 Hz fails:
  // the slowest rate, 12e6 / 131072, is 91.5527 Hz. Three-phase rows fit 60e6 / (3 * (divisor +
  // 1)): 450 kHz takes 44 (444.4 kHz), since 43 gives 454.5 kHz.
  const Case cases[] = {
      {1e6, true, false, true, 1e6, 29, false},
      {30e6, true, false, true, 30e6, 0, false},
      {100e6, true, false, true, 30e6, 0, false},
      {29e6, true, false, true, 15e6, 1, false},
      {7e6, true, false, true, 60e6 / 10, 4, false},  // 7.5 MHz would be above
      {1e6, false, false, true, 1e6, 5, true},         // FT2232C: 12 MHz base only
      {6e6, false, false, true, 6e6, 0, true},
      {100, true, false, true, 12e6 / (2 * 60000.0), 59999, true},
      {92, true, false, true, 12e6 / (2 * 65218.0), 65217, true},
      {91.553, true, false, true, 12e6 / (2 * 65536.0), 65535, true},
      {91, true, false, false, 0, 0, false},
      {0, true, false, false, 0, 0, false},
      {-1, true, false, false, 0, 0, false},
      {100e3, true, true, true, 100e3, 199, false},
      {400e3, true, true, true, 400e3, 49, false},
      {1e6, true, true, true, 1e6, 19, false},
      {450e3, true, true, true, 60e6 / (3 * 45), 44, false},
      {60, true, true, false, 0, 0, false},
  };
  for (const Case &c : cases) {
    mpsse::Clock clock;
    const bool ok = mpsse::clock_for(c.wanted, c.div5_switch, c.three_phase, &clock);
    const std::string what = "clock for " + std::to_string(c.wanted) +
                             (c.three_phase ? " (three-phase)" : "");
    expect_eq(ok, c.ok, what + ": possible");
    // The Clock fields only mean something when both the call and the row say the rate is
    // possible.
    if (!ok || !c.ok) continue;
    expect_eq(clock.divisor, c.divisor, what + ": divisor");
    expect_eq(clock.div5, c.div5, what + ": base");
    // A relative band of 1e-12 absorbs rounding in the division, while any other divisor still
    // falls outside it.
    expect_within(clock.rate, c.rate * (1 - 1e-12), c.rate * (1 + 1e-12), what + ": rate");
    // Rates are rounded down, never above the request.
    expect(clock.rate <= c.wanted, what + ": not above what was asked");
  }
}

void spi() {
  // Two data bytes shared by every case; the read-only cases send none of them.
  const Bytes two = {0xA5, 0x3C};
  // Going by the case names, setup holds the mode, LSB first, whether CS is on the C pins, the CS
  // mask and CS active high; the 0x20 bit of direction means bytes come back.
  struct Case {
    const char *name;
    mpsse::SpiSetup setup;
    std::uint8_t direction;
    Bytes expected;
  };
  const Case cases[] = {
      {"mode 0 duplex, CS D3 low", {0, false, 0, 0x08, false}, 0x30,
       {0x80, 0x00, 0x0B, 0x31, 0x01, 0x00, 0xA5, 0x3C, 0x80, 0x08, 0x0B, 0x87}},
      {"mode 2 duplex lsb", {2, true, 0, 0x08, false}, 0x30,
       {0x80, 0x01, 0x0B, 0x3C, 0x01, 0x00, 0xA5, 0x3C, 0x80, 0x09, 0x0B, 0x87}},
      {"mode 0 write, CS high", {0, false, 0, 0x08, true}, 0x10,
       {0x80, 0x08, 0x0B, 0x11, 0x01, 0x00, 0xA5, 0x3C, 0x80, 0x00, 0x0B, 0x87}},
      {"mode 2 read, CS D5", {2, false, 0, 0x20, false}, 0x20,
       {0x80, 0x01, 0x23, 0x24, 0x01, 0x00, 0x80, 0x21, 0x23, 0x87}},
      {"mode 0 read lsb, CS C2", {0, true, 1, 0x04, false}, 0x20,
       {0x80, 0x00, 0x03, 0x82, 0x00, 0x04, 0x28, 0x01, 0x00, 0x82, 0x04, 0x04, 0x87}},
  };
  for (const Case &c : cases) {
    mpsse::Commands cmd;
    mpsse::Pins pins;
    // Fresh Commands and default Pins for each case, so the first pin command reflects only the
    // setup.
    mpsse::spi_transfer(cmd, c.setup, pins, c.direction, two.data(), two.size());
    expect_text(hex(cmd.bytes()), hex(c.expected), std::string("spi ") + c.name);
    // The answer counts the bytes the chip sends back: both data bytes when the direction reads,
    // none for a write.
    expect_eq(cmd.answer(), (c.direction & 0x20) != 0 ? std::size_t{2} : std::size_t{0},
              std::string("spi ") + c.name + ": answer");
  }
  // Past one command's length: split, one chip-select assertion.
  for (const std::size_t n : {std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
    Bytes data(n);
    // Multiplying by 7 makes neighbouring bytes differ, so a header landing in the wrong place
    // breaks the data comparison.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    mpsse::Commands cmd;
    mpsse::Pins pins;
    mpsse::spi_transfer(cmd, {}, pins, 0x30, data.data(), n);
    const Bytes &b = cmd.bytes();
    // One command carries at most 65536 bytes: 65536 is one chunk, 65537 two, 200000 four (3 *
    // 65536 + 3392).
    const std::size_t chunks = (n + 65535) / 65536;
    // The pin command asserting CS (3 bytes), a 3-byte header per chunk, the data, the pin command
    // releasing CS (3) and a closing byte; for 65537 that is 3 + 6 + 65537 + 3 + 1 = 65550.
    expect_eq(b.size(), 3 + chunks * 3 + n + 3 + 1, "spi " + std::to_string(n) + ": size");
    expect_eq(cmd.answer(), n, "spi " + std::to_string(n) + ": answer");
    // at starts after the first pin command; bad counts every wrong header or data byte instead of
    // stopping at the first.
    std::size_t at = 3, sent = 0, bad = 0;
    for (std::size_t k = 0; k < chunks; ++k) {
      const std::size_t len = std::min<std::size_t>(65536, n - sent);
      // Each header is the opcode, then the length minus one, low byte first: 65536 gives FF FF,
      // and the 3392-byte tail of 200000 gives 3F 0D.
      bad += b[at] != 0x31 || b[at + 1] != ((len - 1) & 0xFF) || b[at + 2] != ((len - 1) >> 8);
      for (std::size_t i = 0; i < len; ++i) bad += b[at + 3 + i] != data[sent + i];
      at += 3 + len;
      sent += len;
    }
    // Chip select asserted before the first chunk, released after the last.
    const std::size_t pin_commands = (b[0] == 0x80) + (b[at] == 0x80);
    expect_eq(bad, std::size_t{0}, "spi " + std::to_string(n) + ": chunks and data");
    expect_eq(pin_commands, std::size_t{2}, "spi " + std::to_string(n) + ": CS once");
  }
  mpsse::Commands cmd;
  mpsse::Pins pins;
  // A read passes no buffer; the count of 3 alone shapes the header, whose length field is 2.
  mpsse::spi_transfer(cmd, {}, pins, 0x20, nullptr, 3);
  expect_text(hex(cmd.bytes()), hex({0x80, 0x00, 0x0B, 0x20, 0x02, 0x00, 0x80, 0x08, 0x0B, 0x87}),
              "spi read: no data bytes, data out held low");
}

void i2c() {
  // FT232H: open drain, so SDA released is an output at 1.
  const mpsse::I2cSetup od{true, false};
  mpsse::Pins pins;
  // i2c_idle sets the released levels in pins, and the commands built next start from them.
  mpsse::i2c_idle(od, pins);
  // Bits 0 and 1 of the low byte's value are SCL and SDA.
  expect_eq(pins.value[0] & 0x03, 0x03, "i2c idle: SCL and SDA released");
  mpsse::Commands cmd;
  mpsse::i2c_write_byte(cmd, od, pins, 0xA0);
  expect_text(hex(cmd.bytes()),
              hex({0x80, 0x00, 0x03, 0x11, 0x00, 0x00, 0xA0, 0x80, 0x02, 0x03, 0x22, 0x00}),
              "i2c byte written, acknowledge read");
  // clear drops the write's bytes so the next comparison sees only the read; pins keeps the state
  // the write left.
  cmd.clear();
  mpsse::i2c_read_byte(cmd, od, pins, true);
  expect_text(hex(cmd.bytes()),
              hex({0x80, 0x02, 0x03, 0x20, 0x00, 0x00, 0x80, 0x00, 0x03, 0x13, 0x00, 0x00,
                   0x80, 0x02, 0x03}),
              "i2c byte read, acknowledged");
  // FT2232H: released is an input; a NACK is never driven high.
  const mpsse::I2cSetup pp{false, false};
  // The same Pins are reused, so idle must reset the direction bits that the open-drain setup
  // left.
  mpsse::i2c_idle(pp, pins);
  // Of bits 0 to 2, only bit 0 (SCL) stays an output.
  expect_eq(pins.dir[0] & 0x07, 0x01, "i2c idle push-pull: SDA an input");
  cmd.clear();
  mpsse::i2c_read_byte(cmd, pp, pins, false);
  expect_text(hex(cmd.bytes()),
              hex({0x80, 0x00, 0x01, 0x20, 0x00, 0x00, 0x80, 0x00, 0x01, 0x13, 0x00, 0xFF,
                   0x80, 0x00, 0x01}),
              "i2c byte read, not acknowledged, SDA released");
  // Clock stretching: D7 an input.
  mpsse::Pins st;
  // Direction starts with bit 7 set, so the check shows i2c_idle clearing it rather than finding a
  // zero.
  st.dir[0] = 0xF0;
  mpsse::i2c_idle({true, true}, st);
  expect_eq(st.dir[0] & 0x80, 0, "i2c stretching: D7 not driven");

  // Whole transfers: answer sizes and where the data starts.
  struct Case {
    std::size_t wn, rn, answer, offset;
  };
  // One pin byte, an acknowledge for each address and each written byte, then the read bytes. A
  // write address goes out unless the transfer only reads; a read address goes out when rn > 0.
  // For 1/2: 1 + 2 + 1 = 4 bytes before the data, 6 in all. For 0/3: 1 + 1 = 2, then 3.
  const Case sizes[] = {{0, 0, 2, 2}, {1, 0, 3, 3}, {16, 0, 18, 18}, {1, 2, 6, 4}, {0, 3, 5, 2}};
  for (const Case &c : sizes) {
    Bytes w(c.wn, 0x11);
    mpsse::Commands t;
    // A fresh Commands for each transfer; pins carries over from the idle calls above.
    mpsse::i2c_transfer(t, od, pins, 0x50, w.data(), c.wn, c.rn);
    const std::string what = "i2c transfer " + std::to_string(c.wn) + "/" + std::to_string(c.rn);
    expect_eq(t.answer(), c.answer, what + ": answer size");
    expect_eq(mpsse::i2c_read_offset(c.wn, c.rn), c.offset, what + ": data offset");
    expect_eq(t.bytes()[0], std::uint8_t{0x81}, what + ": pins read first");
    expect_eq(t.bytes().back(), std::uint8_t{0x87}, what + ": answer sent now");
  }
  // The NACK at each position of a write of 3 bytes and a read.
  for (std::size_t at = 0; at <= 4; ++at) {
    Bytes answer = {0x04, 0, 0, 0, 0, 0x42, 0x43};  // pins, 4 acks (W addr, 3 data... R addr)
    // A write of 3 then a read of 2: acks W, d0, d1, d2, R.
    answer.insert(answer.begin() + 1, 0);  // 5 acks in all
    if (at < 5) answer[1 + at] = 0xFF;     // left-over bits above bit 0 too
    // With 3 written and 2 read, answer[1] to answer[5] are the acknowledges of the write address,
    // three data bytes and the read address; at 2 the second data byte fails, so one byte counts
    // as acknowledged.
    const mpsse::I2cResult r = mpsse::i2c_check(answer.data(), 3, 2);
    const std::string what = "i2c NACK at " + std::to_string(at);
    expect(!r.acknowledged, what + ": seen");
    expect_eq(r.address_nacked, at == 0, what + ": address");
    // min caps the count at 3 for at 4, where every data byte was acknowledged and only the read
    // address failed.
    expect_eq(r.written_acked, at == 0 ? std::size_t{0} : std::min<std::size_t>(at - 1, 3),
              what + ": bytes acknowledged");
    expect_eq(r.read_address_nacked, at == 4, what + ": read address");
  }
  const Bytes fine = {0x07, 0xFE, 0x00, 0x9A};
  // 0xFE, 0x00 and 0x9A all have bit 0 clear, so they pass with other bits set.
  expect(mpsse::i2c_check(fine.data(), 2, 0).acknowledged, "i2c: bits above bit 0 ignored");
  const Bytes stuck = {0x03, 0x00, 0x00};
  // Three bytes: pin byte, address acknowledge and data acknowledge. The pin byte 0x03 has bit 2
  // clear, where 0x04 and 0x07 above have it set.
  expect(!mpsse::i2c_check(stuck.data(), 1, 0).bus_free, "i2c: SDA low before START is busy");
}

}  // namespace

// Runs the four groups in turn; report turns the recorded expectations into the exit status.
int main() {
  chips();
  clocks();
  spi();
  i2c();
  return report();
}
