#include "mpsse_port.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "datatypes.h"

namespace port {

namespace {

// The longest wait handed to the driver at once: Ctrl-C is answered between
// two waits.
constexpr ULONG kSliceMs = 40;
// How long the first synchronisation waits for the engine's answer at most:
// a chip without an MPSSE never answers.
constexpr double kSyncWaitS = 1.0;
constexpr UCHAR kLatencyMs = 2;

void check(Kind kind, const char *function, FT_STATUS status) {
  if (status != FT_OK) driver_error(kind, function, status);
}

void wait_at_most(Port &port, ULONG ms) {
  if (port.slice_ms == ms) return;
  check(port.kind, "FT_SetTimeouts", d2xx_data(port.kind).FT_SetTimeouts(port.handle(), ms, ms));
  port.slice_ms = ms;
}

// Writes all of `bytes` before the deadline; false when the driver took
// fewer in time.
bool write_all(Port &port, const std::vector<std::uint8_t> &bytes, const Deadline &deadline) {
  std::size_t done = 0;
  for (bool first = true; done < bytes.size(); first = false) {
    ULONG ms = deadline.next_ms(kSliceMs);
    if (ms == 0) {
      if (!first) return false;
      ms = 1;  // Timeout 0: what the driver takes at once
    }
    wait_at_most(port, ms);
    DWORD written = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0xFFFFFFFFu));
    check(port.kind, "FT_Write",
          d2xx_data(port.kind).FT_Write(port.handle(), const_cast<std::uint8_t *>(bytes.data() + done),
                                        ask, &written));
    done += std::min(written, ask);
    port.written += std::min(written, ask);
    if (done < bytes.size()) answer_interrupt();
  }
  return true;
}

// Reads `size` bytes before the deadline; returns how many came.
std::size_t read_all(Port &port, std::uint8_t *out, std::size_t size, const Deadline &deadline) {
  std::size_t done = 0;
  while (done < size) {
    const ULONG ms = deadline.next_ms(kSliceMs);
    if (ms == 0) break;
    wait_at_most(port, ms);
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, 0xFFFFFFFFu));
    check(port.kind, "FT_Read", d2xx_data(port.kind).FT_Read(port.handle(), out + done, ask, &got));
    done += std::min(got, ask);
    if (done < size) answer_interrupt();
  }
  return done;
}

// Remembers when the engine will have clocked `bytes` more command bytes,
// each taken as eight bits at the clock rate: about right for SPI data, long
// for I2C, whose commands outnumber its bits; at most the Timeout, which
// bounds every transaction's time on the wire.
void note_wire_time(Port &port, std::size_t bytes) {
  using namespace std::chrono;
  if (!(port.mpsse.clock.rate > 0)) return;
  const double s = std::min(8.0 * static_cast<double>(bytes) / port.mpsse.clock.rate,
                            std::min(port.settings.timeout, 3600.0));
  port.mpsse.wire_until = std::max(steady_clock::now(), port.mpsse.wire_until) +
                          duration_cast<steady_clock::duration>(duration<double>(s));
}

// Drops what the driver holds in both directions and what still trickles in,
// sends two bad commands and waits for their answers 0xFA 0xAA 0xFA 0xAB in a
// row, whatever came before them (the rest of an answer that was given up
// on: data may hold one such pair, hardly both). False when they do not come
// in time.
bool synchronise(Port &port, double wait_s) {
  check(port.kind, "FT_Purge",
        d2xx_data(port.kind).FT_Purge(port.handle(), d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX));
  const Deadline deadline(wait_s);
  std::uint8_t stale[512];
  while (read_all(port, stale, sizeof stale, Deadline(2.0 * kLatencyMs / 1000.0)) != 0 &&
         !deadline.passed()) {
  }
  if (!write_all(port, {mpsse::kBadCommand, mpsse::kBadCommand2, mpsse::kSendNow}, deadline)) {
    return false;
  }
  const std::uint8_t want[4] = {mpsse::kBadAnswer, mpsse::kBadCommand, mpsse::kBadAnswer,
                                mpsse::kBadCommand2};
  std::uint8_t last[4] = {0, 0, 0, 0};
  for (;;) {
    std::uint8_t b = 0;
    if (read_all(port, &b, 1, deadline) != 1) return false;
    std::memmove(last, last + 1, 3);
    last[3] = b;
    if (std::memcmp(last, want, 4) == 0) return true;
  }
}

