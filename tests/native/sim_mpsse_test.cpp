// The MPSSE engine of the simulated D2XX driver and the devices on its pins,
// as spiport's and i2cport's tests rely on them: device types, clock edges,
// bit orders and divisors against an SPI flash that samples on its own
// edges, the flash's and the I2C devices' protocols, answers and the latency
// timer, round trips, and misuse. Calls the driver library directly.
// Given the path of tests/sigrok/vcd_decode instead writes transfers as VCD
// files and has sigrok's SPI and I2C decoders read them.
//   sim_mpsse_test MODULE_DIR [VCD_DECODE]
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "../../simdriver/sim_control.h"
#include "../../simdriver/sim_line_control.h"
#include "../../simdriver/sim_mpsse_control.h"
#include "../../uartattach/d2xx.h"
#include "check.h"

using namespace check;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string hex(const Bytes &b) {
  std::string s;
  char item[4];
  for (const std::uint8_t v : b) {
    std::snprintf(item, sizeof item, "%02X ", v);
    s += item;
  }
  return s;
}

struct Driver {
  d2xx::DataApi data{};
  d2xx::BitModeApi bits{};
  FT_STATUS (*FT_Open)(int, FT_HANDLE *) = nullptr;
  FT_STATUS (*FT_Close)(FT_HANDLE) = nullptr;
  FT_STATUS (*FT_SetLatencyTimer)(FT_HANDLE, UCHAR) = nullptr;
  void (*ftsim_reset)() = nullptr;
  long (*ftsim_add_device)(const ftsim_device *) = nullptr;
  void (*ftsim_clear_log)() = nullptr;
  std::size_t (*ftsim_log_size)() = nullptr;
  const char *(*ftsim_log_line)(std::size_t) = nullptr;
  int (*ftsim_log_misuse)(std::size_t) = nullptr;
  long (*ftsim_line_tx)(std::size_t, void *, std::size_t) = nullptr;
  int (*ftsim_mpsse_state)(std::size_t, ftsim_mpsse *) = nullptr;
  int (*ftsim_mpsse_drive)(std::size_t, const char *, int) = nullptr;
  long (*ftsim_mpsse_attach)(std::size_t, const char *, const char *) = nullptr;
  int (*ftsim_mpsse_detach)(std::size_t) = nullptr;
  int (*ftsim_mpsse_device)(std::size_t, std::size_t, ftsim_bus_device *) = nullptr;
  long (*ftsim_mpsse_memory)(std::size_t, std::size_t, void *, std::size_t) = nullptr;
  int (*ftsim_mpsse_store)(std::size_t, std::size_t, const void *, std::size_t, std::size_t) = nullptr;
  int (*ftsim_mpsse_vcd)(std::size_t, const char *, const char *) = nullptr;
  const char *(*ftsim_last_error)() = nullptr;

  explicit Driver(const std::string &dir) {
    const std::string path = dir + "/libd2xx_sim.so";
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
      std::exit(2);
    }
#define BIND(slot) bind(lib, #slot, slot)
    bind(lib, "FT_SetTimeouts", data.FT_SetTimeouts);
    bind(lib, "FT_Read", data.FT_Read);
    bind(lib, "FT_Write", data.FT_Write);
    bind(lib, "FT_GetQueueStatus", data.FT_GetQueueStatus);
    bind(lib, "FT_Purge", data.FT_Purge);
    bind(lib, "FT_SetBitMode", bits.FT_SetBitMode);
    bind(lib, "FT_GetBitMode", bits.FT_GetBitMode);
    bind(lib, "FT_SetUSBParameters", bits.FT_SetUSBParameters);
    BIND(FT_Open);
    BIND(FT_Close);
    BIND(FT_SetLatencyTimer);
    BIND(ftsim_reset);
    BIND(ftsim_add_device);
    BIND(ftsim_clear_log);
    BIND(ftsim_log_size);
    BIND(ftsim_log_line);
    BIND(ftsim_log_misuse);
    BIND(ftsim_line_tx);
    BIND(ftsim_mpsse_state);
    BIND(ftsim_mpsse_drive);
    BIND(ftsim_mpsse_attach);
    BIND(ftsim_mpsse_detach);
    BIND(ftsim_mpsse_device);
    BIND(ftsim_mpsse_memory);
    BIND(ftsim_mpsse_store);
    BIND(ftsim_mpsse_vcd);
    BIND(ftsim_last_error);
#undef BIND
  }

  // A fresh simulator with one device of `type` open, its log empty.
  FT_HANDLE fresh(std::uint32_t type = d2xx::FT_DEVICE_232H,
                  const std::string &description = "Single RS232-HS") const {
    ftsim_reset();
    ftsim_device d{};
    d.type = type;
    d.description = description.c_str();
    d.description_len = description.size();
    ftsim_add_device(&d);
    FT_HANDLE h = nullptr;
    FT_Open(0, &h);
    data.FT_SetTimeouts(h, 200, 200);
    ftsim_clear_log();
    return h;
  }

  // Resets the bit mode, enters MPSSE mode and synchronises: true when the
  // bad-command answer came back.
  bool enter(FT_HANDLE h) const {
    bits.FT_SetBitMode(h, 0, d2xx::FT_BITMODE_RESET);
    bits.FT_SetBitMode(h, 0, d2xx::FT_BITMODE_MPSSE);
    return transfer(h, {0xAA, 0x87}, 2) == Bytes{0xFA, 0xAA};
  }

  void write(FT_HANDLE h, Bytes bytes) const {
    DWORD written = 0;
    data.FT_Write(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written);
  }
  Bytes read(FT_HANDLE h, DWORD n) const {
    Bytes b(n);
    DWORD got = 0;
    data.FT_Read(h, b.data(), n, &got);
    b.resize(got);
    return b;
  }
  Bytes transfer(FT_HANDLE h, const Bytes &commands, DWORD answer) const {
    write(h, commands);
    return read(h, answer);
  }

  ftsim_mpsse state() const {
    ftsim_mpsse s{};
    ftsim_mpsse_state(0, &s);
    return s;
  }
  long attach(const char *kind, const char *options = "") const {
    const long k = ftsim_mpsse_attach(0, kind, options);
    if (k < 0) std::fprintf(stderr, "attach %s: %s\n", kind, ftsim_last_error());
    return k;
  }
  Bytes memory(long k) const {
    Bytes m(static_cast<std::size_t>(ftsim_mpsse_memory(0, static_cast<std::size_t>(k), nullptr, 0)));
    ftsim_mpsse_memory(0, static_cast<std::size_t>(k), m.data(), m.size());
    return m;
  }
  std::vector<std::string> misuse() const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < ftsim_log_size(); ++i) {
      if (ftsim_log_misuse(i)) lines.emplace_back(ftsim_log_line(i));
    }
    return lines;
  }
  bool misused(const std::string &text) const {
    for (const std::string &line : misuse()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// ---- SPI: mode 0 on D0-D3 with CS on D3, active low.

// Pins with the clock at `idle`, MOSI low, CS high (inactive) or low.
Bytes pins(bool idle, bool cs_active) {
  return {0x80, static_cast<std::uint8_t>((idle ? 1 : 0) | (cs_active ? 0 : 0x08)), 0x0B};
}

// One chip-select framed transfer: `op` clocks `out` out and as many bytes in.
Bytes spi_frame(std::uint8_t op, bool idle, const Bytes &out) {
  const auto n = static_cast<std::uint16_t>(out.size() - 1);
  return pins(idle, false) + pins(idle, true) +
         Bytes{op, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)} + out +
         pins(idle, false) + Bytes{0x87};
}

Bytes spi(const Driver &d, FT_HANDLE h, const Bytes &out, std::uint8_t op = 0x31,
          bool idle = false) {
  return d.transfer(h, spi_frame(op, idle, out), static_cast<DWORD>(out.size()));
}

Bytes setup_clock(bool div5, std::uint16_t divisor) {
  return {static_cast<std::uint8_t>(div5 ? 0x8B : 0x8A), 0x97, 0x8D, 0x85, 0x86,
          static_cast<std::uint8_t>(divisor & 0xFF), static_cast<std::uint8_t>(divisor >> 8)};
}

std::uint8_t reversed(std::uint8_t v) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((v >> i) & 1) << (7 - i)));
  return r;
}

