// What an spiport object does through the MPSSE: its settings, and each
// transaction (chip select asserted once, the bytes clocked, chip select
// released) as one write of commands and one read of the answer.

#include <cmath>

#include "../port/device.h"
#include "../port/mpsse_port.h"

namespace port {

namespace {

// Passed to raise, mpsse_bytes, mpsse_count and the templated helpers, so their errors and
// listings name the SPI kind.
constexpr Kind kKind = Kind::Spi;

// Splits the pin number into a byte and a bit. For example, pin 11 (C3) gives cs_byte 1 and
// cs_mask 0x08, while pins 3-7 give byte 0.
mpsse::SpiSetup setup_of(const Settings &s) {
  mpsse::SpiSetup spi;
  spi.mode = s.mpsse.spi_mode;
  spi.lsb_first = s.mpsse.lsb_first;
  spi.cs_byte = s.mpsse.cs_pin / 8;
  spi.cs_mask = static_cast<std::uint8_t>(1u << (s.mpsse.cs_pin % 8));
  spi.cs_active_high = s.mpsse.cs_active_high;
  return spi;
}

// --- settings ---------------------------------------------------------------

bool parse_rate(const mxArray *value, Settings &s, const char **why) {
  // The rate is only validated here. The asked rate is stored, and each chip's actual divisor is
  // worked out again in apply_rate.
  double v = 0;
  mpsse::Clock clock;
  if (!scalar_of(value, &v) || !std::isfinite(v) || !mpsse::clock_for(v, false, false, &clock)) {
    *why = "it must be a number of bits per second the engine can make: 92 Hz or more "
           "(the fastest rate the engine's divisor gives not above it is used: ActualBitRate)";
    return false;
  }
  s.mpsse.bit_rate = v;
  return true;
}

bool parse_mode(const mxArray *value, Settings &s, const char **why) {
  double v = -1;
  // Only modes 0 and 2 pass, and they are stored as an int.
  if (!scalar_of(value, &v) || !(v == 0 || v == 2)) {
    *why = "it must be 0 or 2 (modes 1 and 3 are not offered: the MPSSE engine has no "
           "native way to clock them with a correct first bit)";
    return false;
  }
  s.mpsse.spi_mode = static_cast<int>(v);
  return true;
}

bool parse_order(const mxArray *value, Settings &s, const char **why) {
  if (text_is(value, "msb-first")) s.mpsse.lsb_first = false;
  else if (text_is(value, "lsb-first")) s.mpsse.lsb_first = true;
  else *why = "it must be \"msb-first\" or \"lsb-first\"";
  // When the text is neither "msb-first" nor "lsb-first", lsb_first is left alone, and the
  // repeated tests make the result false alongside why.
  return text_is(value, "msb-first") || text_is(value, "lsb-first");
}

bool parse_cs_pin(const mxArray *value, Settings &s, const char **why) {
  const int pin = mpsse_pin_named(value);
  // Numbers 0-2 are the bus lines, so any value below 3 is refused. Whether this channel actually
  // has the pin is checked later, in apply_pins, against the open chip.
  if (pin < 3) {
    *why = "it must name a pin \"D3\"..\"D7\" or \"C0\"..\"C7\" (D0-D2 are the bus)";
    return false;
  }
  s.mpsse.cs_pin = pin;
  return true;
}

bool parse_cs_active(const mxArray *value, Settings &s, const char **why) {
  if (text_is(value, "low")) s.mpsse.cs_active_high = false;
  else if (text_is(value, "high")) s.mpsse.cs_active_high = true;
  else *why = "it must be \"low\" or \"high\"";
  return text_is(value, "low") || text_is(value, "high");
}

FT_STATUS apply_rate(Port &port, const char **function) {
  mpsse::Clock clock;
  // Checked against the slowest rate when parsed; every chip reaches it.
  mpsse::clock_for(port.settings.mpsse.bit_rate, port.mpsse.chip.has_div5, false, &clock);
  // The chosen clock is kept on the port before the command goes out.
  port.mpsse.clock = clock;
  mpsse::Commands c;
  // Chips with divide-by-5 use the Commands helper. Others get the divisor command with the low
  // byte then the high byte; for example, divisor 0x012C sends 0x2C, 0x01.
  if (port.mpsse.chip.has_div5) c.divisor(clock);
  else c.put(mpsse::kDivisor, static_cast<std::uint8_t>(clock.divisor & 0xFF),
             static_cast<std::uint8_t>(clock.divisor >> 8));
  return mpsse_send_settings(port, c, function);
}

// SPIMode, ChipSelectPin and ChipSelectActive: the pins' idle levels. A chip
// select given up stays an output at its inactive level (a digital pin now),
// so that the device on it stays deselected.
FT_STATUS apply_pins(Port &port, const char **function) {
  const int pin = port.settings.mpsse.cs_pin;
  if (!mpsse_pin_exists(port, pin)) {
    raise(kKind, "invalidValue", "ChipSelectPin: this %s channel has no pin %s",
          port.mpsse.chip.name, mpsse_pin_name(pin));
  }
  // spi_idle sets the idle levels for the mode and chip select in the port's pin state, and
  // mpsse_pins turns that state into the commands sent.
  mpsse::spi_idle(setup_of(port.settings), port.mpsse.pins);
  mpsse::Commands c;
  mpsse_pins(port, c);
  return mpsse_send_settings(port, c, function);
}

mxArray *rate_value(const Settings &s) { return mxCreateDoubleScalar(s.mpsse.bit_rate); }
mxArray *mode_value(const Settings &s) { return mxCreateDoubleScalar(s.mpsse.spi_mode); }
mxArray *order_value(const Settings &s) {
  return mxCreateString(s.mpsse.lsb_first ? "lsb-first" : "msb-first");
}
mxArray *cs_pin_value(const Settings &s) { return mxCreateString(mpsse_pin_name(s.mpsse.cs_pin)); }
mxArray *cs_active_value(const Settings &s) {
  return mxCreateString(s.mpsse.cs_active_high ? "high" : "low");
}

// BitOrder needs no apply step because setup_of reads lsb_first again at every transfer.
const Setting kSettings[] = {
    {"BitRate", parse_rate, apply_rate, rate_value, nullptr, false},
    {"SPIMode", parse_mode, apply_pins, mode_value, nullptr, false},
    {"BitOrder", parse_order, nullptr, order_value, nullptr, false},
    {"ChipSelectPin", parse_cs_pin, apply_pins, cs_pin_value, nullptr, false},
    {"ChipSelectActive", parse_cs_active, apply_pins, cs_active_value, nullptr, false},
    {"Timeout", parse_timeout, nullptr, timeout_value, nullptr, false},
    {"Tag", parse_tag, nullptr, nullptr, initial_tag, false},
    {"UserData", parse_user_data, nullptr, nullptr, initial_user_data, false},
};

// --- the device ----------------------------------------------------------------

void configure(Port &port, mpsse::Commands &c) {
  // The engine settings come first, then the idle pin levels, all in the one command batch that
  // mpsse_start sends.
  mpsse_engine_settings(port, c, false, false, 0);
  mpsse::spi_idle(setup_of(port.settings), port.mpsse.pins);
  mpsse_pins(port, c);
}

void start(Port &port) { mpsse_start(port, configure); }

// Used by finish to return the pins to their idle state before mpsse_finish.
void idle(Port &port) { mpsse::spi_idle(setup_of(port.settings), port.mpsse.pins); }

void finish(Port &port) { mpsse_finish(port, idle); }

// A read's count: up to the machine's memory.
std::uint64_t most_bytes() { return machine_memory(); }

// One transaction; the bytes read as a uint8 row when `direction` reads.
mxArray *transfer(Port &port, std::uint8_t direction, const std::uint8_t *out, std::size_t n) {
  // Eight clocks per byte are checked before any command is built.
  mpsse_check_duration(port, 8.0 * static_cast<double>(n));
  // The row has n columns only when the transfer reads; a write-only transfer gets a 1x0 result.
  mxArray *result = mxCreateUninitNumericMatrix(1, (direction & mpsse::kIn) != 0 ? n : 0,
                                                mxUINT8_CLASS, mxREAL);
  // Zero bytes send no commands and return the empty result.
  if (n == 0) return result;
  mpsse::Commands c;
  mpsse::spi_transfer(c, setup_of(port.settings), port.mpsse.pins, direction, out, n);
  // The answer bytes are written straight into the result's storage.
  mpsse_transact(port, c, static_cast<std::uint8_t *>(mxGetData(result)));
  // Adds this transaction's answer bytes to the port's running read count.
  port.read += c.answer();
  return result;
}

// ftdiport_io('writeRead', OBJECT, DATA): as many bytes in as went out.
void write_read(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  // A missing DATA argument reaches mpsse_bytes as null.
  const std::vector<std::uint8_t> out = mpsse_bytes(kKind, nrhs > 2 ? prhs[2] : nullptr, "dataOut");
  plhs[0] = transfer(port, mpsse::kOut | mpsse::kIn, out.data(), out.size());
}

void write(Port &port, int, mxArray *[], int nrhs, const mxArray *prhs[]) {
  const std::vector<std::uint8_t> out = mpsse_bytes(kKind, nrhs > 2 ? prhs[2] : nullptr, "data");
  // A write still builds its result and destroys it at once.
  mxDestroyArray(transfer(port, mpsse::kOut, out.data(), out.size()));
}

void read(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  // The count runs from 0 up to the machine's memory.
  const std::size_t n = mpsse_count(kKind, nrhs > 2 ? prhs[2] : nullptr, 0, most_bytes(), "count");
  plhs[0] = transfer(port, mpsse::kIn, nullptr, n);
}

const Op kOps[] = {
    {"writeRead", write_read},
    {"write", write},
    {"read", read},
    {"configureDigitalPin", mpsse_configure_pin},
    {"writeDigitalPin", mpsse_write_pin},
    {"readDigitalPin", mpsse_read_pin},
    {"actualBitRate", mpsse_actual_rate},
};

const Device kDevice = {
    kKind,   10.0,    kSettings, std::size(kSettings),
    nullptr, mpsse_require_driver<kKind>, mpsse_list<kKind>, start,
    nullptr, nullptr, nullptr, nullptr,
    kOps,    std::size(kOps), mpsse_check_listed<kKind>, mpsse_identify,
    finish,  1e6,
};

}  // namespace

const Device &spi_device() { return kDevice; }

}  // namespace port