// The engine answers an opcode it does not know with 0xFA and the opcode.
std::string refused_commands(const std::uint8_t *answer, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    if (answer[i] != mpsse::kBadAnswer) continue;
    char one[16];
    std::snprintf(one, sizeof one, "%s0x%02X", text.empty() ? "" : ", ", answer[i + 1]);
    text += one;
  }
  return text;
}

}  // namespace

void mpsse_require_driver(Kind kind) {
  d2xx_api(kind);
  d2xx_data(kind);
  d2xx_bitmode(kind);
}

std::vector<Listed> mpsse_list(Kind kind) {
  return read_list(kind, d2xx_api(kind), +[](const d2xx::FT_DEVICE_LIST_INFO_NODE &node) {
    return (node.Flags & d2xx::FT_FLAGS_OPENED) != 0;
  });
}

void mpsse_check_listed(Kind kind, const Listed &entry) {
  const mpsse::Chip chip = mpsse::chip_of(entry.type, entry.description);
  if (chip.has_mpsse) return;
  const bool channel = entry.type == d2xx::FT_DEVICE_2232H || entry.type == d2xx::FT_DEVICE_4232H ||
                       entry.type == d2xx::FT_DEVICE_2232C;
  raise(kind, "notSupported",
        "'%s' is %s (Type %u)%s, which has no MPSSE engine for SPI and I2C; "
        "it was not attached",
        entry.description.c_str(), chip.name, entry.type,
        channel ? " on a channel without the engine (only A has it on an FT2232C/D; A and B "
                  "on an FT2232H and FT4232H)"
                : "");
}

void mpsse_identify(Port &port, const std::string &description) {
  // uartattach attaches the last of equal descriptions.
  const std::vector<Listed> listed = mpsse_list(port.kind);
  for (auto entry = listed.rbegin(); entry != listed.rend(); ++entry) {
    if (entry->description != description) continue;
    mpsse_check_listed(port.kind, *entry);
    port.mpsse.chip = mpsse::chip_of(entry->type, entry->description);
    return;
  }
  raise(port.kind, "notSupported",
        "the attached device '%s' is not in the device list, so whether it has an MPSSE "
        "cannot be told; it was closed",
        description.c_str());
}

void mpsse_engine_settings(Port &port, mpsse::Commands &c, bool three_phase, bool adaptive,
                           std::uint8_t drive_zero_low) {
  const mpsse::Chip &chip = port.mpsse.chip;
  c.put(mpsse::kLoopbackOff);
  if (chip.has_div5) {
    c.divisor(port.mpsse.clock);
    // Three-phase and adaptive clocking are the high-speed chips' commands.
    c.put(three_phase ? mpsse::kThreePhaseOn : mpsse::kThreePhaseOff);
    c.put(adaptive ? mpsse::kAdaptiveOn : mpsse::kAdaptiveOff);
  } else {
    c.put(mpsse::kDivisor, static_cast<std::uint8_t>(port.mpsse.clock.divisor & 0xFF),
          static_cast<std::uint8_t>(port.mpsse.clock.divisor >> 8));
  }
  if (chip.open_drain) c.put(mpsse::kDriveZeroOnly, drive_zero_low, 0);
}

void mpsse_pins(Port &port, mpsse::Commands &c) {
  c.set_pins(port.mpsse.pins, 0);
  if (port.mpsse.chip.high_pins > 0) c.set_pins(port.mpsse.pins, 1);
}