void test_device_types(const Driver &d) {
  struct Case {
    std::uint32_t type;
    const char *description;
    bool engine;
  };
  const Case cases[] = {
      {d2xx::FT_DEVICE_232H, "Single RS232-HS", true},
      {d2xx::FT_DEVICE_2232H, "Dual RS232-HS A", true},
      {d2xx::FT_DEVICE_2232H, "Dual RS232-HS B", true},
      {d2xx::FT_DEVICE_4232H, "Quad RS232-HS B", true},
      {d2xx::FT_DEVICE_4232H, "Quad RS232-HS C", false},
      {d2xx::FT_DEVICE_2232C, "Dual RS232 A", true},
      {d2xx::FT_DEVICE_2232C, "Dual RS232 B", false},
      {d2xx::FT_DEVICE_232R, "FT232R USB UART", false},
      {9, "FT230X Basic UART", false},
  };
  for (const Case &c : cases) {
    const FT_HANDLE h = d.fresh(c.type, c.description);
    const std::string what = std::string("type ") + std::to_string(c.type) + " " + c.description;
    expect_eq(d.bits.FT_SetBitMode(h, 0, d2xx::FT_BITMODE_MPSSE), FT_STATUS{FT_OK},
              what + ": mode 0x02 accepted");
    const Bytes sync{0xAA, 0x87};
    d.write(h, sync);
    const Bytes answer = d.read(h, 2);
    expect_eq(answer == Bytes({0xFA, 0xAA}), c.engine, what + ": synchronises");
    // Without an engine the bytes leave through TX, as in UART mode.
    Bytes tx(16);
    const long sent = d.ftsim_line_tx(0, tx.data(), tx.size());
    expect_eq(sent, c.engine ? 0L : 2L, what + ": bytes on TX");
    expect_eq(d.state().engine, c.engine ? 1 : 0, what + ": Engine");
    d.FT_Close(h);
  }
  const FT_HANDLE h = d.fresh();
  expect_eq(d.bits.FT_SetBitMode(h, 0xFF, 0x01), FT_STATUS{17}, "bit-bang modes not simulated");
  expect_eq(d.bits.FT_SetUSBParameters(h, 4096, 4096), FT_STATUS{FT_OK}, "USB sizes accepted");
  expect_eq(d.bits.FT_SetUSBParameters(h, 100, 4096), FT_STATUS{6}, "USB size not a multiple of 64");
  expect_eq(d.bits.FT_SetUSBParameters(h, 64, 65536 + 64), FT_STATUS{6}, "USB size above 64 KiB");
  d.FT_Close(h);
}

