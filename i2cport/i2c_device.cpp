// What an i2cport object does through the MPSSE: its settings, and each
// transfer (the pins read, START, addresses and bytes, STOP) as one write of
// commands and one read of an answer that holds every acknowledge, checked
// after it. A bus whose SDA is held low is freed (nine clocks, STOP) or
// reported, never read as a stream of acknowledges.
#include <cmath>
#include <string>

#include "../port/device.h"
#include "../port/mpsse_port.h"

namespace port {

namespace {

constexpr Kind kKind = Kind::I2c;
constexpr unsigned kFirstAddress = 0x08, kLastAddress = 0x77;
// Each byte read costs about fifteen command bytes: a read is kept to what
// one transaction sensibly holds.
constexpr std::uint64_t kMostRead = 1 << 20;

mpsse::I2cSetup setup_of(const Port &port) {
  return {port.mpsse.chip.open_drain, port.settings.mpsse.clock_stretching};
}

// Three-phase clocking (each bit 1.5 clock periods) on the chips that have it.
bool three_phase(const Port &port) { return port.mpsse.chip.has_div5; }

// --- settings ---------------------------------------------------------------

bool parse_rate(const mxArray *value, Settings &s, const char **why) {
  double v = 0;
  mpsse::Clock clock;
  if (!scalar_of(value, &v) || !std::isfinite(v) || !mpsse::clock_for(v, false, true, &clock)) {
    *why = "it must be a number of bits per second the engine can make: 62 Hz or more "
           "(the fastest rate not above it is used: ActualBitRate)";
    return false;
  }
  s.mpsse.bit_rate = v;
  return true;
}

bool parse_stretching(const mxArray *value, Settings &s, const char **why) {
  double v = -1;
  if (!scalar_of(value, &v) || !(v == 0 || v == 1)) {
    *why = "it must be true or false";
    return false;
  }
  s.mpsse.clock_stretching = v == 1;
  return true;
}

FT_STATUS apply_rate(Port &port, const char **function) {
  mpsse::Clock clock;
  // The FT2232C/D clocks without three-phase: its slowest rate is higher.
  if (!mpsse::clock_for(port.settings.mpsse.bit_rate, port.mpsse.chip.has_div5,
                        three_phase(port), &clock)) {
    raise(kKind, "invalidValue", "BitRate: this %s makes %g bits per second at the slowest",
          port.mpsse.chip.name, mpsse::slowest_rate(three_phase(port)));
  }
  port.mpsse.clock = clock;
  mpsse::Commands c;
  if (port.mpsse.chip.has_div5) c.divisor(clock);
  else c.put(mpsse::kDivisor, static_cast<std::uint8_t>(clock.divisor & 0xFF),
             static_cast<std::uint8_t>(clock.divisor >> 8));
  return mpsse_send_settings(port, c, function);
}

FT_STATUS apply_stretching(Port &port, const char **function) {
  const bool on = port.settings.mpsse.clock_stretching;
  if (on && port.mpsse.chip.type != d2xx::FT_DEVICE_232H) {
    raise(kKind, "notSupported",
          "ClockStretching needs the FT232H (open-drain outputs, SCL wired to D7); this is "
          "%s",
          port.mpsse.chip.name);
  }
  mpsse::Commands c;
  if (port.mpsse.chip.has_div5) c.put(on ? mpsse::kAdaptiveOn : mpsse::kAdaptiveOff);
  mpsse::i2c_idle(setup_of(port), port.mpsse.pins);
  mpsse_pins(port, c);
  return mpsse_send_settings(port, c, function);
}

mxArray *rate_value(const Settings &s) { return mxCreateDoubleScalar(s.mpsse.bit_rate); }
mxArray *stretching_value(const Settings &s) {
  return mxCreateLogicalScalar(s.mpsse.clock_stretching);
}

const Setting kSettings[] = {
    {"BitRate", parse_rate, apply_rate, rate_value, nullptr, false},
    {"ClockStretching", parse_stretching, apply_stretching, stretching_value, nullptr, false},
    {"Timeout", parse_timeout, nullptr, timeout_value, nullptr, false},
    {"Tag", parse_tag, nullptr, nullptr, initial_tag, false},
    {"UserData", parse_user_data, nullptr, nullptr, initial_user_data, false},
};

// --- the bus --------------------------------------------------------------------

bool sda_high(Port &port) {
  mpsse::Commands c;
  c.read_pins(0);
  c.send_now();
  std::uint8_t pins = 0;
  mpsse_transact(port, c, &pins);
  return (pins & mpsse::kDi) != 0;
}

// SDA is low: nine clocks and a STOP, then SDA must be high.
void free_bus(Port &port) {
  mpsse::Commands c;
  mpsse::i2c_free_bus(c, setup_of(port), port.mpsse.pins);
  c.read_pins(0);
  c.send_now();
  std::uint8_t pins = 0;
  mpsse_transact(port, c, &pins);
  if ((pins & mpsse::kDi) == 0) {
    raise(kKind, "busBusy",
          "SDA is held low and stays low after nine clocks and a STOP: a device holds the "
          "bus (or a pull-up is missing); nothing was transferred");
  }
}

void check_bus(Port &port) {
  if (!sda_high(port)) free_bus(port);
}

// One transfer; the bytes read. The pins are read in the same round trip
// first on an FT232H; a chip without open-drain outputs drives the bits it
// writes high, so there the bus is checked before anything is clocked.
std::vector<std::uint8_t> transfer(Port &port, unsigned address, const std::uint8_t *wdata,
                                   std::size_t wn, std::size_t rn) {
  // Nine bits a byte, two addresses at most.
  mpsse_check_duration(port, 9.0 * static_cast<double>(wn + rn + 2));
  const mpsse::I2cSetup i2c = setup_of(port);
  if (!i2c.open_drain) check_bus(port);
  mpsse::Commands c;
  mpsse::i2c_transfer(c, i2c, port.mpsse.pins, address, wdata, wn, rn);
  std::vector<std::uint8_t> answer(c.answer());
  mpsse_transact(port, c, answer.data());
  mpsse::I2cResult r = mpsse::i2c_check(answer.data(), wn, rn);
  if (!r.bus_free) {
    // Nothing could be addressed on a bus held low: free it, then once more.
    free_bus(port);
    mpsse_transact(port, c, answer.data());
    r = mpsse::i2c_check(answer.data(), wn, rn);
    if (!r.bus_free) {
      raise(kKind, "busBusy", "SDA was held low again before the transfer could start; "
                              "nothing was transferred");
    }
  }
  port.read += rn;
  if (!r.acknowledged) {
    if (r.address_nacked && !r.read_address_nacked) {
      raise(kKind, "nack",
            "no acknowledge from address 0x%02X: 0 bytes acknowledged (no device there, "
            "or it is busy); the bus was stopped",
            address);
    }
    if (r.read_address_nacked) {
      raise(kKind, "nack",
            "address 0x%02X acknowledged %zu byte%s written but not its address for "
            "reading; the bus was stopped",
            address, r.written_acked, r.written_acked == 1 ? "" : "s");
    }
    raise(kKind, "nack",
          "address 0x%02X acknowledged %zu of the %zu bytes written, not the next; the bus "
          "was stopped",
          address, r.written_acked, wn);
  }
  const std::size_t at = mpsse::i2c_read_offset(wn, rn);
  return std::vector<std::uint8_t>(answer.begin() + static_cast<std::ptrdiff_t>(at),
                                   answer.begin() + static_cast<std::ptrdiff_t>(at + rn));
}

unsigned address_of(const mxArray *value) {
  double v = -1;
  if (!scalar_of(value, &v) || !(v >= kFirstAddress && v <= kLastAddress) || v != std::floor(v)) {
    raise(kKind, "invalidValue",
          "the address must be a 7-bit address from 0x08 to 0x77 (8 to 119)");
  }
  return static_cast<unsigned>(v);
}

std::uint8_t register_of(const mxArray *value) {
  double v = -1;
  if (!scalar_of(value, &v) || !(v >= 0 && v <= 255) || v != std::floor(v)) {
    raise(kKind, "invalidValue", "the register must be one byte: 0 to 255");
  }
  return static_cast<std::uint8_t>(v);
}

const mxArray *arg(int nrhs, const mxArray *prhs[], int i) { return i < nrhs ? prhs[i] : nullptr; }

std::size_t read_count(const mxArray *count) {
  return mpsse_count(kKind, count, 1, kMostRead, "count");
}

// ftdiport_io('write', OBJECT, ADDRESS, DATA): no data writes the address
// alone (acknowledge polling).
void write(Port &port, int, mxArray *[], int nrhs, const mxArray *prhs[]) {
  const unsigned address = address_of(arg(nrhs, prhs, 2));
  const std::vector<std::uint8_t> data = mpsse_bytes(kKind, arg(nrhs, prhs, 3), "data");
  transfer(port, address, data.data(), data.size(), 0);
}

void read(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  const unsigned address = address_of(arg(nrhs, prhs, 2));
  const std::size_t n = read_count(arg(nrhs, prhs, 3));
  const std::vector<std::uint8_t> in = transfer(port, address, nullptr, 0, n);
  plhs[0] = mpsse_row(in.data(), in.size());
}

void write_read(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  const unsigned address = address_of(arg(nrhs, prhs, 2));
  const std::vector<std::uint8_t> out = mpsse_bytes(kKind, arg(nrhs, prhs, 3), "dataOut");
  const std::size_t n = read_count(arg(nrhs, prhs, 4));
  const std::vector<std::uint8_t> in = transfer(port, address, out.data(), out.size(), n);
  plhs[0] = mpsse_row(in.data(), in.size());
}

void read_register(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  const unsigned address = address_of(arg(nrhs, prhs, 2));
  const std::uint8_t reg = register_of(arg(nrhs, prhs, 3));
  const std::size_t n = nrhs > 4 ? read_count(prhs[4]) : 1;
  const std::vector<std::uint8_t> in = transfer(port, address, &reg, 1, n);
  plhs[0] = mpsse_row(in.data(), in.size());
}

void write_register(Port &port, int, mxArray *[], int nrhs, const mxArray *prhs[]) {
  const unsigned address = address_of(arg(nrhs, prhs, 2));
  const std::uint8_t reg = register_of(arg(nrhs, prhs, 3));
  std::vector<std::uint8_t> out = mpsse_bytes(kKind, arg(nrhs, prhs, 4), "data");
  out.insert(out.begin(), reg);
  transfer(port, address, out.data(), out.size(), 0);
}

// ftdiport_io('scan', OBJECT): every address probed (START, address for
// writing, STOP) in one round trip; the ones that acknowledge.
void scan(Port &port, int, mxArray *plhs[], int, const mxArray *[]) {
  const mpsse::I2cSetup i2c = setup_of(port);
  if (!i2c.open_drain) check_bus(port);
  mpsse::Commands c;
  c.read_pins(0);
  for (unsigned a = kFirstAddress; a <= kLastAddress; ++a) {
    mpsse::i2c_start(c, i2c, port.mpsse.pins);
    mpsse::i2c_write_byte(c, i2c, port.mpsse.pins, static_cast<std::uint8_t>(a << 1));
    mpsse::i2c_stop(c, i2c, port.mpsse.pins);
  }
  c.send_now();
  std::vector<std::uint8_t> answer(c.answer());
  mpsse_transact(port, c, answer.data());
  if ((answer[0] & mpsse::kDi) == 0) {
    free_bus(port);
    mpsse_transact(port, c, answer.data());
    if ((answer[0] & mpsse::kDi) == 0) {
      raise(kKind, "busBusy", "SDA was held low again before the scan could start");
    }
  }
  std::vector<double> found;
  for (unsigned a = kFirstAddress; a <= kLastAddress; ++a) {
    if ((answer[1 + a - kFirstAddress] & 1) == 0) found.push_back(a);
  }
  plhs[0] = mxCreateDoubleMatrix(1, found.size(), mxREAL);
  std::copy(found.begin(), found.end(), mxGetPr(plhs[0]));
}

const Op kOps[] = {
    {"write", write},
    {"read", read},
    {"writeRead", write_read},
    {"readRegister", read_register},
    {"writeRegister", write_register},
    {"scan", scan},
    {"configureDigitalPin", mpsse_configure_pin},
    {"writeDigitalPin", mpsse_write_pin},
    {"readDigitalPin", mpsse_read_pin},
    {"actualBitRate", mpsse_actual_rate},
};

// --- the device ----------------------------------------------------------------

void configure(Port &port, mpsse::Commands &c) {
  mpsse_engine_settings(port, c, three_phase(port), port.settings.mpsse.clock_stretching,
                        mpsse::kSck | mpsse::kDo | mpsse::kDi);
  mpsse::i2c_idle(setup_of(port), port.mpsse.pins);
  mpsse_pins(port, c);
}

// The bus is checked as the object is made: a bus held low is reported
// before any script's transfer.
void start(Port &port) {
  mpsse_start(port, configure);
  check_bus(port);
}

void idle(Port &port) { mpsse::i2c_idle(setup_of(port), port.mpsse.pins); }
void finish(Port &port) { mpsse_finish(port, idle); }

const Device kDevice = {
    kKind,   10.0,    kSettings, std::size(kSettings),
    nullptr, mpsse_require_driver<kKind>, mpsse_list<kKind>, start,
    nullptr, nullptr, nullptr, nullptr,
    kOps,    std::size(kOps), mpsse_check_listed<kKind>, mpsse_identify,
    finish,  100e3,
};

}  // namespace

const Device &i2c_device() { return kDevice; }

}  // namespace port
