// Devices on the pins of a simulated MPSSE: an SPI NOR flash, an I2C EEPROM,
// an I2C register device that can stretch the clock, and a device holding
// SDA low. Each one sees the wire change and samples and drives its lines on
// the edges its protocol says, so a master on the wrong edge gets garbage.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim::bus {

// Wire time in ticks of the engine's 60 MHz clock.
using Tick = std::int64_t;
constexpr Tick kTicksPerSecond = 60000000;
constexpr Tick kNever = std::numeric_limits<Tick>::max();

// Pins as bits: D0-D7 are bits 0-7, C0-C7 bits 8-15.
constexpr std::uint16_t bit(int pin) { return static_cast<std::uint16_t>(1u << pin); }
constexpr int kSck = 0, kMosi = 1, kMiso = 2, kD7 = 7;
// "D3", "c7" (any case): the pin's number, or -1.
int pin_of(const std::string &name);
std::string name_of(int pin);

// What a device does to the pins: pulls them low, or drives them high.
struct Drive {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual const char *kind() const = 0;
  virtual int address() const { return -1; }  // I2C address, or -1
  // The wire went from `before` to `after` at tick `t`.
  virtual void sense(std::uint16_t before, std::uint16_t after, Tick t) = 0;
  virtual Drive drive() const = 0;
  // When the device next changes its drive by itself (releases a clock it
  // stretches, ...), and that change once the time has come.
  virtual Tick next_change() const { return kNever; }
  virtual void reach(Tick t) { (void)t; }
  virtual bool busy(Tick t) const {
    (void)t;
    return false;
  }
  virtual std::vector<std::uint8_t> *memory() { return nullptr; }
  // Pins the board wires together for this device (SDA's D1 and D2, ...).
  virtual std::vector<std::uint16_t> nets() const { return {}; }
};

// Options as text: "Name=1,2,3;Other=D3".
using Options = std::map<std::string, std::string>;
bool parse_options(const char *text, Options &out, std::string &error);

// A device of `kind` ("spiflash", "eeprom", "i2cregs", "stucksda"), or null
// with `error` set.
std::unique_ptr<Device> make(const std::string &kind, const Options &options,
                             std::string &error);

}  // namespace sim::bus