// Which opcodes and clock idle levels read a flash that samples on its own
// edges: only the matching ones read its JEDEC ID.
void test_spi_edges(const Driver &d) {
  struct Case {
    int device_mode;
    bool idle;
    std::uint8_t op;
    bool reads_id;
  };
  const Case cases[] = {
      {0, false, 0x31, true},   // mode 0: out on falling, in on rising
      {0, false, 0x34, false},  // out on rising, in on falling
      {0, false, 0x30, false},  // both on rising
      // In on falling: sampled just before the edge that changes MISO, the
      // bit the flash held all period long is still there.
      {0, false, 0x35, true},
      {0, true, 0x31, true},    // mode 3 (idle high), same edges
      {2, true, 0x34, true},    // mode 2: out on rising, in on falling
      {2, true, 0x31, false},
      {1, false, 0x34, true},   // mode 1
  };
  for (const Case &c : cases) {
    const FT_HANDLE h = d.fresh();
    const std::string options = "Mode=" + std::to_string(c.device_mode);
    d.attach("spiflash", options.c_str());
    d.enter(h);
    d.write(h, setup_clock(true, 4) + pins(c.idle, false));
    const Bytes got = spi(d, h, {0x9F, 0, 0, 0}, c.op, c.idle);
    char what[96];
    std::snprintf(what, sizeof what, "flash mode %d, clock idle %d, opcode 0x%02X: JEDEC ID %s",
                  c.device_mode, c.idle, c.op, hex(got).c_str());
    expect_eq(got == Bytes({0xFF, 0xEF, 0x40, 0x14}), c.reads_id, what);
    d.FT_Close(h);
  }
  // LSB first: the wire carries each byte reversed.
  const FT_HANDLE h = d.fresh();
  d.attach("spiflash");
  d.enter(h);
  d.write(h, setup_clock(true, 4) + pins(false, false));
  const Bytes got = spi(d, h, {reversed(0x9F), 0, 0, 0}, 0x39);
  expect(got == Bytes({0xFF, reversed(0xEF), reversed(0x40), reversed(0x14)}),
         "LSB first reads the JEDEC ID reversed: " + hex(got));
  d.FT_Close(h);
}

// ---- The VCD file's clock: the time between rising edges of D0.

std::vector<long long> rising_edges(const std::string &path, char id = '!') {
  std::ifstream in(path);
  std::string line;
  long long now = 0;
  int level = -1;
  std::vector<long long> edges;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') now = std::stoll(line.substr(1));
    if ((line[0] == '0' || line[0] == '1') && line.size() == 2 && line[1] == id) {
      const int v = line[0] - '0';
      if (level == 0 && v == 1) edges.push_back(now);
      level = v;
    }
  }
  return edges;
}

void test_divisors(const Driver &d) {
  struct Case {
    bool div5;
    std::uint16_t divisor;
    double hz;
  };
  const Case cases[] = {{false, 0, 30e6}, {false, 1, 15e6}, {false, 29, 1e6},
                        {true, 0, 6e6},   {true, 5, 1e6},   {true, 59, 100e3}};
  const std::string path = "sim_mpsse_test_clock.vcd";
  for (const Case &c : cases) {
    const FT_HANDLE h = d.fresh();
    d.enter(h);
    d.write(h, setup_clock(c.div5, c.divisor) + pins(false, false));
    d.ftsim_mpsse_vcd(0, path.c_str(), "1ps");
    d.transfer(h, {0x31, 1, 0, 0x55, 0xAA, 0x87}, 2);
    d.ftsim_mpsse_vcd(0, "", "");
    const std::vector<long long> edges = rising_edges(path);
    char what[80];
    std::snprintf(what, sizeof what, "%s divisor %u: %g Hz", c.div5 ? "12 MHz" : "60 MHz",
                  c.divisor, c.hz);
    expect_eq(edges.size(), std::size_t{16}, std::string(what) + ": 16 clocks");
    if (edges.size() == 16) {
      const double period_s = (edges.back() - edges.front()) * 1e-12 / 15;
      expect_within(period_s * c.hz, 0.999, 1.001, std::string(what) + ": period");
    }
    expect_eq(d.state().clock_hz, c.hz, std::string(what) + ": ClockHz");
    d.FT_Close(h);
  }
  std::remove(path.c_str());
}

// ---- The flash's own protocol.

void test_flash(const Driver &d) {
  const FT_HANDLE h = d.fresh();
  const long k = d.attach("spiflash", "Size=65536;ProgramTime=0.02;EraseTime=0.03");
  d.enter(h);
  d.write(h, setup_clock(false, 2) + pins(false, false));
  const auto status = [&] { return spi(d, h, {0x05, 0})[1]; };
  Bytes data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);

  // Without write enable a page program changes nothing.
  spi(d, h, Bytes{0x02, 0, 0x10, 0x00} + Bytes(data.begin(), data.begin() + 4));
  expect_eq(d.memory(k)[0x1000], std::uint8_t{0xFF}, "program without write enable");
  spi(d, h, {0x06});
  expect_eq(status(), std::uint8_t{0x02}, "write enable sets bit 1");
  // 20 bytes from 0x10F0: the last 4 wrap to the start of the page.
  spi(d, h, Bytes{0x02, 0, 0x10, 0xF0} + Bytes(data.begin(), data.begin() + 20));
  const std::uint8_t busy = status();
  expect_eq(busy, std::uint8_t{0x01}, "busy while programming, write enable cleared");
  // A busy chip ignores a read: MISO is let go, it reads as ones.
  const Bytes ignored = spi(d, h, {0x03, 0, 0x10, 0xF0, 0, 0});
  expect(ignored[4] == 0xFF && ignored[5] == 0xFF, "busy chip ignores read");
  while (status() & 1) {
  }
  const Bytes m = d.memory(k);
  bool wrapped = true;
  for (int i = 0; i < 16; ++i) wrapped = wrapped && m[0x10F0 + i] == data[i];
  for (int i = 0; i < 4; ++i) wrapped = wrapped && m[0x1000 + i] == data[16 + i];
  expect(wrapped && m[0x1100] == 0xFF, "page program wraps within its page");
  const Bytes read = spi(d, h, {0x03, 0, 0x10, 0xF0, 0, 0, 0});
  expect(Bytes(read.begin() + 4, read.end()) == Bytes(data.begin(), data.begin() + 3),
         "read 0x03 after program: " + hex(read));
  const Bytes fast = spi(d, h, {0x0B, 0, 0x10, 0xF1, 0xFF, 0, 0});
  expect(Bytes(fast.begin() + 5, fast.end()) == Bytes(data.begin() + 1, data.begin() + 3),
         "fast read 0x0B skips a dummy byte: " + hex(fast));
  // Programming only clears bits.
  spi(d, h, {0x06});
  spi(d, h, {0x02, 0, 0x10, 0xF0, 0x0F});
  while (status() & 1) {
  }
  expect_eq(d.memory(k)[0x10F0], std::uint8_t(data[0] & 0x0F), "program ANDs");
  // Sector erase takes its time; then the sector reads 0xFF.
  spi(d, h, {0x06});
  const Clock::time_point start = Clock::now();
  spi(d, h, {0x20, 0, 0x10, 0x00});
  int polls = 0;
  while (status() & 1) ++polls;
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  expect(polls > 0 && took >= 0.029, "sector erase keeps the chip busy about 30 ms");
  const Bytes erased = d.memory(k);
  expect(erased[0x1000] == 0xFF && erased[0x1FFF] == 0xFF && erased[0x10F0] == 0xFF,
         "sector erased");
  // Memory scripted from outside reads back through the wire.
  const Bytes pattern{1, 2, 3, 4};
  d.ftsim_mpsse_store(0, static_cast<std::size_t>(k), pattern.data(), 2, 0xFFFE);
  const Bytes wrap = spi(d, h, {0x03, 0, 0xFF, 0xFE, 0, 0, 0, 0});
  expect(Bytes(wrap.begin() + 4, wrap.end()) == Bytes({1, 2, 0xFF, 0xFF}),
         "read wraps at the end of memory: " + hex(wrap));
  expect_eq(d.ftsim_mpsse_store(0, static_cast<std::size_t>(k), pattern.data(), 3, 65534), -1,
            "store past the end refused");
  d.FT_Close(h);
}

