// The MPSSE engine's command language, written once for spiport and i2cport:
// which chips and channels have the engine, the clock divisor, the pins'
// state, and command buffers that put a whole transaction (its pin changes,
// clocking and the request to send the answer now) into one write, so that
// each transaction costs one USB round trip. Plain C++: no Octave, no driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mpsse {

// Opcodes (see the clocking bits below for the data commands).
constexpr std::uint8_t kSetLow = 0x80;       // value, direction: D0-D7
constexpr std::uint8_t kReadLow = 0x81;      // one byte back
constexpr std::uint8_t kSetHigh = 0x82;      // value, direction: C0-C7
constexpr std::uint8_t kReadHigh = 0x83;
constexpr std::uint8_t kLoopbackOff = 0x85;
constexpr std::uint8_t kDivisor = 0x86;      // low, high
constexpr std::uint8_t kSendNow = 0x87;
constexpr std::uint8_t kDiv5Off = 0x8A;      // 60 MHz base
constexpr std::uint8_t kDiv5On = 0x8B;       // 12 MHz base
constexpr std::uint8_t kThreePhaseOn = 0x8C;
constexpr std::uint8_t kThreePhaseOff = 0x8D;
constexpr std::uint8_t kClocks = 0x8E;       // n-1: 1 to 8 clocks without data
constexpr std::uint8_t kAdaptiveOn = 0x96;
constexpr std::uint8_t kAdaptiveOff = 0x97;
constexpr std::uint8_t kDriveZeroOnly = 0x9E;  // low mask, high mask
constexpr std::uint8_t kBadCommand = 0xAA;     // answered 0xFA 0xAA
constexpr std::uint8_t kBadCommand2 = 0xAB;    // answered 0xFA 0xAB
constexpr std::uint8_t kBadAnswer = 0xFA;

// Bits of a clocking opcode.
constexpr std::uint8_t kOutFalling = 0x01;
constexpr std::uint8_t kBits = 0x02;
constexpr std::uint8_t kInFalling = 0x04;
constexpr std::uint8_t kLsbFirst = 0x08;
constexpr std::uint8_t kOut = 0x10;
constexpr std::uint8_t kIn = 0x20;

// The most bytes one clocking command moves.
constexpr std::size_t kMaxChunk = 65536;

// Pins D0-D2: the bus (clock, data out, data in).
constexpr std::uint8_t kSck = 0x01, kDo = 0x02, kDi = 0x04;

// What the listed device's engine can do.
struct Chip {
  unsigned type = 0;
  bool has_mpsse = false;
  bool has_div5 = false;    // a 60 MHz base besides 12 MHz
  bool open_drain = false;  // drive-zero-only outputs (FT232H)
  int high_pins = 0;        // C0.. that exist on this channel
  const char *name = "";    // "FT232H"
};
// From the listed Type and the description's last letter (a dual or quad
// chip lists one entry per channel, "... A", "... B").
Chip chip_of(unsigned type, const std::string &description);

// A clock: the divisor and base that give the fastest rate not above the
// one asked for.
struct Clock {
  unsigned divisor = 0;
  bool div5 = false;
  double rate = 0;  // bits per second on the wire
};
// False when `wanted` is below the slowest rate the engine makes (or not a
// positive number). `three_phase`: each bit takes 1.5 clock periods (I2C).
bool clock_for(double wanted, bool has_div5, bool three_phase, Clock *out);
double slowest_rate(bool three_phase);

// The pins of one channel: D0-D7 (byte 0) and C0-C7 (byte 1), value and
// direction (1 = output). Every pin command writes the whole byte from here,
// so a change to one pin never moves another.
struct Pins {
  std::uint8_t value[2] = {0, 0};
  std::uint8_t dir[2] = {0, 0};
};

// A command buffer and the answer bytes it asks for.
class Commands {
 public:
  const std::vector<std::uint8_t> &bytes() const { return bytes_; }
  std::size_t answer() const { return answer_; }
  void clear() { bytes_.clear(); answer_ = 0; }