namespace {

// Enters MPSSE mode, synchronises and sends the settings, confirmed in the
// same round trip. False, with the reason in *why and the bit mode reset,
// when the engine is silent or refuses a command.
bool start_engine(Port &port, std::string *why) {
  const Kind kind = port.kind;
  const FT_HANDLE h = port.handle();
  const d2xx::BitModeApi &bits = d2xx_bitmode(kind);
  port.mpsse.ready = false;
  // Answers an earlier engine left are dropped, not left unread.
  check(kind, "FT_Purge", d2xx_data(kind).FT_Purge(h, d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX));
  check(kind, "FT_SetBitMode", bits.FT_SetBitMode(h, 0, d2xx::FT_BITMODE_RESET));
  check(kind, "FT_Purge", d2xx_data(kind).FT_Purge(h, d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX));
  check(kind, "FT_SetLatencyTimer", d2xx_api(kind).FT_SetLatencyTimer(h, kLatencyMs));
  wait_at_most(port, kSliceMs);
  check(kind, "FT_SetBitMode", bits.FT_SetBitMode(h, 0, d2xx::FT_BITMODE_MPSSE));
  const double wait = std::clamp(port.settings.timeout, 0.1, kSyncWaitS);
  char text[256];
  if (!synchronise(port, wait)) {
    bits.FT_SetBitMode(h, 0, d2xx::FT_BITMODE_RESET);
    std::snprintf(text, sizeof text,
                  "the device did not answer as an MPSSE engine does (no answer to the "
                  "bad-command check within %g s)",
                  wait);
    *why = text;
    return false;
  }
  mpsse::Commands c;
  port.mpsse.configure(port, c);
  // A command the engine refused is answered before the closing check.
  c.put(mpsse::kBadCommand);
  c.send_now();
  // Answers come in pairs: 0xFA and an opcode refused, until the check's own.
  const Deadline deadline(wait);
  std::vector<std::uint8_t> answer;
  bool confirmed = false;
  if (write_all(port, c.bytes(), deadline)) {
    std::uint8_t pair[2];
    while (!confirmed && answer.size() < 64 && read_all(port, pair, 2, deadline) == 2) {
      confirmed = pair[0] == mpsse::kBadAnswer && pair[1] == mpsse::kBadCommand;
      if (!confirmed) answer.insert(answer.end(), pair, pair + 2);
    }
  }
  if (!confirmed || !answer.empty()) {
    const std::string refused = refused_commands(answer.data(), answer.size());
    bits.FT_SetBitMode(h, 0, d2xx::FT_BITMODE_RESET);
    std::snprintf(text, sizeof text, "the engine of this %s did not take its settings (%s)",
                  port.mpsse.chip.name,
                  refused.empty() ? "no confirmation" : ("refused " + refused).c_str());
    *why = text;
    return false;
  }
  port.mpsse.ready = true;
  port.mpsse.needs_sync = false;
  return true;
}

// An engine that stalls (adaptive clocking with nothing following the clock)
// executes nothing more until its bit mode is reset: it is started again
// with every setting as the object has it now.
void restart(Port &port) {
  std::string why;
  if (!start_engine(port, &why)) {
    raise(port.kind, "timeout",
          "the engine did not answer an earlier call and does not answer now: %s; nothing "
          "was sent",
          why.c_str());
  }
}

}  // namespace

void mpsse_start(Port &port, void (*configure)(Port &port, mpsse::Commands &c)) {
  port.mpsse.configure = configure;
  std::string why;
  if (!start_engine(port, &why)) {
    raise(port.kind, "notSupported", "%s; its bit mode was reset and it was closed",
          why.c_str());
  }
}

void mpsse_finish(Port &port, void (*idle)(Port &port)) {
  const hub::Api *api = hub::get(D2XX_LIBRARY, nullptr);
  if (api == nullptr) return;
  const d2xx::DataApi *data = api->d2xx_data(D2XX_LIBRARY, nullptr);
  const d2xx::BitModeApi *bits = api->d2xx_bitmode(D2XX_LIBRARY, nullptr);
  if (data == nullptr || bits == nullptr) return;
  if (port.mpsse.ready && !port.mpsse.needs_sync) {
    // The pins idle, then a bad command whose answer says the engine has
    // carried out everything before it (a write's last chip-select release
    // included) before the bit mode reset can overtake it.
    idle(port);
    mpsse::Commands c;
    mpsse_pins(port, c);
    c.put(mpsse::kBadCommand);
    c.send_now();
    // A write still clocking (a flash page's last bytes) is waited for as
    // long as it may take, with slack for USB.
    using namespace std::chrono;
    const double left =
        duration<double>(port.mpsse.wire_until - steady_clock::now()).count();
    const Deadline deadline(std::max(0.0, left) + 0.5);
    bool sent = data->FT_SetTimeouts(port.handle(), kSliceMs, kSliceMs) == FT_OK;
    port.slice_ms = kSliceMs;
    for (std::size_t at = 0; sent && at < c.bytes().size();) {
      DWORD done = 0;
      sent = data->FT_Write(port.handle(), const_cast<std::uint8_t *>(c.bytes().data() + at),
                            static_cast<DWORD>(c.bytes().size() - at), &done) == FT_OK &&
             (done > 0 || !deadline.passed());
      at += done;
    }
    std::uint8_t last[2] = {0, 0};
    while (sent && !deadline.passed() &&
           !(last[0] == mpsse::kBadAnswer && last[1] == mpsse::kBadCommand)) {
      std::uint8_t b = 0;
      DWORD got = 0;
      if (data->FT_Read(port.handle(), &b, 1, &got) != FT_OK) break;
      if (got == 0) continue;
      last[0] = last[1];
      last[1] = b;
    }
  }
  // An answer given up on is dropped, not left unread.
  data->FT_Purge(port.handle(), d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX);
  bits->FT_SetBitMode(port.handle(), 0, d2xx::FT_BITMODE_RESET);
  port.mpsse.ready = false;
}