// ---- Bits, loopback, pins, bad commands.

void test_engine(const Driver &d) {
  FT_HANDLE h = d.fresh();
  d.enter(h);
  d.write(h, setup_clock(false, 0) + Bytes{0x80, 0x00, 0x0B, 0x84});
  // Loopback: what goes out comes in; bit reads keep earlier bits above.
  expect(d.transfer(h, {0x31, 2, 0, 0x12, 0x34, 0x56, 0x87}, 3) == Bytes({0x12, 0x34, 0x56}),
         "loopback bytes");
  const Bytes b = d.transfer(h, {0x33, 2, 0xA0, 0x87}, 1);  // 3 bits 101, MSB first
  expect(!b.empty() && (b[0] & 7) == 5, "loopback bits land in the low bits");
  const Bytes lsb = d.transfer(h, {0x3B, 2, 0x05, 0x87}, 1);  // 3 bits 101, LSB first
  expect(!lsb.empty() && (lsb[0] >> 5) == 5, "LSB-first bits land in the high bits");
  d.write(h, {0x85});
  // Nothing drives MISO: the pull-up reads ones.
  expect(d.transfer(h, {0x20, 0, 0, 0x87}, 1) == Bytes{0xFF}, "floating MISO reads 0xFF");
  // Pins: values out, levels back, the outside world on inputs.
  d.ftsim_mpsse_drive(0, "d5", 0);
  d.ftsim_mpsse_drive(0, "C2", 0);
  const Bytes p = d.transfer(h, {0x80, 0x50, 0x5B, 0x82, 0x01, 0x01, 0x81, 0x83, 0x87}, 2);
  expect(p == Bytes({0xD4, 0xFB}), "pins read back: " + hex(p));
  UCHAR levels = 0;
  d.bits.FT_GetBitMode(h, &levels);
  expect_eq(levels, UCHAR{0xD4}, "FT_GetBitMode: levels of D0-D7");
  expect_eq(d.state().high_pins, 0xFBu, "HighPins");
  // The outside pulling a pin low that the engine drives high is contention.
  d.ftsim_clear_log();
  d.ftsim_mpsse_drive(0, "C2", -1);
  d.ftsim_mpsse_drive(0, "C0", 0);
  d.write(h, {0x82, 0x01, 0x01});
  expect(d.misused("contention on C0"), "contention on C0 recorded");
  d.ftsim_mpsse_drive(0, "C0", -1);
  // Bad commands per chip.
  struct Case {
    std::uint32_t type;
    const char *description;
    std::uint8_t op;
    bool bad;
  };
  const Case cases[] = {
      {d2xx::FT_DEVICE_232H, "FT232H", 0x9E, false},
      {d2xx::FT_DEVICE_2232H, "Dual A", 0x9E, true},
      {d2xx::FT_DEVICE_2232H, "Dual A", 0x8C, false},
      {d2xx::FT_DEVICE_2232C, "Dual A", 0x8A, true},
      {d2xx::FT_DEVICE_2232C, "Dual A", 0x96, true},
      {d2xx::FT_DEVICE_232H, "FT232H", 0x00, true},
      {d2xx::FT_DEVICE_232H, "FT232H", 0xAB, true},
  };
  for (const Case &c : cases) {
    h = d.fresh(c.type, c.description);
    d.enter(h);
    const Bytes args = c.op == 0x9E && !c.bad ? Bytes{0, 0} : Bytes{};
    const Bytes got = d.transfer(h, Bytes{c.op} + args + Bytes{0xAB, 0x87}, 4);
    const Bytes want = c.bad ? Bytes{0xFA, c.op, 0xFA, 0xAB} : Bytes{0xFA, 0xAB};
    char what[64];
    std::snprintf(what, sizeof what, "%s opcode 0x%02X %s", c.description, c.op,
                  c.bad ? "bad" : "known");
    expect(got == want, what + (": " + hex(got)));
    d.FT_Close(h);
  }
}