  void put(std::uint8_t b) { bytes_.push_back(b); }
  void put(std::uint8_t a, std::uint8_t b) { put(a); put(b); }
  void put(std::uint8_t a, std::uint8_t b, std::uint8_t c) { put(a); put(b); put(c); }
  // 0x80 or 0x82 with the pins' byte, `times` times (to hold a level).
  void set_pins(const Pins &pins, int byte, int times = 1);
  void read_pins(int byte) { put(byte == 0 ? kReadLow : kReadHigh); ++answer_; }
  void send_now() { put(kSendNow); }
  void divisor(const Clock &clock);
  // Bytes out, in, or both (opcode has kOut and/or kIn), split at the
  // engine's 65,536 bytes per command. `out` is null for reading only.
  void clock_bytes(std::uint8_t opcode, const std::uint8_t *out, std::size_t n);
  // 1 to 8 bits; `out` holds them from its top bit (MSB first).
  void clock_bits(std::uint8_t opcode, int n, std::uint8_t out = 0);

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t answer_ = 0;
};

// --- SPI ---------------------------------------------------------------------

struct SpiSetup {
  int mode = 0;  // 0 or 2: the clock idles low or high
  bool lsb_first = false;
  int cs_byte = 0;            // chip select: byte 0 (D) or 1 (C)
  std::uint8_t cs_mask = 0x08;  // D3
  bool cs_active_high = false;
};
// The clocking opcode for a transfer: kOut, kIn or both.
std::uint8_t spi_opcode(const SpiSetup &spi, std::uint8_t direction);
// Bus pins idle: clock at its idle level, data out low, chip select
// inactive; other pins as they are.
void spi_idle(const SpiSetup &spi, Pins &pins);
// One transaction: chip select asserted once, `n` bytes clocked (out, in or
// both), chip select released, answer sent now. `out` null: zeros go out.
void spi_transfer(Commands &c, const SpiSetup &spi, Pins &pins, std::uint8_t direction,
                  const std::uint8_t *out, std::size_t n);

// --- I2C ---------------------------------------------------------------------

struct I2cSetup {
  bool open_drain = false;  // released = output high (FT232H) or input
  bool clock_stretching = false;  // D7 follows SCL: not driven by us
};
// SCL and SDA released (high through the pull-ups).
void i2c_idle(const I2cSetup &i2c, Pins &pins);
// The parts of a transfer. Each byte written answers one byte whose bit 0 is
// its acknowledge (0 = acknowledged); each byte read answers itself.
void i2c_start(Commands &c, const I2cSetup &i2c, Pins &pins);
void i2c_repeated_start(Commands &c, const I2cSetup &i2c, Pins &pins);
void i2c_stop(Commands &c, const I2cSetup &i2c, Pins &pins);
void i2c_write_byte(Commands &c, const I2cSetup &i2c, Pins &pins, std::uint8_t byte);
void i2c_read_byte(Commands &c, const I2cSetup &i2c, Pins &pins, bool ack);
// Nine clocks with SDA released, then STOP: frees a device that holds SDA
// low in the middle of a byte it sends.
void i2c_free_bus(Commands &c, const I2cSetup &i2c, Pins &pins);

// A whole transfer: the pins read first (answer byte 0), START, the address
// for writing and `wn` bytes when wn > 0 or rn == 0, then (repeated) START,
// the address for reading and `rn` bytes (all acknowledged but the last),
// STOP, answer now. The answer: pins, one acknowledge byte per byte written
// (addresses included), then the bytes read.
void i2c_transfer(Commands &c, const I2cSetup &i2c, Pins &pins, unsigned address,
                  const std::uint8_t *wdata, std::size_t wn, std::size_t rn);

// What an i2c_transfer's answer says.
struct I2cResult {
  bool bus_free = true;     // SDA was high before the START
  bool acknowledged = true; // every address and byte written
  bool read_address_nacked = false;  // the NACK was the read address
  std::size_t written_acked = 0;      // data bytes acknowledged before the first NACK
  bool address_nacked = false;        // the (first) address was not acknowledged
};
I2cResult i2c_check(const std::uint8_t *answer, std::size_t wn, std::size_t rn);
// Where the bytes read start in the answer.
std::size_t i2c_read_offset(std::size_t wn, std::size_t rn);

}  // namespace mpsse