void mpsse_transact(Port &port, const mpsse::Commands &c, std::uint8_t *answer) {
  const Deadline deadline(port.settings.timeout);
  if (port.mpsse.needs_sync && !synchronise(port, std::clamp(port.settings.timeout, 0.1, kSyncWaitS))) {
    restart(port);
  }
  // Until the whole answer is in, an interrupt or error leaves the engine to
  // be synchronised again.
  port.mpsse.needs_sync = true;
  const unsigned long long before = port.written;
  if (!write_all(port, c.bytes(), deadline)) {
    raise(port.kind, "timeout",
          "the driver did not take the commands within the Timeout (%g s): %llu of %zu bytes; "
          "the engine is synchronised again before the next call",
          port.settings.timeout, static_cast<unsigned long long>(port.written - before),
          c.bytes().size());
  }
  note_wire_time(port, c.bytes().size());
  const std::size_t got = read_all(port, answer, c.answer(), deadline);
  if (got < c.answer()) {
    raise(port.kind, "timeout",
          "the engine's answer did not come within the Timeout (%g s): %zu of %zu bytes; "
          "nothing is returned, and the engine is synchronised again before the next call",
          port.settings.timeout, got, c.answer());
  }
  port.mpsse.needs_sync = false;
}

FT_STATUS mpsse_send_settings(Port &port, const mpsse::Commands &c, const char **function) {
  *function = "FT_Write";
  if (!port.mpsse.ready) return FT_OK;  // the start sends every setting
  mpsse_transact(port, c, nullptr);  // no answer asked for
  return FT_OK;
}

std::vector<std::uint8_t> mpsse_bytes(Kind kind, const mxArray *data, const char *what) {
  Encoded encoded;
  const char *why = "";
  if (data == nullptr || !encode(data, uint8_type(), false, &encoded, &why)) {
    raise(kind, "invalidValue",
          "%s must be bytes: whole numbers from 0 to 255 (any numeric class) or char codes "
          "up to 255; nothing was sent",
          what);
  }
  return std::vector<std::uint8_t>(encoded.bytes, encoded.bytes + encoded.size);
}

std::size_t mpsse_count(Kind kind, const mxArray *count, std::uint64_t low, std::uint64_t high,
                        const char *what) {
  std::uint64_t n = 0;
  if (count == nullptr || !count_of(count, high, &n) || n < low) {
    raise(kind, "invalidValue", "%s must be a whole number from %llu to %llu", what,
          static_cast<unsigned long long>(low), static_cast<unsigned long long>(high));
  }
  return static_cast<std::size_t>(n);
}

void mpsse_check_duration(const Port &port, double bits) {
  const double seconds = bits / port.mpsse.clock.rate;
  if (seconds > port.settings.timeout) {
    raise(port.kind, "invalidValue",
          "%.0f bits take %g s on the wire at %g bits per second, longer than the Timeout "
          "(%g s): raise the Timeout or the BitRate; nothing was sent",
          bits, seconds, port.mpsse.clock.rate, port.settings.timeout);
  }
}

mxArray *mpsse_row(const std::uint8_t *bytes, std::size_t n) {
  mxArray *row = mxCreateUninitNumericMatrix(1, n, mxUINT8_CLASS, mxREAL);
  if (n != 0) std::memcpy(mxGetData(row), bytes, n);
  return row;
}

int mpsse_pin_named(const mxArray *name) {
  char text[8];
  if (!text_of(name, text, sizeof text) || std::strlen(text) != 2) return -1;
  const char bank = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if ((bank != 'D' && bank != 'C') || text[1] < '0' || text[1] > '7') return -1;
  return (bank == 'C' ? 8 : 0) + (text[1] - '0');
}

const char *mpsse_pin_name(int pin) {
  static const char *const names[16] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7",
                                        "C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7"};
  return pin >= 0 && pin < 16 ? names[pin] : "?";
}