// Answers wait for 0x87, the latency timer or a full packet; a round trip
// is a write followed by a read that waits.
void test_answers(const Driver &d) {
  const FT_HANDLE h = d.fresh();
  d.FT_SetLatencyTimer(h, 30);
  d.enter(h);
  d.write(h, setup_clock(false, 0) + pins(false, false));
  DWORD queued = 9;
  d.write(h, {0x81});
  d.data.FT_GetQueueStatus(h, &queued);
  expect_eq(queued, DWORD{0}, "no 0x87: nothing queued at once");
  Clock::time_point start = Clock::now();
  expect_eq(d.read(h, 1).size(), std::size_t{1}, "the latency timer sends it");
  expect_within(std::chrono::duration<double>(Clock::now() - start).count(), 0.025, 0.2,
                "after about 30 ms");
  start = Clock::now();
  d.transfer(h, {0x81, 0x87}, 1);
  expect_within(std::chrono::duration<double>(Clock::now() - start).count(), 0, 0.01,
                "0x87 sends it at once");
  // A look at the queue before the 0x87 does not hold its answer back.
  start = Clock::now();
  d.write(h, {0x81});
  d.data.FT_GetQueueStatus(h, &queued);
  expect_eq(d.transfer(h, {0x81, 0x87}, 2).size(), std::size_t{2}, "both answers");
  expect_within(std::chrono::duration<double>(Clock::now() - start).count(), 0, 0.01,
                "a later 0x87 sends earlier answers at once");
  // 600 answer bytes: the first 510 fill a packet and go at once.
  d.write(h, {0x20, 0x57, 0x02});
  d.data.FT_GetQueueStatus(h, &queued);
  expect_eq(queued, DWORD{510}, "a full packet goes without 0x87");
  d.FT_SetLatencyTimer(h, 2);
  expect_eq(d.read(h, 600).size(), std::size_t{600}, "the rest after the latency timer");

  const ftsim_mpsse before = d.state();
  d.write(h, {0x80, 0, 0x0B});
  d.write(h, {0x81});
  d.write(h, {0x81, 0x87});
  d.read(h, 1);
  d.read(h, 1);
  d.transfer(h, {0x81, 0x87}, 1);
  const ftsim_mpsse after = d.state();
  expect_eq(after.round_trips - before.round_trips, std::uint64_t{2}, "two round trips");
  expect_eq(after.writes - before.writes, std::uint64_t{4}, "four writes");
  expect_eq(after.reads - before.reads, std::uint64_t{3}, "three reads");
  expect_eq(after.bytes_in - before.bytes_in, std::uint64_t{3}, "three bytes in");
  expect_eq(after.bytes_out - before.bytes_out, std::uint64_t{8}, "eight bytes out");
  d.FT_Close(h);
}

void test_misuse(const Driver &d) {
  FT_HANDLE h = d.fresh();
  d.enter(h);
  d.write(h, setup_clock(false, 0));
  // A command may span writes; a read that waits on one unfinished is misuse.
  // The engine clocks the data bytes it has, then waits for the rest.
  d.write(h, {0x80, 0, 0x0B, 0x84, 0x31, 3, 0, 1, 2});
  expect_eq(d.state().unfinished, std::uint64_t{2}, "two data bytes still expected");
  d.data.FT_SetTimeouts(h, 20, 20);
  expect(d.read(h, 4) == Bytes({1, 2}), "the bytes clocked so far answer, after the latency timer");
  expect(d.misused("FT_Read(") && d.misused("command 0x31 unfinished"),
         "read waiting on an unfinished command recorded");
  d.ftsim_clear_log();
  expect(d.transfer(h, {3, 4, 0x85, 0x87}, 2) == Bytes({3, 4}),
         "the rest of it completes the command");
  expect(d.misuse().empty(), "a command spanning writes is no misuse");
  d.write(h, {0x86, 0x10});
  expect_eq(d.state().unfinished, std::uint64_t{2}, "an unfinished divisor command is held");
  d.write(h, {0x00});
  expect_eq(d.state().divisor, 0x10u, "and completed by the next write");
  // A write's timeout while a long command keeps the buffer full: fewer
  // bytes written, the engine waits mid-command for the rest.
  d.write(h, setup_clock(false, 59) + Bytes{0x84});  // 500 kHz
  Bytes out(4096);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 13);
  const Bytes command = Bytes{0x31, 0xFF, 0x0F} + out + Bytes{0x87};
  DWORD written = 0;
  Clock::time_point start = Clock::now();
  d.data.FT_Write(h, const_cast<std::uint8_t *>(command.data()), static_cast<DWORD>(command.size()),
                  &written);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  expect(written > 1024 && written < 2400, "timed out with part written: " + std::to_string(written));
  expect_within(took, 0.019, 0.2, "at its 20 ms timeout");
  d.data.FT_SetTimeouts(h, 0, 0);
  start = Clock::now();
  d.data.FT_Write(h, const_cast<std::uint8_t *>(command.data()) + written,
                  static_cast<DWORD>(command.size()) - written, &written);
  // 4096 bytes at 16 us each, less what the chip's buffer takes at the end.
  expect_within(std::chrono::duration<double>(Clock::now() - start).count(), 0.02, 0.3,
                "the rest's write takes the chip's time");
  expect(d.read(h, 4096) == out, "every byte clocked once, in order");
  d.data.FT_SetTimeouts(h, 200, 200);
  // Answers never read.
  d.write(h, {0x81, 0x87});
  d.bits.FT_SetBitMode(h, 0, 0);
  expect(d.misused("FT_SetBitMode(") && d.misused("answer never read: 1 bytes"),
         "bit mode reset with an answer queued");
  d.enter(h);
  d.ftsim_clear_log();
  d.write(h, {0x81});
  d.FT_Close(h);
  expect(d.misused("FT_Close(") && d.misused("answer never read"), "close with an answer in the chip");
  // A transfer longer on the wire than the read's timeout: given up on,
  // purged, the bit mode reset: the engine stops, nothing more arrives, and
  // the engine answers at once when entered again.
  h = d.fresh();
  d.enter(h);
  d.ftsim_clear_log();
  d.write(h, setup_clock(true, 0xFFFF) + Bytes{0x80, 0, 0x0B, 0x20, 0xFF, 0x00, 0x87});  // 2 s
  d.data.FT_SetTimeouts(h, 20, 20);
  expect(d.read(h, 256).empty(), "the answer takes its time on a slow clock");
  d.data.FT_Purge(h, d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX);
  d.bits.FT_SetBitMode(h, 0, 0);
  expect(d.misuse().empty(), "purged before the reset: no misuse");
  const Clock::time_point restart = Clock::now();
  expect(d.enter(h), "entered again after the reset");
  expect_within(std::chrono::duration<double>(Clock::now() - restart).count(), 0, 0.05,
                "at once");
  DWORD left = 1;
  d.data.FT_GetQueueStatus(h, &left);
  expect_eq(left, DWORD{0}, "nothing of the stopped transfer arrives");
  d.FT_Close(h);
  // Adaptive clocking with nothing on D7 to follow the clock: the engine stalls.
  h = d.fresh();
  d.enter(h);
  d.ftsim_mpsse_drive(0, "D7", 0);
  d.write(h, setup_clock(false, 0) + Bytes{0x96, 0x80, 0, 0x0B, 0x8E, 0});
  expect(d.misused("clock stalled: D7 does not follow"), "stall recorded");
  expect_eq(d.state().stalled, 1, "Stalled");
  expect(d.transfer(h, {0xAA, 0x87}, 2).empty(), "a stalled engine answers nothing");
  expect(d.enter(h), "a bit mode reset ends the stall");
  d.FT_Close(h);
}

// ---- I2C through the FT232H's open-drain outputs and three-phase clocking.

struct I2c {
  const Driver &d;
  FT_HANDLE h;
  bool drive_zero;  // else released lines are inputs (FT2232H)

  // SCL is D0, SDA D1 (read on D2). Value and direction for levels.
  Bytes lines(bool scl, bool sda, int repeat = 4) const {
    const auto v = static_cast<std::uint8_t>((scl ? 1 : 0) | (sda ? 2 : 0));
    const auto dir = static_cast<std::uint8_t>(
        drive_zero ? 0x03 : ((scl ? 0 : 1) | (sda ? 0 : 2)));
    Bytes b;
    for (int i = 0; i < repeat; ++i) b = b + Bytes{0x80, v, dir};
    return b;
  }
  Bytes start() const { return lines(true, true) + lines(true, false) + lines(false, false); }
  Bytes stop() const { return lines(false, false) + lines(true, false) + lines(true, true); }
  // A byte out, then its acknowledge read: one answer byte.
  Bytes out(std::uint8_t byte) const {
    return lines(false, false, 1) + Bytes{0x11, 0, 0, byte} + lines(false, true, 1) +
           Bytes{0x22, 0};
  }
  // A byte in (one answer byte), then ACK or NACK out.
  Bytes in(bool ack) const {
    return lines(false, true, 1) + Bytes{0x20, 0, 0} + lines(false, false, 1) +
           Bytes{0x13, 0, static_cast<std::uint8_t>(ack ? 0x00 : 0x80)} + lines(false, true, 1);
  }

  void setup(std::uint16_t divisor, bool adaptive) const {
    d.write(h, Bytes{0x8A, static_cast<std::uint8_t>(adaptive ? 0x96 : 0x97), 0x8C, 0x85, 0x86,
                     static_cast<std::uint8_t>(divisor & 0xFF),
                     static_cast<std::uint8_t>(divisor >> 8)} +
                   (drive_zero ? Bytes{0x9E, 0x07, 0x00} : Bytes{}) + lines(true, true));
  }

  // Writes `data` to `address`: the acknowledge bits, address first.
  Bytes write(std::uint8_t address, const Bytes &data) const {
    Bytes c = start() + out(static_cast<std::uint8_t>(address << 1));
    for (const std::uint8_t b : data) c = c + out(b);
    c = c + stop() + Bytes{0x87};
    Bytes acks = d.transfer(h, c, static_cast<DWORD>(data.size() + 1));
    for (std::uint8_t &a : acks) a &= 1;
    return acks;
  }
  // Writes `data` (may be empty), repeated START, reads `count`: the
  // acknowledges of the write part, then the bytes read.
  Bytes write_read(std::uint8_t address, const Bytes &data, std::size_t count) const {
    Bytes c = start();
    std::size_t acks = 0;
    if (!data.empty()) {
      c = c + out(static_cast<std::uint8_t>(address << 1));
      for (const std::uint8_t b : data) c = c + out(b);
      acks = data.size() + 1;
      c = c + lines(false, true) + lines(true, true) + lines(true, false) + lines(false, false);
    }
    c = c + out(static_cast<std::uint8_t>(address << 1 | 1));
    ++acks;
    for (std::size_t i = 0; i < count; ++i) c = c + in(i + 1 < count);
    c = c + stop() + Bytes{0x87};
    Bytes got = d.transfer(h, c, static_cast<DWORD>(acks + count));
    for (std::size_t i = 0; i < acks && i < got.size(); ++i) got[i] &= 1;
    return got;
  }
};