bool mpsse_pin_exists(const Port &port, int pin) {
  return pin >= 0 && (pin < 8 || pin - 8 < port.mpsse.chip.high_pins);
}

std::uint16_t mpsse_bus_pins(const Port &port) {
  std::uint16_t bus = 0x07;
  if (port.kind == Kind::Spi) bus |= static_cast<std::uint16_t>(1u << port.settings.mpsse.cs_pin);
  if (port.kind == Kind::I2c && port.settings.mpsse.clock_stretching) bus |= 0x80;
  return bus;
}

namespace {

int digital_pin(Port &port, const mxArray *name) {
  const int pin = mpsse_pin_named(name);
  if (pin < 0) {
    raise(port.kind, "invalidValue", "a pin is named \"D3\"..\"D7\" or \"C0\"..\"C7\"");
  }
  if (!mpsse_pin_exists(port, pin)) {
    raise(port.kind, "invalidValue", "this %s channel has no pin %s", port.mpsse.chip.name,
          mpsse_pin_name(pin));
  }
  if ((mpsse_bus_pins(port) >> pin) & 1) {
    raise(port.kind, "invalidValue", "%s is a bus pin of this %s object, not a digital pin",
          mpsse_pin_name(pin), name_of(port.kind));
  }
  return pin;
}

// The pin state as it was when a pin command does not go through.
struct PinsRestore {
  Port &port;
  mpsse::Pins saved;
  bool kept = false;
  ~PinsRestore() {
    if (!kept) port.mpsse.pins = saved;
  }
};

// Writes the byte that holds `pin` as the object's pin state has it; the
// bus pins in it keep their idle levels.
void write_pin_byte(Port &port, int pin) {
  mpsse::Commands c;
  c.set_pins(port.mpsse.pins, pin / 8);
  mpsse_transact(port, c, nullptr);
}

}  // namespace

void mpsse_configure_pin(Port &port, int, mxArray *[], int nrhs, const mxArray *prhs[]) {
  const int pin = digital_pin(port, nrhs > 2 ? prhs[2] : nullptr);
  const mxArray *mode = nrhs > 3 ? prhs[3] : nullptr;
  const bool output = text_is(mode, "output");
  if (!output && !text_is(mode, "input")) {
    raise(port.kind, "invalidValue", "a pin's mode is \"input\" or \"output\"");
  }
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (pin % 8));
  mpsse::Pins saved = port.mpsse.pins;
  std::uint8_t &dir = port.mpsse.pins.dir[pin / 8];
  dir = static_cast<std::uint8_t>(output ? dir | bit : dir & ~bit);
  PinsRestore restore{port, saved};
  write_pin_byte(port, pin);
  restore.kept = true;
}

void mpsse_write_pin(Port &port, int, mxArray *[], int nrhs, const mxArray *prhs[]) {
  const int pin = digital_pin(port, nrhs > 2 ? prhs[2] : nullptr);
  double v = -1;
  if (nrhs < 4 || !scalar_of(prhs[3], &v) || !(v == 0 || v == 1)) {
    raise(port.kind, "invalidValue", "a pin's value is 0, 1, true or false");
  }
  if (((port.mpsse.pins.dir[pin / 8] >> (pin % 8)) & 1) == 0) {
    raise(port.kind, "invalidValue",
          "%s is an input: configureDigitalPin(obj, \"%s\", \"output\") first",
          mpsse_pin_name(pin), mpsse_pin_name(pin));
  }
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (pin % 8));
  const mpsse::Pins saved = port.mpsse.pins;
  std::uint8_t &value = port.mpsse.pins.value[pin / 8];
  value = static_cast<std::uint8_t>(v == 1 ? value | bit : value & ~bit);
  PinsRestore restore{port, saved};
  write_pin_byte(port, pin);
  restore.kept = true;
}

void mpsse_read_pin(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  const int pin = digital_pin(port, nrhs > 2 ? prhs[2] : nullptr);
  mpsse::Commands c;
  c.read_pins(pin / 8);
  c.send_now();
  std::uint8_t level = 0;
  mpsse_transact(port, c, &level);
  plhs[0] = mxCreateDoubleScalar((level >> (pin % 8)) & 1);
}

void mpsse_actual_rate(Port &port, int, mxArray *plhs[], int, const mxArray *[]) {
  plhs[0] = mxCreateDoubleScalar(port.mpsse.clock.rate);
}

}  // namespace port