void test_i2c(const Driver &d) {
  // EEPROM: page write, acknowledge polling, random read; the page wraps.
  {
    const FT_HANDLE h = d.fresh();
    const long k = d.attach("eeprom", "WriteTime=0.03");
    d.enter(h);
    const I2c bus{d, h, true};
    bus.setup(0x0095, false);  // 400 kHz SCL with three-phase clocking
    expect(bus.write(0x50, {0x06, 1, 2, 3, 4}) == Bytes({0, 0, 0, 0, 0, 0}),
           "EEPROM page write acknowledged");
    // Acknowledge polling: the address is not acknowledged during the cycle.
    const Clock::time_point start = Clock::now();
    int polls = 0;
    while (bus.write(0x50, {}) != Bytes{0}) ++polls;
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    expect(polls > 0, "address not acknowledged during the write cycle");
    // From the first poll's start: a loaded machine may start it late.
    expect_within(took, 0.02, 0.5, "write cycle about 30 ms");
    const Bytes m = d.memory(k);
    expect(m[6] == 1 && m[7] == 2 && m[0] == 3 && m[1] == 4, "page write wraps within 8 bytes");
    const Bytes got = bus.write_read(0x50, {0x06}, 3);
    expect(got == Bytes({0, 0, 0, 1, 2, 0xFF}), "random read: " + hex(got));
    // A missing address: not acknowledged, nothing else answers.
    expect(bus.write(0x51, {0x00}) == Bytes({1, 1}), "missing address not acknowledged");
    expect(d.misuse().empty(), "no misuse on a well-driven bus");
    d.FT_Close(h);
  }
  // Register device, FT2232H style (released lines are inputs).
  {
    const FT_HANDLE h = d.fresh(d2xx::FT_DEVICE_2232H, "Dual RS232-HS A");
    const long k = d.attach("i2cregs", "Address=0x48;Registers=10,20,30,40");
    d.enter(h);
    const I2c bus{d, h, false};
    bus.setup(0x012B, false);  // 100 kHz
    expect(bus.write(0x48, {0x01, 0x77}) == Bytes({0, 0, 0}), "register write");
    expect(d.memory(k) == Bytes({10, 0x77, 30, 40}), "register stored");
    const Bytes got = bus.write_read(0x48, {0x02}, 3);
    expect(got == Bytes({0, 0, 0, 30, 40, 10}), "register read wraps: " + hex(got));
    expect(d.misuse().empty(), "no misuse");
    for (const std::string &line : d.misuse()) std::fprintf(stderr, "  %s\n", line.c_str());
    // Driving SDA high (push-pull) while the device acknowledges.
    d.ftsim_clear_log();
    const I2c pushy{d, h, true};  // believes in open drain the chip lacks
    pushy.write(0x48, {0x01});
    expect(d.misused("contention on D1"), "SDA driven high against an acknowledge");
    d.FT_Close(h);
  }
  // A NACK at each position of a write: the bytes after it are not taken.
  for (int after = 0; after <= 3; ++after) {
    const FT_HANDLE h = d.fresh();
    const std::string options = "Registers=0,0,0,0;NackAfter=" + std::to_string(after);
    const long k = d.attach("i2cregs", options.c_str());
    d.enter(h);
    const I2c bus{d, h, true};
    bus.setup(0x0095, false);
    Bytes want(4, 1);
    for (int i = 0; i <= after && i < 4; ++i) want[i] = 0;
    const Bytes got = bus.write(0x48, {0x01, 0xAA, 0xBB});
    expect(got == want, "NackAfter=" + std::to_string(after) + ": acknowledges " + hex(got));
    const Bytes regs = d.memory(k);
    expect_eq(int(regs[1] == 0xAA) + int(regs[2] == 0xBB), std::max(0, after - 1),
              "NackAfter=" + std::to_string(after) + ": bytes stored");
    d.FT_Close(h);
  }
  // Clock stretching: with adaptive clocking and D7 on SCL it works;
  // without, the master runs past the held clock and reads garbage.
  for (const bool adaptive : {true, false}) {
    const FT_HANDLE h = d.fresh();
    d.attach("i2cregs", "Registers=1,2,3,4;Stretch=20e-6;ClockOnD7=1");
    d.enter(h);
    const I2c bus{d, h, true};
    bus.setup(0x0095, adaptive);
    const Bytes got = bus.write_read(0x48, {0x01}, 2);
    const bool good = got == Bytes({0, 0, 0, 2, 3});
    expect_eq(good, adaptive, std::string("stretched clock with adaptive clocking ") +
                                  (adaptive ? "on" : "off") + ": " + hex(got));
    d.FT_Close(h);
  }
  // SDA stuck low: the pins show it; nine clocks free it.
  {
    const FT_HANDLE h = d.fresh();
    d.attach("stucksda", "ReleaseAfter=9");
    d.attach("eeprom");
    d.enter(h);
    const I2c bus{d, h, true};
    bus.setup(0x0095, false);
    expect_eq(d.transfer(h, {0x81, 0x87}, 1).at(0) & 0x04, 0, "SDA reads low");
    d.write(h, bus.lines(false, true) + Bytes{0x8F, 0, 0});
    expect_eq(d.transfer(h, {0x81, 0x87}, 1).at(0) & 0x04, 0, "eight clocks do not");
    d.write(h, Bytes{0x8E, 0} + bus.lines(true, true));
    expect_eq(d.transfer(h, {0x81, 0x87}, 1).at(0) & 0x04, 4, "nine clocks free SDA");
    expect(bus.write(0x50, {0}) == Bytes({0, 0}), "the bus works again");
    d.FT_Close(h);
  }
}

// ---- The wire as sigrok's decoders read it from the VCD file.

// The helper's output lines (tests/sigrok/vcd_decode).
std::vector<std::string> decode(const std::string &helper, const std::string &args) {
  std::vector<std::string> lines;
  FILE *pipe = popen((helper + " " + args).c_str(), "r");
  if (pipe == nullptr) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
  }
  pclose(pipe);
  return lines;
}

double median_period(const std::string &helper, const std::string &file) {
  const std::vector<std::string> out = decode(helper, file + " period D0");
  return out.empty() ? 0 : std::atof(out[0].c_str() + 7);  // "median X ..."
}

std::string joined(const std::vector<std::string> &lines) {
  std::string all;
  for (const std::string &l : lines) all += l + "\n";
  return all;
}

void test_sigrok(const Driver &d, const std::string &helper) {
  struct SpiCase {
    const char *name;
    int device_mode;
    bool idle;
    std::uint8_t op;
    bool div5;
    std::uint16_t divisor;
    double hz;
    const char *decoder;  // sigrok's spi options
    bool lsb;
  };
  const SpiCase spi_cases[] = {
      {"mode 0, 1 MHz", 0, false, 0x31, false, 29, 1e6, "clk=D0:mosi=D1:miso=D2:cs=D3", false},
      {"mode 2, 2 MHz", 2, true, 0x34, true, 2, 2e6,
       "clk=D0:mosi=D1:miso=D2:cs=D3:cpol=1:cpha=0", false},
      {"mode 0 LSB first, 10 MHz", 0, false, 0x39, false, 2, 10e6,
       "clk=D0:mosi=D1:miso=D2:cs=D3:bitorder=lsb-first", true},
  };
  const std::string path = "sim_mpsse_test_wire.vcd";
  for (const SpiCase &c : spi_cases) {
    const FT_HANDLE h = d.fresh();
    const std::string options = "Mode=" + std::to_string(c.device_mode);
    const long k = d.attach("spiflash", options.c_str());
    const Bytes content{0x12, 0x34};
    d.ftsim_mpsse_store(0, static_cast<std::size_t>(k), content.data(), 2, 0x10);
    d.enter(h);
    d.write(h, setup_clock(c.div5, c.divisor) + pins(c.idle, false));
    d.ftsim_mpsse_vcd(0, path.c_str(), "1ns");
    const auto wire = [&](std::uint8_t v) { return c.lsb ? reversed(v) : v; };
    spi(d, h, {wire(0x9F), 0, 0, 0}, c.op, c.idle);
    spi(d, h, {wire(0x03), 0, 0, wire(0x10), 0xA5, 0x5A}, c.op, c.idle);
    d.ftsim_mpsse_vcd(0, "", "");
    // Decoded LSB first, the bytes are the ones the engine was given, and
    // the flash's (MSB-first) answers come reversed.
    const std::vector<std::string> want =
        c.lsb ? std::vector<std::string>{"mosi F9 00 00 00 miso FF F7 02 28",
                                         "mosi C0 00 00 08 A5 5A miso FF FF FF FF 48 2C"}
              : std::vector<std::string>{"mosi 9F 00 00 00 miso FF EF 40 14",
                                         "mosi 03 00 00 10 A5 5A miso FF FF FF FF 12 34"};
    const std::vector<std::string> got = decode(helper, path + " spi " + c.decoder);
    expect_text(joined(got), joined(want), std::string("sigrok SPI, ") + c.name);
    expect_within(median_period(helper, path) * c.hz, 0.99, 1.01,
                  std::string("sigrok SPI clock period, ") + c.name);
    d.FT_Close(h);
  }
  // I2C at 400 kHz (three-phase: each bit three half periods of 1.2 MHz's
  // clock), 100 kHz, and the FT2232H's way of letting lines go.
  struct I2cCase {
    const char *name;
    std::uint32_t type;
    std::uint16_t divisor;
    double hz;
    bool drive_zero;
  };
  const I2cCase i2c_cases[] = {
      {"FT232H 400 kHz", d2xx::FT_DEVICE_232H, 49, 400e3, true},
      {"FT2232H 100 kHz", d2xx::FT_DEVICE_2232H, 199, 100e3, false},
  };
  for (const I2cCase &c : i2c_cases) {
    const FT_HANDLE h = d.fresh(c.type, "Dual RS232-HS A");
    d.attach("eeprom", "WriteTime=0.05");
    d.enter(h);
    const I2c bus{d, h, c.drive_zero};
    bus.setup(c.divisor, false);
    d.ftsim_mpsse_vcd(0, path.c_str(), "1ns");
    bus.write(0x50, {0x10, 0xDE, 0xAD});
    bus.write(0x50, {0x10});        // the write cycle runs: not acknowledged
    bus.write_read(0x51, {0x00}, 1);  // nothing at 0x51
    d.ftsim_mpsse_vcd(0, "", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    d.ftsim_mpsse_vcd(0, path.c_str(), "1ns");
    const Bytes got = bus.write_read(0x50, {0x10}, 2);
    expect(got == Bytes({0, 0, 0, 0xDE, 0xAD}), std::string("EEPROM read back, ") + c.name);
    d.ftsim_mpsse_vcd(0, "", "");
    // The read's NACK after its last byte ends the transfer.
    const std::vector<std::string> want{"S W50 A 10 A Sr R50 A DE A AD N P"};
    expect_text(joined(decode(helper, path + " i2c")), joined(want),
                std::string("sigrok I2C read, ") + c.name);
    expect_within(median_period(helper, path) * c.hz, 0.99, 1.01,
                  std::string("sigrok I2C clock period, ") + c.name);
    d.FT_Close(h);
  }
  std::remove(path.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE_DIR\n", argv[0]);
    return 2;
  }
  const Driver d(argv[1]);
  if (argc > 2) {
    test_sigrok(d, argv[2]);
    return report();
  }
  test_device_types(d);
  test_spi_edges(d);
  test_divisors(d);
  test_flash(d);
  test_engine(d);
  test_answers(d);
  test_misuse(d);
  test_i2c(d);
  return report();
}
