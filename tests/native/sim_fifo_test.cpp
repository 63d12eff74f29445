// The FIFO far end of the simulated D3XX library, through its pipe functions
// and control interface, loaded as fifoport loads it.
//   sim_fifo_test MODULE_DIR
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../fifoattach/d3xx.h"
#include "../../simdriver/sim_fifo_control.h"
#include "check.h"

using namespace check;

namespace {

// The library's driver and control functions.
struct Lib {
  d3xx::Api api{};
  d3xx::PipeApi pipes{};
  d3xx::AsyncApi async{};
  // The ftsim_ functions below drive the simulated far end: reset, devices, failure injection,
  // chip configuration, the call log, and each channel's source, sink, rate, timeout mode and
  // unplug point.
  void (*reset)() = nullptr;
  long (*add)(const ftsim_device *) = nullptr;
  int (*remove)(std::size_t) = nullptr;
  int (*fail)(const char *, std::uint32_t, std::uint32_t) = nullptr;
  int (*set_config)(const void *, std::size_t) = nullptr;
  int (*get_config)(void *, std::size_t) = nullptr;
  std::size_t (*log_size)() = nullptr;
  const char *(*log_line)(std::size_t) = nullptr;
  int (*log_misuse)(std::size_t) = nullptr;
  int (*source)(std::size_t, unsigned, int, const std::uint8_t *, std::size_t) = nullptr;
  int (*loopback)(std::size_t, unsigned, int) = nullptr;
  int (*sink)(std::size_t, unsigned, ftsim_sink *) = nullptr;
  int (*rate)(std::size_t, std::uint64_t) = nullptr;
  int (*timeouts)(std::size_t, int) = nullptr;
  int (*unplug)(std::size_t, std::uint64_t) = nullptr;
  long (*pipe_list)(std::size_t, ftsim_pipe *, std::size_t) = nullptr;
  // decltype gives these pointers exactly the header's signatures, so a changed declaration fails
  // to compile here.
  decltype(&ftsim_fifo_timed) timed = nullptr;
  decltype(&ftsim_fifo_drops) drops = nullptr;

  explicit Lib(const std::string &path) {
    // RTLD_NOW resolves every symbol at load, so a library lacking one fails here instead of at
    // its first call; RTLD_LOCAL keeps its symbols out of later lookups.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
      // Exit status 2, the same as the usage error in main, because no test can run without the
      // library.
      std::exit(2);
    }
// Stringizing passes each symbol's name to bind together with the slot it fills.
#define BIND(slot, name) bind(lib, #name, slot)
    BIND(api.FT_CreateDeviceInfoList, FT_CreateDeviceInfoList);
    BIND(api.FT_Create, FT_Create);
    BIND(api.FT_Close, FT_Close);
    BIND(pipes.FT_WritePipe, FT_WritePipe);
    BIND(pipes.FT_ReadPipe, FT_ReadPipe);
    BIND(pipes.FT_SetPipeTimeout, FT_SetPipeTimeout);
    BIND(pipes.FT_AbortPipe, FT_AbortPipe);
    BIND(pipes.FT_FlushPipe, FT_FlushPipe);
    BIND(async.FT_InitializeOverlapped, FT_InitializeOverlapped);
    BIND(async.FT_ReleaseOverlapped, FT_ReleaseOverlapped);
    BIND(async.FT_ReadPipeAsync, FT_ReadPipeAsync);
    BIND(async.FT_WritePipeAsync, FT_WritePipeAsync);
    BIND(async.FT_GetOverlappedResult, FT_GetOverlappedResult);
    BIND(async.FT_SetStreamPipe, FT_SetStreamPipe);
    BIND(async.FT_ClearStreamPipe, FT_ClearStreamPipe);
    BIND(reset, ftsim_reset);
    BIND(add, ftsim_add_device);
    BIND(remove, ftsim_remove_device);
    BIND(fail, ftsim_fail);
    BIND(set_config, ftsim_set_config);
    BIND(get_config, ftsim_get_config);
    BIND(log_size, ftsim_log_size);
    BIND(log_line, ftsim_log_line);
    BIND(log_misuse, ftsim_log_misuse);
    BIND(source, ftsim_fifo_source);
    BIND(loopback, ftsim_fifo_loopback);
    BIND(sink, ftsim_fifo_sink);
    BIND(rate, ftsim_fifo_rate);
    BIND(timeouts, ftsim_fifo_timeouts);
    BIND(unplug, ftsim_fifo_unplug);
    BIND(pipe_list, ftsim_fifo_pipes);
    BIND(timed, ftsim_fifo_timed);
    BIND(drops, ftsim_fifo_drops);
#undef BIND
  }
};

// Set by main to the library it loaded, which lives until main returns; every helper below reaches
// the library through it.
const Lib *lib = nullptr;

struct Result {
  FT_STATUS status;
  ULONG moved;
  double ms;  // how long the call took
};

// One simulated FT60x, opened: the driver reset, the chip configured with
// `channel_config`, device 0 added and opened as handle 0x1000.
struct Rig {
  FT_HANDLE h = nullptr;

  // Each Rig starts with lib->reset(), so every test begins with no devices, no sources and an
  // empty log; building a Rig undoes whatever an earlier one set up.
  explicit Rig(int channel_config = 0) {
    lib->reset();
    d3xx::FT_60XCONFIGURATION config{};
    // Read, change only ChannelConfig, write back, so the other configuration fields keep the
    // library's values.
    lib->get_config(&config, sizeof config);
    config.ChannelConfig = static_cast<UCHAR>(channel_config);
    lib->set_config(&config, sizeof config);
    ftsim_device d{};
    d.description = "FIFO";
    d.description_len = 4;
    // description_len is the length of description, 4 for "FIFO".
    lib->add(&d);
    open();
  }
  // Under FT_OPEN_BY_INDEX the null argument is index 0. The status is not checked, so a failed
  // open only shows later, as calls on a bad handle.
  void open() { lib->api.FT_Create(nullptr, d3xx::FT_OPEN_BY_INDEX, &h); }
  void close() { lib->api.FT_Close(h); }

  // timed measures how long the blocking call waited, which the timeout tests compare against.
  Result read(UCHAR pipe, std::uint8_t *into, ULONG count, DWORD timeout_ms) const {
    return timed([&](ULONG *moved) {
      return lib->pipes.FT_ReadPipe(h, pipe, into, count, moved, timeout_ms);
    });
  }
  Result read(UCHAR pipe, std::vector<std::uint8_t> &into, DWORD timeout_ms) const {
    return read(pipe, into.data(), static_cast<ULONG>(into.size()), timeout_ms);
  }
  // bytes is taken by value so callers can pass braced lists and temporaries; the copy lives until
  // the call returns.
  Result write(UCHAR pipe, std::vector<std::uint8_t> bytes, DWORD timeout_ms) const {
    return timed([&](ULONG *moved) {
      return lib->pipes.FT_WritePipe(h, pipe, bytes.data(), static_cast<ULONG>(bytes.size()),
                                     moved, timeout_ms);
    });
  }
  static Result timed(const std::function<FT_STATUS(ULONG *)> &call) {
    // 0xDEAD is a sentinel: a call that never stores through moved leaves it in place, and tests
    // expecting 0 catch that.
    ULONG moved = 0xDEAD;
    const auto start = std::chrono::steady_clock::now();
    const FT_STATUS status = call(&moved);
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - start;
    return {status, moved, took.count()};
  }
  // Device 0 and channel c, 1 by default; kind is an FTSIM_SOURCE_ value, and bytes are what
  // pattern and bytes sources send.
  static void source(int kind, const std::vector<std::uint8_t> &bytes = {}, unsigned c = 1) {
    expect(lib->source(0, c, kind, bytes.data(), bytes.size()) == 0, "source accepted");
  }
  static std::vector<ftsim_pipe> pipes() {
    // Room for eight, the most any channel configuration lists; the vector is then cut to the
    // count the library returned.
    std::vector<ftsim_pipe> list(8);
    list.resize(static_cast<std::size_t>(lib->pipe_list(0, list.data(), list.size())));
    return list;
  }
  static ftsim_pipe pipe(UCHAR id) {
    for (const ftsim_pipe &p : pipes()) {
      if (p.pipe == id) return p;
    }
    // A pipe that is not listed comes back as a zeroed record, so its queued, stuck and
    // stream_size fields read as 0.
    return ftsim_pipe{};
  }
  // The most recent log record, used to check how the last call was logged.
  static std::string last_log() { return lib->log_line(lib->log_size() - 1); }
  // Only the records the library flagged as misuse, oldest first; tests compare the whole list, so
  // any extra record fails them.
  static std::vector<std::string> misuse() {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < lib->log_size(); ++i) {
      if (lib->log_misuse(i)) lines.emplace_back(lib->log_line(i));
    }
    return lines;
  }
};

// Byte `q` of the counter stream, computed the plain way.
std::uint8_t counter_byte(std::uint64_t q) {
  // The counter stream is consecutive 32-bit words, low byte first: byte q is byte q % 4 of word q
  // / 4. For q = 1025, word 256 shifted by 8 gives 0x01; q = 1024 gives 0x00. The cast makes the
  // words wrap after 2^32.
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(q / 4) >> (8 * (q % 4)));
}

std::uint32_t adler32_reference(const std::vector<std::uint8_t> &bytes) {
  // Adler-32 with the modulo taken after every byte, the plain form the sink's checksum is
  // compared against; an empty input gives 1 (a = 1, b = 0).
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

std::vector<std::uint8_t> some_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(n);
  for (auto &b : bytes) {
    // A linear congruential step; bits 16 to 23 of the state become the byte, so the same n and
    // seed always give the same bytes.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

void sources() {
  // The stream continues byte by byte across reads of any size, into buffers
  // at any alignment, each channel on its own.
  const std::vector<ULONG> sizes = {1, 3, 4, 5, 2, 7, 64, 33, 4099, 100000, 31, 1 << 20};
  // Channel 1 is read on pipe 0x82, channel 4 on 0x85.
  for (const unsigned channel : {1u, 4u}) {
    Rig rig;
    Rig::source(FTSIM_SOURCE_COUNTER, {}, channel);
    const UCHAR in = static_cast<UCHAR>(0x81 + channel);
    std::uint64_t position = 0;
    bool same = true, all_ok = true;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      // Eight spare bytes let the start move through offsets 0 to 7 (k % 8), so reads land at
      // every alignment in the buffer.
      std::vector<std::uint8_t> buffer(sizes[k] + 8);
      const std::size_t offset = k % 8;
      const Result r = rig.read(in, buffer.data() + offset, sizes[k], 1000);
      all_ok = all_ok && r.status == FT_OK && r.moved == sizes[k];
      // position carries on across reads, so a source that restarts at each read or skips bytes
      // fails the comparison.
      for (ULONG i = 0; i < sizes[k]; ++i) same = same && buffer[offset + i] == counter_byte(position + i);
      position += sizes[k];
    }
    const std::string name = "counter on channel " + std::to_string(channel);
    expect(all_ok, name + ": every read complete");
    expect(same, name + ": continuous across odd-sized reads");
  }

  // Given bytes: repeated with the position carried on, or sent once.
  struct Case {
    const char *name;
    int kind;
    std::vector<std::uint8_t> given;
    std::vector<ULONG> reads;
    std::vector<std::uint8_t> expected;  // all reads, concatenated
    std::vector<FT_STATUS> statuses;
  };
  const std::vector<Case> cases = {
      {"pattern of one byte", FTSIM_SOURCE_PATTERN, {7}, {3, 70000}, std::vector<std::uint8_t>(70003, 7), {0, 0}},
      {"pattern continues mid-period", FTSIM_SOURCE_PATTERN, {1, 2, 3}, {2, 2, 7},
       {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}, {0, 0, 0}},
      {"bytes once, then nothing", FTSIM_SOURCE_BYTES, {9, 8, 7, 6, 5}, {2, 2, 2, 1},
       {9, 8, 7, 6, 5}, {0, 0, d3xx::FT_TIMEOUT, d3xx::FT_TIMEOUT}},
      {"no source", FTSIM_SOURCE_NONE, {}, {4}, {}, {d3xx::FT_TIMEOUT}},
  };
  // For bytes once, the third read asks for 2 while only the last byte is left, so it ends
  // FT_TIMEOUT with 1 moved, and the fourth moves nothing.
  for (const Case &c : cases) {
    Rig rig;
    Rig::source(c.kind, c.given);
    std::vector<std::uint8_t> got;
    std::vector<FT_STATUS> statuses;
    for (const ULONG n : c.reads) {
      std::vector<std::uint8_t> buffer(n);
      // A 10 ms timeout keeps the expected timeouts short.
      const Result r = rig.read(d3xx::kInPipe1, buffer, 10);
      // Only the bytes moved are appended, so the unfilled rest of a short read is never compared.
      got.insert(got.end(), buffer.begin(), buffer.begin() + r.moved);
      statuses.push_back(r.status);
      // A timed-out read leaves the pipe stuck, as timeouts_and_stuck_pipes shows; aborting after
      // every read lets the next one move data.
      lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1);
    }
    expect(got == c.expected, std::string(c.name) + ": bytes");
    expect(statuses == c.statuses, std::string(c.name) + ": statuses");
  }

  // A 16 MiB pattern read is the same bytes, period after period.
  Rig rig;
  // A 1000-byte period does not divide 16 MiB, so the last period is cut part-way and i % 1000
  // checks the wrap.
  const std::vector<std::uint8_t> period = some_bytes(1000, 5);
  Rig::source(FTSIM_SOURCE_PATTERN, period);
  std::vector<std::uint8_t> big(16u << 20);
  // 16 MiB is the largest count a transfer accepts, as transfer_arguments checks.
  const Result r = rig.read(d3xx::kInPipe1, big, 1000);
  bool same = r.status == FT_OK && r.moved == big.size();
  // The status and count are folded in before the loop, which stops at the first mismatch.
  for (std::size_t i = 0; i < big.size() && same; ++i) same = big[i] == period[i % period.size()];
  expect(same, "16 MiB pattern read");
}

void sink() {
  // Run lengths around the Adler-32 deferred-modulo run of 5552 bytes, and
  // 0xFF bytes (the largest sums).
  struct Case {
    const char *name;
    std::vector<std::size_t> writes;
    bool all_ff;
  };
  const std::vector<Case> cases = {
      {"small writes", {1, 2, 3}, false},
      {"around a run", {5551, 1, 5552, 5553}, true},
      {"large writes", {70000, 3, 1 << 20}, false},
      {"large 0xFF write", {300000}, true},
  };
  for (const Case &c : cases) {
    Rig rig;
    std::vector<std::uint8_t> all;
    bool ok = true;
    for (std::size_t k = 0; k < c.writes.size(); ++k) {
      // Each write's bytes come from its own seed k, so consecutive writes differ.
      std::vector<std::uint8_t> bytes =
          c.all_ff ? std::vector<std::uint8_t>(c.writes[k], 0xFF)
                   : some_bytes(c.writes[k], static_cast<std::uint32_t>(k));
      all.insert(all.end(), bytes.begin(), bytes.end());
      const Result r = rig.write(d3xx::kOutPipe1, bytes, 1000);
      ok = ok && r.status == FT_OK && r.moved == bytes.size();
    }
    ftsim_sink s{};
    // The sink for device 0, channel 1, which OUT pipe 0x02 feeds.
    lib->sink(0, 1, &s);
    // The sink keeps at most kFtsimSinkLast of the final bytes; when fewer were written, it keeps
    // them all.
    const std::size_t last = all.size() < kFtsimSinkLast ? all.size() : kFtsimSinkLast;
    expect(ok, std::string(c.name) + ": writes complete");
    expect_eq(s.count, std::uint64_t{all.size()}, std::string(c.name) + ": count");
    expect_eq(s.checksum, adler32_reference(all), std::string(c.name) + ": Adler-32");
    // The compared tail runs across write boundaries, over everything written in order.
    expect(s.last_size == last && std::equal(s.last, s.last + last, all.end() - static_cast<long>(last)),
           std::string(c.name) + ": last bytes");
  }
}

void loopback() {
  Rig rig;
  // Loopback on channels 1 and 2 of device 0; each call returns 0 when accepted.
  expect(lib->loopback(0, 1, 1) == 0 && lib->loopback(0, 2, 1) == 0, "loopback accepted");
  const std::vector<std::uint8_t> sent = some_bytes(1000, 1);
  // Bytes written on OUT pipe 0x02 come back on IN pipe 0x82, and those on 0x03 on 0x83.
  rig.write(0x02, sent, 100);
  rig.write(0x03, {42}, 100);
  expect_eq(Rig::pipe(0x82).queued, std::uint64_t{1000}, "loopback: queued on channel 1");
  expect_eq(Rig::pipe(0x83).queued, std::uint64_t{1}, "loopback: channel 2 apart");

  std::vector<std::uint8_t> first(600), second(600);
  const Result a = rig.read(0x82, first, 100);
  // The second read asks for 600 with only 400 queued, so it waits out its 20 ms.
  const Result b = rig.read(0x82, second, 20);
  expect(a.status == FT_OK && a.moved == 600 && b.status == d3xx::FT_TIMEOUT && b.moved == 400,
         "loopback: a read of more than queued times out with what was queued");
  // Joining both reads' bytes must give back exactly what was written.
  first.insert(first.end(), second.begin(), second.begin() + 400);
  expect(first == sent, "loopback: bytes in order");
  ftsim_sink s{};
  lib->sink(0, 1, &s);
  expect_eq(s.count, std::uint64_t{1000}, "loopback: the sink still counts");

  // The read above timed out and left 0x82 stuck; the abort clears that before the flush is
  // tested.
  lib->pipes.FT_AbortPipe(rig.h, 0x82);
  rig.write(0x02, {1, 2, 3}, 100);
  expect_eq(lib->pipes.FT_FlushPipe(rig.h, 0x82), FT_OK, "loopback: flush");
  expect_eq(Rig::pipe(0x82).queued, std::uint64_t{0}, "loopback: flush drops the queue");
  std::vector<std::uint8_t> one(1);
  // The 10 ms read times out with nothing and leaves the pipe stuck again, hence the abort after
  // it.
  expect_eq(rig.read(0x82, one, 10).moved, ULONG{0}, "loopback: nothing after the flush");
  lib->pipes.FT_AbortPipe(rig.h, 0x82);

  // Flushing a generated stream keeps its position; aborting drops nothing.
  Rig::source(FTSIM_SOURCE_COUNTER);
  std::vector<std::uint8_t> bytes(5);
  // The first counter read takes bytes 0 to 4, so the next must begin at 5.
  rig.read(0x82, bytes, 100);
  lib->pipes.FT_FlushPipe(rig.h, 0x82);
  lib->pipes.FT_AbortPipe(rig.h, 0x82);
  rig.read(0x82, bytes, 100);
  expect(bytes[0] == counter_byte(5) && bytes[4] == counter_byte(9),
         "counter: flush and abort keep the position");
}

void timeouts_and_stuck_pipes() {
  struct Case {
    const char *mode;
    int short_transfers;
    FT_STATUS status;
    bool stuck;
  };
  // short_transfers picks the timeout mode: with 0 a timed-out transfer ends FT_TIMEOUT and the
  // pipe is stuck; with 1 it ends FT_OK with what moved.
  const Case cases[] = {{"status", 0, d3xx::FT_TIMEOUT, true}, {"short", 1, FT_OK, false}};
  for (const Case &c : cases) {
    const std::string name = std::string("timeouts '") + c.mode + "'";
    Rig rig;
    // The mode is set per device (0 here) and holds until the next reset.
    lib->timeouts(0, c.short_transfers);
    Rig::source(FTSIM_SOURCE_BYTES, {1, 2, 3});
    std::vector<std::uint8_t> buffer(16);
    const Result r = rig.read(d3xx::kInPipe1, buffer, 30);
    expect(r.status == c.status && r.moved == 3, name + ": ends with what was moved");
    // 29 instead of 30 allows for timer rounding; the 1000 bound shows the call did not hang.
    expect(r.ms >= 29 && r.ms < 1000, name + ": at the timeout");
    expect_eq(Rig::pipe(d3xx::kInPipe1).stuck, c.stuck ? 1 : 0, name + ": stuck");

    // The next transfer on a stuck pipe waits its timeout and moves nothing.
    Rig::source(FTSIM_SOURCE_COUNTER);
    const Result next = rig.read(d3xx::kInPipe1, buffer, 20);
    if (c.stuck) {
      expect(next.status == d3xx::FT_TIMEOUT && next.moved == 0 && next.ms >= 19,
             name + ": stuck pipe times out, moving nothing");
      // The record lists handle, pipe, count and timeout, then the status, with FT_TIMEOUT written
      // as 19.
      expect(Rig::misuse() == std::vector<std::string>{"FT_ReadPipe(0x1000,0x82,16,20)=19 pipe "
                                                       "0x82 not aborted after a timeout"},
             name + ": recorded as misuse");
      expect_eq(lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1), FT_OK, name + ": abort");
      const Result after = rig.read(d3xx::kInPipe1, buffer, 20);
      expect(after.status == FT_OK && after.moved == 16 && buffer[0] == 0,
             name + ": aborted pipe reads again, the source untouched");
    } else {
      expect(next.status == FT_OK && next.moved == 16, name + ": next read goes on");
      expect(Rig::misuse().empty(), name + ": no misuse");
    }
  }

  // Timeout 0 is the pipe's own; both 0 would never end: recorded, not hung.
  Rig rig;
  std::vector<std::uint8_t> buffer(16);
  expect_eq(lib->pipes.FT_SetPipeTimeout(rig.h, d3xx::kInPipe1, 30), FT_OK, "set pipe timeout");
  expect_text(Rig::last_log(), "FT_SetPipeTimeout(0x1000,0x82,30)=0", "set pipe timeout: logged");
  // Timeout 0 falls back to the 30 ms set on the pipe.
  const Result own = rig.read(d3xx::kInPipe1, buffer, 0);
  expect(own.status == d3xx::FT_TIMEOUT && own.ms >= 29 && own.ms < 1000,
         "timeout 0: the pipe's own timeout");
  lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1);
  // With the pipe's own timeout also 0, the read would wait forever; the library ends it at once
  // and records misuse.
  lib->pipes.FT_SetPipeTimeout(rig.h, d3xx::kInPipe1, 0);
  const Result never = rig.read(d3xx::kInPipe1, buffer, 0);
  expect(never.status == d3xx::FT_TIMEOUT && never.ms < 1000, "no timeout at all: ends at once");
  expect_text(Rig::misuse().back(), "FT_ReadPipe(0x1000,0x82,16,0)=19 would wait forever",
              "no timeout at all: recorded as misuse");

  // Every FT_Create starts the pipes afresh; the far end stays.
  lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1);
  Rig::source(FTSIM_SOURCE_COUNTER);
  // Takes counter bytes 0 to 2, so the stream's next byte is 3.
  rig.read(d3xx::kInPipe1, buffer.data(), 3, 100);
  // A changed OUT timeout gives the reopen something to restore.
  lib->pipes.FT_SetPipeTimeout(rig.h, d3xx::kOutPipe1, 7);
  // Injects FT_TIMEOUT on the next FT_ReadPipe; the read that gets it leaves the pipe stuck, and
  // the injection is then set to FT_OK.
  lib->fail("FT_ReadPipe", d3xx::FT_TIMEOUT, 0);
  rig.read(d3xx::kInPipe1, buffer.data(), 3, 100);
  lib->fail("FT_ReadPipe", FT_OK, 0);
  expect_eq(Rig::pipe(d3xx::kInPipe1).stuck, 1, "injected timeout: pipe stuck");
  rig.close();
  rig.open();
  bool fresh = true;
  // 5000 ms is the timeout every pipe has after FT_Create.
  for (const ftsim_pipe &p : Rig::pipes()) fresh = fresh && p.timeout_ms == 5000 && !p.stuck;
  expect(fresh, "FT_Create: every pipe at 5000 ms, none stuck");
  rig.read(d3xx::kInPipe1, buffer.data(), 1, 100);
  // The injected read moved nothing and reopening kept the far end, so the stream goes on at byte
  // 3.
  expect_eq(buffer[0], counter_byte(3), "FT_Create: the source keeps its position");
}

void pipes_per_configuration() {
  struct Case {
    int channel_config;
    std::vector<UCHAR> pipes;
  };
  // Config 0 has four channels (OUT 0x02 to 0x05, IN 0x82 to 0x85), 1 has two, 2 one each way, 3
  // only OUT, 4 only IN, and 5 none.
  const std::vector<Case> cases = {
      {0, {0x02, 0x03, 0x04, 0x05, 0x82, 0x83, 0x84, 0x85}},
      {1, {0x02, 0x03, 0x82, 0x83}},
      {2, {0x02, 0x82}},
      {3, {0x02}},
      {4, {0x82}},
      {5, {}},
  };
  // Every pipe that exists, the IDs just outside each range, and both ends of the byte.
  const std::vector<UCHAR> probes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x7F, 0x80,
                                     0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0xFF};
  for (const Case &c : cases) {
    const std::string name = "ChannelConfig " + std::to_string(c.channel_config);
    Rig rig(c.channel_config);
    std::vector<UCHAR> listed;
    for (const ftsim_pipe &p : Rig::pipes()) listed.push_back(p.pipe);
    expect(listed == c.pipes, name + ": pipes listed");
    std::vector<UCHAR> accepted;
    for (const UCHAR id : probes) {
      // FT_SetPipeTimeout is used as a cheap probe of whether the driver accepts a pipe ID.
      if (lib->pipes.FT_SetPipeTimeout(rig.h, id, 100) == FT_OK) accepted.push_back(id);
    }
    expect(accepted == c.pipes, name + ": pipes the driver accepts");
    // Each rejected probe adds exactly one misuse record: under config 1, 16 probes with 4
    // accepted give 12.
    expect_eq(Rig::misuse().size(), probes.size() - c.pipes.size(), name + ": others are misuse");
  }
}

void transfer_arguments() {
  struct Case {
    const char *name;
    bool read;
    UCHAR pipe;
    ULONG count;
    bool null_buffer, null_moved;
    const char *log;  // the misuse record
  };
  const Case cases[] = {
      {"unknown pipe", true, 0x86, 16, false, false, "FT_ReadPipe(0x1000,0x86,16,100)=6 no such pipe"},
      {"read from an OUT pipe", true, 0x02, 16, false, false,
       "FT_ReadPipe(0x1000,0x02,16,100)=6 not an IN pipe"},
      {"write to an IN pipe", false, 0x82, 16, false, false,
       "FT_WritePipe(0x1000,0x82,16,100)=6 not an OUT pipe"},
      {"count 0", true, 0x82, 0, false, false,
       "FT_ReadPipe(0x1000,0x82,0,100)=6 count not in 1..16777216"},
      {"count above 16 MiB", false, 0x02, (16u << 20) + 1, false, false,
       "FT_WritePipe(0x1000,0x02,16777217,100)=6 count not in 1..16777216"},
      {"null buffer", true, 0x82, 16, true, false, "FT_ReadPipe(0x1000,0x82,16,100)=6 null buffer"},
      {"null moved", false, 0x02, 16, false, true, "FT_WritePipe(0x1000,0x02,16,100)=6 null moved"},
  };
  // One buffer serves every case, large enough for the 16 MiB + 1 write, so that only the count is
  // wrong there.
  std::vector<std::uint8_t> buffer((16u << 20) + 1);
  for (const Case &c : cases) {
    Rig rig(1);
    Rig::source(FTSIM_SOURCE_COUNTER);
    // 77 shows whether a rejected call resets moved to 0.
    ULONG moved = 77;
    UCHAR *data = c.null_buffer ? nullptr : buffer.data();
    ULONG *answer = c.null_moved ? nullptr : &moved;
    const FT_STATUS status =
        c.read ? lib->pipes.FT_ReadPipe(rig.h, c.pipe, data, c.count, answer, 100)
               : lib->pipes.FT_WritePipe(rig.h, c.pipe, data, c.count, answer, 100);
    // moved is only checked when it was passed.
    expect(status == d3xx::FT_INVALID_PARAMETER && (c.null_moved || moved == 0),
           std::string(c.name) + ": 6, nothing moved");
    expect(Rig::misuse() == std::vector<std::string>{c.log}, std::string(c.name) + ": misuse");
  }
  Rig rig;
  Rig::source(FTSIM_SOURCE_COUNTER);
  // 16 MiB, the top of the accepted range, succeeds as a read.
  const Result full = rig.read(d3xx::kInPipe1, buffer.data(), 16u << 20, 1000);
  expect(full.status == FT_OK && full.moved == (16u << 20), "count of 16 MiB is fine");
  expect_text(Rig::last_log(), "FT_ReadPipe(0x1000,0x82,16777216,1000)=0", "read: logged");
  rig.write(d3xx::kOutPipe1, {1, 2}, 5000);
  expect_text(Rig::last_log(), "FT_WritePipe(0x1000,0x02,2,5000)=0", "write: logged");
  // The default configuration has 0x83 and 0x84, so these abort and flush calls are well formed.
  lib->pipes.FT_AbortPipe(rig.h, 0x83);
  expect_text(Rig::last_log(), "FT_AbortPipe(0x1000,0x83)=0", "abort: logged");
  lib->pipes.FT_FlushPipe(rig.h, 0x84);
  expect_text(Rig::last_log(), "FT_FlushPipe(0x1000,0x84)=0", "flush: logged");
  expect(Rig::misuse().empty(), "well-formed calls are no misuse");
}

void rate_limit() {
  Rig rig;
  // 10,000,000 bytes per second on device 0, pacing reads and writes alike.
  lib->rate(0, 10'000'000);
  Rig::source(FTSIM_SOURCE_COUNTER);
  std::vector<std::uint8_t> buffer(1u << 20);
  // 10 MB/s for 50 ms is 500000 bytes, so 250000 to 750000 are accepted from the 1 MiB asked.
  const Result slow = rig.read(d3xx::kInPipe1, buffer, 50);
  expect(slow.status == d3xx::FT_TIMEOUT && slow.moved > 250'000 && slow.moved < 750'000,
         "rate: 1 MiB at 10 MB/s in 50 ms moves about 0.5 MB");
  expect(slow.ms >= 49 && slow.ms < 1000, "rate: ends at the timeout");
  bool same = true;
  for (ULONG i = 0; i < slow.moved; ++i) same = same && buffer[i] == counter_byte(i);
  expect(same, "rate: what moved is the stream's start");

  // 200000 bytes at 10 MB/s take 20 ms, well inside the 1000 ms timeout.
  const Result done = rig.write(d3xx::kOutPipe1, std::vector<std::uint8_t>(200'000), 1000);
  expect(done.status == FT_OK && done.moved == 200'000 && done.ms >= 19 && done.ms < 1000,
         "rate: 200 kB at 10 MB/s takes about 20 ms");
  // 1 MiB needs about 105 ms at this rate, so the 20 ms timeout cuts it short.
  const Result cut = rig.write(d3xx::kOutPipe1, std::vector<std::uint8_t>(1u << 20), 20);
  expect(cut.status == d3xx::FT_TIMEOUT && cut.moved < (1u << 20) &&
             Rig::pipe(d3xx::kOutPipe1).stuck == 1,
         "rate: a write timing out leaves the OUT pipe stuck");
}

void unplug_and_removal() {
  // Unplug once so many more bytes moved on the device, either way.
  struct Transfer {
    bool read;
    ULONG count;
    FT_STATUS status;
    ULONG moved;
  };
  struct Case {
    const char *name;
    std::uint64_t after;
    std::vector<Transfer> transfers;
  };
  constexpr FT_STATUS kGone = d3xx::FT_DEVICE_NOT_CONNECTED;
  // mid-read: 600 + 400 reach 1000, so the second read ends at 400 and the third moves nothing.
  // both ways: the 300 written count, leaving 200 for the read. At the end: the read's 10 bytes
  // reach the point exactly and succeed; the next transfer finds the device gone. now: gone before
  // any byte.
  const std::vector<Case> cases = {
      {"mid-read", 1000, {{true, 600, FT_OK, 600}, {true, 600, kGone, 400}, {true, 1, kGone, 0}}},
      {"both ways count", 500, {{false, 300, FT_OK, 300}, {true, 300, kGone, 200}}},
      {"exactly at the end of a read", 10, {{true, 10, FT_OK, 10}, {false, 1, kGone, 0}}},
      {"now", 0, {{true, 1, kGone, 0}}},
  };
  for (const Case &c : cases) {
    Rig rig;
    Rig::source(FTSIM_SOURCE_COUNTER);
    // The unplug point counts bytes from this call on, read from the counter or written to the
    // sink.
    lib->unplug(0, c.after);
    bool as_expected = true;
    for (const Transfer &t : c.transfers) {
      std::vector<std::uint8_t> buffer(t.count);
      const Result r = t.read ? rig.read(d3xx::kInPipe1, buffer, 100)
                              : rig.write(d3xx::kOutPipe1, buffer, 100);
      as_expected = as_expected && r.status == t.status && r.moved == t.moved;
    }
    DWORD devices = 9;
    // 9 shows whether the count was written; after the unplug it must be 0.
    lib->api.FT_CreateDeviceInfoList(&devices);
    expect(as_expected, std::string("unplug ") + c.name + ": statuses and counts");
    expect_eq(devices, DWORD{0}, std::string("unplug ") + c.name + ": the device left the table");
    // Closing a handle whose device has gone still answers FT_OK.
    expect_eq(lib->api.FT_Close(rig.h), FT_OK, std::string("unplug ") + c.name + ": closes");
  }

  // Every pipe function answers 30 on a removed device; a closed handle, 1.
  struct PipeCall {
    const char *function;
    std::function<FT_STATUS(FT_HANDLE)> call;
    bool moves;  // a transfer, answering how much it moved
  };
  // Shared by the transfer lambdas, which capture them by reference.
  std::uint8_t byte = 0;
  ULONG moved = 0;
  const std::vector<PipeCall> calls = {
      {"FT_WritePipe", [&](FT_HANDLE h) { return lib->pipes.FT_WritePipe(h, 0x02, &byte, 1, &moved, 10); }, true},
      {"FT_ReadPipe", [&](FT_HANDLE h) { return lib->pipes.FT_ReadPipe(h, 0x82, &byte, 1, &moved, 10); }, true},
      {"FT_SetPipeTimeout", [](FT_HANDLE h) { return lib->pipes.FT_SetPipeTimeout(h, 0x82, 10); }, false},
      {"FT_AbortPipe", [](FT_HANDLE h) { return lib->pipes.FT_AbortPipe(h, 0x82); }, false},
      {"FT_FlushPipe", [](FT_HANDLE h) { return lib->pipes.FT_FlushPipe(h, 0x82); }, false},
  };
  for (const auto &[function, call, moves] : calls) {
    Rig rig;
    // Removes device 0 while its handle is still open.
    lib->remove(0);
    expect_eq(call(rig.h), kGone, std::string(function) + ": removed device");
    rig.close();
    // The call on the closed handle is the only misuse record: neither the call on the removed
    // device nor the close adds one.
    expect_eq(call(rig.h), FT_INVALID_HANDLE, std::string(function) + ": closed handle");
    expect_eq(Rig::misuse().size(), std::size_t{1}, std::string(function) + ": closed handle is misuse");
  }

  // An injected status: on every pipe function, on its nth call too; a
  // transfer then moves nothing.
  for (const auto &[function, call, moves] : calls) {
    for (const std::uint32_t nth : {0u, 2u}) {
      Rig rig;
      Rig::source(FTSIM_SOURCE_COUNTER);
      // Injects status 4 on this function; with nth 2 one call is made first, so the injected
      // status lands on the second.
      lib->fail(function, 4, nth);
      if (nth == 2) call(rig.h);
      // 55 shows that a failed transfer sets moved to 0.
      moved = 55;
      const std::string name = std::string(function) + (nth ? " failing on call 2" : " failing");
      expect_eq(call(rig.h), FT_STATUS{4}, name + ": injected status");
      if (moves) expect_eq(moved, ULONG{0}, name + ": nothing moved");
      const std::string line = Rig::last_log();
      // Either way the log line ends in "=4".
      expect_text(line.substr(line.size() - 2), "=4", name + ": logged");
    }
  }
}

// One queued transfer: its record, its buffer, and how it ended.
struct Queued {
  // FT_InitializeOverlapped registers this record's address, so a Queued must not move until
  // released; the vectors holding them are never resized after init.
  d3xx::OVERLAPPED ov{};
  std::vector<std::uint8_t> buffer;
  ULONG moved = 0;
  FT_STATUS status = FT_OK;
  double ms = 0;  // when it was collected, from the rig's start

  FT_STATUS init(FT_HANDLE h) { return lib->async.FT_InitializeOverlapped(h, &ov); }
  FT_STATUS read(FT_HANDLE h, ULONG count, UCHAR fifo = 0) {
    // The 0xEE fill marks bytes the transfer never wrote.
    buffer.assign(count, 0xEE);
    // fifo is a FIFO index, not a pipe ID; both the buffer and moved must outlive the queued
    // transfer, which is why they are members.
    return lib->async.FT_ReadPipeAsync(h, fifo, buffer.data(), count, &moved, &ov);
  }
  FT_STATUS write(FT_HANDLE h, std::vector<std::uint8_t> bytes, UCHAR fifo = 0) {
    // The bytes are moved into buffer so they stay alive while the write is queued.
    buffer = std::move(bytes);
    return lib->async.FT_WritePipeAsync(h, fifo, buffer.data(), static_cast<ULONG>(buffer.size()),
                                        &moved, &ov);
  }
  FT_STATUS collect(FT_HANDLE h, bool wait = true) {
    // With wait true the call blocks until the transfer ends; with false it returns at once,
    // FT_IO_INCOMPLETE while still queued.
    status = lib->async.FT_GetOverlappedResult(h, &ov, &moved, wait ? 1 : 0);
    return status;
  }
};

using Ms = std::chrono::duration<double, std::milli>;

void queued_transfers() {
  // Reads queued on one pipe complete in the order they were queued, each
  // going on where the one before ended; a blocking read queues behind them.
  {
    Rig rig;
    Rig::source(FTSIM_SOURCE_COUNTER);
    std::vector<Queued> q(4);
    // 5 and 7 bytes end mid-word, so each later read must continue inside a counter word.
    const std::vector<ULONG> sizes = {5, 7, 4096, 1 << 20};
    bool pending = true;
    for (std::size_t k = 0; k < q.size(); ++k) {
      q[k].init(rig.h);
      pending = pending && q[k].read(rig.h, sizes[k]) == d3xx::FT_IO_PENDING;
    }
    expect(pending, "queued reads: each answers FT_IO_PENDING");
    // The record shows FIFO index 0, the last read's count 1048576, and 24, which is
    // FT_IO_PENDING.
    expect_text(lib->log_line(lib->log_size() - 1), "FT_ReadPipeAsync(0x1000,0,1048576)=24",
                "queued read: logged with FIFO index and count");
    std::vector<std::uint8_t> blocking(3);
    // The blocking read on the same pipe returns only after the queued reads ahead of it, so its
    // bytes follow theirs.
    rig.read(d3xx::kInPipe1, blocking, 100);
    std::uint64_t position = 0;
    bool in_order = true;
    // Collecting the last first still finds each with its own size, so completion order is the
    // queue's, not the collector's.
    for (std::size_t k = q.size(); k-- > 0;) {  // collected in reverse: order is the queue's
      in_order = in_order && q[k].collect(rig.h) == FT_OK && q[k].moved == sizes[k];
    }
    for (Queued &t : q) {
      for (ULONG i = 0; i < t.moved; ++i) in_order = in_order && t.buffer[i] == counter_byte(position + i);
      position += t.moved;
    }
    expect(in_order, "queued reads: complete in queue order");
    // The blocking read starts at position, 5 + 7 + 4096 + 1048576.
    expect(blocking[0] == counter_byte(position) && blocking[2] == counter_byte(position + 2),
           "a blocking read queues behind them");
    expect_text(Rig::last_log(), "FT_GetOverlappedResult(0x1000,1)=0", "result: logged");
    // Asking again gives the same status and count.
    expect(q[0].collect(rig.h) == FT_OK && q[0].moved == 5, "a result can be asked again");
    for (Queued &t : q) lib->async.FT_ReleaseOverlapped(rig.h, &t.ov);
    expect(Rig::misuse().empty(), "queued reads: no misuse");
  }

  // Written bytes loop back to queued reads, in order, across transfers.
  {
    Rig rig;
    // Loopback on channel 1: the queued write on FIFO 0 feeds the queued reads on FIFO 0.
    lib->loopback(0, 1, 1);
    Queued r1, r2, w;
    r1.init(rig.h);
    r2.init(rig.h);
    w.init(rig.h);
    r1.read(rig.h, 3);
    r2.read(rig.h, 4);
    // No wait: FT_IO_INCOMPLETE, since nothing has been written yet.
    expect_eq(r1.collect(rig.h, false), d3xx::FT_IO_INCOMPLETE, "loopback: nothing yet");
    w.write(rig.h, {1, 2, 3, 4, 5, 6, 7});
    expect(w.collect(rig.h) == FT_OK && w.moved == 7, "queued write completes");
    r1.collect(rig.h);
    r2.collect(rig.h);
    // The 7 bytes split across the two reads in queue order, 3 then 4.
    expect(r1.buffer == std::vector<std::uint8_t>{1, 2, 3} &&
               r2.buffer == std::vector<std::uint8_t>{4, 5, 6, 7},
           "loopback: queued reads take the written bytes in order");

    // A paced write feeds a read waited on: the wait ends as the bytes arrive.
    lib->rate(0, 1'000'000);
    // r1 and w are queued again only after being collected; reusing a record still pending is
    // misuse, as async_misuse shows.
    r1.read(rig.h, 3000);
    w.write(rig.h, std::vector<std::uint8_t>(3000, 9));
    const auto start = std::chrono::steady_clock::now();
    r1.collect(rig.h);
    const double ms = Ms(std::chrono::steady_clock::now() - start).count();
    expect(r1.status == FT_OK && r1.moved == 3000 && ms > 1 && ms < 1000,
           "loopback: a paced queued write completes a read waited on");
  }

  // How queued transfers end: each is bounded by the pipe's timeout from
  // the moment it heads the queue; an abort ends all of them at once.
  struct Case {
    const char *name;
    int short_transfers;
    std::function<void(Rig &)> then;  // after queuing three reads
    std::vector<FT_STATUS> statuses;
    // Lower bounds; a transfer passes up to 3 * at_ms + 100 ms for slow machines.
    std::vector<double> at_ms;  // when each ends, at least (and < 3x)
    int stuck;
  };
  constexpr FT_STATUS kAborted = d3xx::FT_OPERATION_ABORTED;
  const std::vector<Case> cases = {
      {"timeouts 'short'", 1, [](Rig &) {}, {FT_OK, FT_OK, FT_OK}, {40, 80, 120}, 0},
      // The head times out; the pipe is then stuck, the others time out in turn.
      {"timeouts 'status'", 0, [](Rig &) {}, {19, 19, 19}, {40, 80, 120}, 1},
      {"abort", 0,
       [](Rig &rig) {
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
         lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1);
       },
       {kAborted, kAborted, kAborted}, {10, 10, 10}, 0},
      {"unplug", 0,
       [](Rig &) {
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
         lib->remove(0);
       },
       {30, 30, 30}, {10, 10, 10}, 0},
  };
  for (const Case &c : cases) {
    Rig rig;
    lib->timeouts(0, c.short_transfers);
    Rig::source(FTSIM_SOURCE_BYTES, {1, 2});  // less than the first read wants
    // 40 ms for every transfer on the pipe, counted from when each heads the queue.
    lib->pipes.FT_SetPipeTimeout(rig.h, d3xx::kInPipe1, 40);
    std::vector<Queued> q(3);
    const auto start = std::chrono::steady_clock::now();
    for (Queued &t : q) {
      t.init(rig.h);
      t.read(rig.h, 16);
    }
    c.then(rig);
    std::vector<FT_STATUS> statuses;
    bool timely = true;
    for (std::size_t k = 0; k < q.size(); ++k) {
      statuses.push_back(q[k].collect(rig.h));
      const double ms = Ms(std::chrono::steady_clock::now() - start).count();
      // A transfer ending before at_ms - 1 or from 3 * at_ms + 100 on fails, and its time is
      // printed to help read the failure.
      timely = timely && ms >= c.at_ms[k] - 1 && ms < 3 * c.at_ms[k] + 100;
      if (!timely) std::fprintf(stderr, "  transfer %zu ended at %.1f ms\n", k, ms);
    }
    const std::string name = std::string("queued reads, ") + c.name;
    expect(statuses == c.statuses, name + ": statuses");
    expect(timely, name + ": when each ends");
    expect(q[0].moved == (c.statuses[0] == 30 && false ? 0u : 2u) && q[1].moved == 0 && q[2].moved == 0,
           name + ": the head moved what there was, the others nothing");
    // The stuck flag is not checked in the unplug case.
    if (c.statuses[0] != 30) expect_eq(Rig::pipe(d3xx::kInPipe1).stuck, c.stuck, name + ": stuck");
  }

  // Queued behind a timed-out head on a stuck pipe, or queued on one: the
  // next transfer is misuse only when queued after the timeout.
  {
    Rig rig;
    // No source is set, so a's 4-byte read times out after 10 ms and, going by the misuse
    // expected, leaves the pipe stuck.
    lib->pipes.FT_SetPipeTimeout(rig.h, d3xx::kInPipe1, 10);
    Queued a, b;
    a.init(rig.h);
    b.init(rig.h);
    a.read(rig.h, 4);
    a.collect(rig.h);
    // b is queued after a's timeout: it is still answered and stays pending, and the call is
    // recorded as misuse.
    b.read(rig.h, 4);
    expect_text(Rig::misuse().back(),
                "FT_ReadPipeAsync(0x1000,0,4)=24 pipe 0x82 not aborted after a timeout",
                "queued on a stuck pipe: misuse");
    lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1);
    expect_eq(b.collect(rig.h), d3xx::FT_OPERATION_ABORTED, "queued on a stuck pipe: aborted");
  }

  // A device unplugged once so many bytes moved: the transfer crossing that
  // point ends short with 30; it is gone for the next one queued.
  {
    Rig rig;
    Rig::source(FTSIM_SOURCE_COUNTER);
    // The counter is unpaced; going by the expected statuses, the device is already gone when the
    // third read is queued, so queuing it answers 30.
    lib->unplug(0, 1000);
    std::vector<Queued> q(3);
    std::vector<FT_STATUS> queued;
    for (Queued &t : q) {
      t.init(rig.h);
      queued.push_back(t.read(rig.h, 600));
    }
    std::vector<std::pair<FT_STATUS, ULONG>> got;
    // Only the first two are collected; the third was never queued.
    for (std::size_t k = 0; k < 2; ++k) got.emplace_back(q[k].collect(rig.h), q[k].moved);
    expect(queued == std::vector<FT_STATUS>{24, 24, 30} &&
               got == std::vector<std::pair<FT_STATUS, ULONG>>{{FT_OK, 600}, {30, 400}},
           "queued reads, unplugged after 1000 bytes");
  }

  // Stream pipes: set and cleared per pipe or for all, logged.
  {
    Rig rig;
    // With 1 in the third place every IN pipe gets the size and no OUT pipe does; with 0 there
    // only the pipe named gets it.
    expect_eq(lib->async.FT_SetStreamPipe(rig.h, 0, 0, d3xx::kInPipe1, 32768), FT_OK, "stream pipe set");
    expect_text(Rig::last_log(), "FT_SetStreamPipe(0x1000,0,0,0x82,32768)=0", "stream pipe: logged");
    expect_eq(Rig::pipe(d3xx::kInPipe1).stream_size, std::uint32_t{32768}, "stream pipe: size kept");
    lib->async.FT_SetStreamPipe(rig.h, 0, 1, 0, 1024);
    expect(Rig::pipe(0x85).stream_size == 1024 && Rig::pipe(0x05).stream_size == 0,
           "stream pipe: all reads");
    lib->async.FT_ClearStreamPipe(rig.h, 0, 0, d3xx::kInPipe1);
    expect_text(Rig::last_log(), "FT_ClearStreamPipe(0x1000,0,0,0x82)=0", "stream pipe cleared: logged");
    expect_eq(Rig::pipe(d3xx::kInPipe1).stream_size, std::uint32_t{0}, "stream pipe cleared");
    rig.close();
    rig.open();
    // Reopening clears the size set on every IN pipe.
    expect_eq(Rig::pipe(0x85).stream_size, std::uint32_t{0}, "FT_Create clears stream pipes");
  }
}

void async_misuse() {
  // Each case misuses the library once; the call is answered and recorded.
  struct Case {
    const char *name;
    int channel_config;
    // call performs the misuse on a fresh Rig and a Queued never initialized, and returns the
    // status compared.
    std::function<FT_STATUS(Rig &, Queued &)> call;
    FT_STATUS status;
    const char *log;
  };
  // Misuse is answered with 6 (FT_INVALID_PARAMETER), except at FT_Close, which still closes and
  // answers FT_OK.
  const std::vector<Case> cases = {
      {"read with a record never initialized", 0,
       [](Rig &rig, Queued &t) { return t.read(rig.h, 16); }, 6,
       "FT_ReadPipeAsync(0x1000,0,16)=6 OVERLAPPED not initialized"},
      {"result of a record never initialized", 0,
       [](Rig &rig, Queued &t) { return t.collect(rig.h); }, 6,
       "FT_GetOverlappedResult(0x1000,1)=6 OVERLAPPED not initialized"},
      {"release of a record never initialized", 0,
       [](Rig &rig, Queued &t) { return lib->async.FT_ReleaseOverlapped(rig.h, &t.ov); }, 6,
       "FT_ReleaseOverlapped(0x1000)=6 OVERLAPPED not initialized"},
      {"record reused while pending", 0,
       [](Rig &rig, Queued &t) {
         t.init(rig.h);
         t.read(rig.h, 16);
         return t.read(rig.h, 16);
       },
       6, "FT_ReadPipeAsync(0x1000,0,16)=6 OVERLAPPED reused while pending"},
      {"record initialized again while pending", 0,
       [](Rig &rig, Queued &t) {
         t.init(rig.h);
         t.read(rig.h, 16);
         return t.init(rig.h);
       },
       6, "FT_InitializeOverlapped(0x1000)=6 OVERLAPPED reused while pending"},
      {"record released while pending", 0,
       [](Rig &rig, Queued &t) {
         t.init(rig.h);
         t.read(rig.h, 16);
         return lib->async.FT_ReleaseOverlapped(rig.h, &t.ov);
       },
       6, "FT_ReleaseOverlapped(0x1000)=6 OVERLAPPED released while pending"},
      {"FIFO index 4", 0,
       [](Rig &rig, Queued &t) {
         t.init(rig.h);
         return t.read(rig.h, 16, 4);
       },
       6, "FT_ReadPipeAsync(0x1000,4,16)=6 no such FIFO index"},
      {"a pipe ID for a FIFO index", 0,
       [](Rig &rig, Queued &t) {
         t.init(rig.h);
         // The pipe ID 0x82 is logged as 130, its decimal value, and is not a FIFO index.
         return t.read(rig.h, 16, d3xx::kInPipe1);
       },
       6, "FT_ReadPipeAsync(0x1000,130,16)=6 no such FIFO index"},
      {"FIFO index 1 with one channel", 2,
       [](Rig &rig, Queued &t) {
         t.init(rig.h);
         return t.write(rig.h, {1}, 1);
       },
       6, "FT_WritePipeAsync(0x1000,1,1)=6 no such FIFO index"},
      {"count 0", 0,
       [](Rig &rig, Queued &t) {
         t.init(rig.h);
         return t.read(rig.h, 0);
       },
       6, "FT_ReadPipeAsync(0x1000,0,0)=6 count not in 1..16777216"},
      {"stream pipe ID out of range", 0,
       [](Rig &rig, Queued &) { return lib->async.FT_SetStreamPipe(rig.h, 0, 0, 0x86, 1024); }, 6,
       "FT_SetStreamPipe(0x1000,0,0,0x86,1024)=6 no such pipe"},
      {"stream size 0", 0,
       [](Rig &rig, Queued &) { return lib->async.FT_SetStreamPipe(rig.h, 0, 0, 0x82, 0); }, 6,
       "FT_SetStreamPipe(0x1000,0,0,0x82,0)=6 stream size 0"},
      {"transfer queued at FT_Close", 0,
       [](Rig &rig, Queued &t) {
         t.init(rig.h);
         t.read(rig.h, 16);
         return lib->api.FT_Close(rig.h);
       },
       FT_OK, "FT_Close(0x1000)=0 a transfer still queued at FT_Close"},
  };
  for (const Case &c : cases) {
    // channel_config 2 gives one channel, so FIFO index 1 does not exist.
    Rig rig(c.channel_config);
    Queued t;
    expect_eq(c.call(rig, t), c.status, std::string(c.name) + ": status");
    // Exactly one misuse record per case.
    expect(Rig::misuse() == std::vector<std::string>{c.log}, std::string(c.name) + ": misuse");
    // When the last record differs, it is printed to show what the library wrote.
    if (!Rig::misuse().empty() && Rig::misuse().back() != c.log) {
      std::fprintf(stderr, "  recorded: %s\n", Rig::misuse().back().c_str());
    }
  }
}

void threads() {
  // A capture thread waits on a transfer with nothing to read (a blocking
  // read waits beside it on another pipe); the script's thread ends them,
  // which wakes both at once.
  struct Case {
    const char *name;
    // end runs on the script's thread while both waiters block.
    std::function<void(Rig &)> end;
    FT_STATUS status;
  };
  const std::vector<Case> cases = {
      {"abort", [](Rig &rig) {
         lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1);
         lib->pipes.FT_AbortPipe(rig.h, 0x83);
       }, d3xx::FT_OPERATION_ABORTED},
      {"close", [](Rig &rig) { rig.close(); }, d3xx::FT_OPERATION_ABORTED},
      {"unplug", [](Rig &) { lib->remove(0); }, d3xx::FT_DEVICE_NOT_CONNECTED},
      {"reset", [](Rig &) { lib->reset(); }, d3xx::FT_DEVICE_NOT_CONNECTED},
  };
  for (const Case &c : cases) {
    Rig rig;
    Queued t;
    t.init(rig.h);
    // No source is set, so this queued read on 0x82 cannot complete by itself.
    t.read(rig.h, 16);
    std::atomic<int> done{0};
    Result blocking{};
    std::thread waiter([&] {
      t.collect(rig.h);
      ++done;
    });
    std::thread reader([&] {
      std::vector<std::uint8_t> buffer(16);
      // 0x83 has no source either; its 5000 ms timeout is far beyond the 1000 ms allowed, so only
      // the end call can return it in time.
      blocking = rig.read(0x83, buffer, 5000);
      ++done;
    });
    // 20 ms lets both threads start waiting; early records that neither returned before the end
    // call.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool early = done == 0;
    const auto start = std::chrono::steady_clock::now();
    // Abort works per pipe, so the abort case names both 0x82 and 0x83.
    c.end(rig);
    waiter.join();
    reader.join();
    const double ms = Ms(std::chrono::steady_clock::now() - start).count();
    const std::string name = std::string(c.name) + " from another thread";
    expect(early && ms < 1000, name + ": wakes the waiters at once");
    // Both waiters get the same status: FT_OPERATION_ABORTED from abort or close,
    // FT_DEVICE_NOT_CONNECTED from removal or reset.
    expect(t.status == c.status && blocking.status == c.status, name + ": their status");
  }

  // A capture thread keeps four reads queued on a paced counter while the
  // script's thread writes, reads another channel and asks the log; at the
  // end an abort ends the reads still queued. The stream arrives whole.
  Rig rig;
  Rig::source(FTSIM_SOURCE_COUNTER);
  // Channel 2's counter feeds the script's reads on 0x83; channel 1's feeds the capture thread on
  // 0x82.
  Rig::source(FTSIM_SOURCE_COUNTER, {}, 2);
  lib->rate(0, 200'000'000);
  std::atomic<bool> stop{false};
  // received and continuous are written only by the capture thread and read after join.
  std::uint64_t received = 0;
  bool continuous = true;
  std::thread capture([&] {
    std::vector<Queued> ring(4);
    constexpr ULONG kSize = 65536;
    for (Queued &t : ring) {
      t.init(rig.h);
      t.read(rig.h, kSize);
    }
    // In queue order until one ends short: the rest are then collected too.
    std::size_t pending = ring.size();
    bool more = true;
    for (std::size_t k = 0; pending > 0; k = (k + 1) % ring.size(), --pending) {
      Queued &t = ring[k];
      const FT_STATUS status = t.collect(rig.h);
      // Checking every 997th byte keeps the loop fast; 997 % 4 is 1, so the samples move through
      // all four bytes of the counter words.
      for (ULONG i = 0; i < t.moved; i += 997) {
        continuous = continuous && t.buffer[i] == counter_byte(received + i);
      }
      received += t.moved;
      // Once a read ends other than FT_OK, or stop is seen, more stays false and nothing more is
      // queued; the reads left are drained.
      more = more && status == FT_OK && !stop;
      if (more && t.read(rig.h, kSize) == d3xx::FT_IO_PENDING) ++pending;
    }
    // Each record is released only after its transfers are collected.
    for (Queued &t : ring) lib->async.FT_ReleaseOverlapped(rig.h, &t.ov);
  });
  std::vector<std::uint8_t> other(4096);
  bool others_fine = true;
  for (int k = 0; k < 20; ++k) {
    // Reads channel 2, writes channel 1's sink and asks the log size while the capture thread's
    // calls add records.
    others_fine = others_fine && rig.read(0x83, other, 1000).status == FT_OK;
    others_fine = others_fine && rig.write(0x02, other, 1000).status == FT_OK;
    others_fine = others_fine && lib->log_size() > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop is set before the abort so the capture thread stops queuing; the abort then ends the
  // reads already queued.
  stop = true;
  lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1);
  capture.join();
  std::printf("threads: %llu bytes captured at up to 200 MB/s beside the script's calls\n",
              static_cast<unsigned long long>(received));
  expect(others_fine, "threads: the script's calls go on meanwhile");
  expect(continuous && received > 0, "threads: the captured stream is continuous");
  // Nothing is left pending on 0x82: every queued read was collected.
  expect_eq(Rig::pipe(d3xx::kInPipe1).pending, std::uint64_t{0}, "threads: nothing left queued");
}

// Source rates the host must keep up with are scaled by SIM_FIFO_RATE_SCALE
// (below 1 under the sanitizers, where every call costs several times more).
std::uint64_t held_rate(double bytes_per_s) {
  // Read on every call; when the variable is unset the rate is unchanged, and 0.25 turns 20e6 into
  // 5e6.
  const char *scale = std::getenv("SIM_FIFO_RATE_SCALE");
  return static_cast<std::uint64_t>(bytes_per_s * (scale != nullptr ? std::atof(scale) : 1.0));
}

// What a timed source reports.
struct Drops {
  ftsim_drops totals{};
  // The start offset in the stream and the length of each run of dropped bytes, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
};

// Asked until the room given holds every gap: another thread's calls may
// add some in between.
Drops drops(unsigned channel = 1) {
  Drops d;
  std::vector<std::uint64_t> flat;
  do {
    // Room for every gap reported last time plus 32 more pairs; flat holds pairs, so flat.size() /
    // 2 is how many the call may write. The first pass gives 64 entries (32 gaps); if 50 are
    // reported, 164 entries follow.
    flat.resize(2 * d.totals.gaps + 64);
    lib->drops(0, channel, &d.totals, flat.data(), flat.size() / 2);
  } while (2 * d.totals.gaps > flat.size());
  // Copies only the d.totals.gaps pairs, which the loop made sure fit.
  for (std::size_t k = 0; k < d.totals.gaps; ++k) d.gaps.emplace_back(flat[2 * k], flat[2 * k + 1]);
  return d;
}

// What reads delivered, in order, checked against the counter stream with
// the reported gaps taken out: every byte where it belongs, nothing
// duplicated or reordered, and every byte made delivered, dropped (in a
// reported gap) or still held.
struct StreamCheck {
  // A reference: the Drops must outlive the check.
  const Drops &d;
  std::uint64_t position = 0;  // stream offset of the next byte expected
  std::uint64_t delivered = 0;
  std::size_t gap = 0;
  bool same = true;

  void take(const std::uint8_t *data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      while (gap < d.gaps.size() && d.gaps[gap].first == position) position += d.gaps[gap++].second;
      // A wrong, repeated or reordered byte differs from its position's counter byte.
      same = same && data[i] == counter_byte(position);
      ++position;
    }
    delivered += n;
  }
  bool accounts() const {
    std::uint64_t dropped = 0;
    for (const auto &g : d.gaps) dropped += g.second;
    // The gaps add up to the reported dropped count, and every byte produced is delivered, dropped
    // or still held in the FIFO.
    return same && dropped == d.totals.dropped &&
           d.totals.produced == delivered + d.totals.dropped + d.totals.held;
  }
};

void print_drops(const char *what, std::uint64_t rate, std::uint64_t fifo, std::uint64_t link,
                 const Drops &d) {
  std::printf("timed, %s: %.0f MB/s into a %llu-byte FIFO, link %.0f MB/s: %llu bytes made, "
              "%llu dropped in %zu gaps, %.1f ms idle\n",
              what, static_cast<double>(rate) / 1e6, static_cast<unsigned long long>(fifo),
              static_cast<double>(link) / 1e6, static_cast<unsigned long long>(d.totals.produced),
              static_cast<unsigned long long>(d.totals.dropped), d.gaps.size(),
              d.totals.idle_seconds * 1e3);
}

void timed_blocking_reads() {
  using std::chrono::milliseconds;
  // A script taking blocking reads with pauses between: during each pause
  // the FIFO fills, then drops; what it lost shows in the counter at the
  // reported offsets, and all of it is accounted for.
  struct Case {
    const char *name;
    // Source bytes per second, FIFO size in bytes, link bytes per second.
    std::uint64_t rate, fifo, link;
    std::vector<int> pauses_ms;  // before each read of 64 KiB
    bool lossless;
    // 0 leaves the gap's position unchecked.
    std::uint64_t first_gap;  // where the first gap starts, when given
  };
  // 65536 + 16384: the first read takes 64 KiB as it is produced, then during the 10 ms pause the
  // FIFO fills with 16384 more and what follows is dropped. At 20 MB/s a 10 ms pause makes 200000
  // bytes, well within 4 MiB. At 80 MB/s into a 40 MB/s link bytes are lost with no pause.
  const std::vector<Case> cases = {
      // The first read passes words through as they come (the source is the
      // slower), leaving the FIFO empty: the pause fills it, then drops.
      {"chip FIFO, pausing host", 50'000'000, 16384, 400'000'000, {0, 10, 0, 5, 20}, false,
       65536 + 16384},
      {"a larger FIFO holds the pauses", held_rate(20e6), 4u << 20, 400'000'000, {0, 10, 0, 10}, true,
       0},
      {"source faster than the link", 80'000'000, 16384, 40'000'000, {0, 0, 0, 0}, false, 0},
  };
  for (const Case &c : cases) {
    Rig rig;
    Rig::source(FTSIM_SOURCE_COUNTER);
    // timed takes device, channel, source rate, FIFO size and link rate, and returns 0 when
    // accepted.
    expect_eq(lib->timed(0, 1, c.rate, c.fifo, c.link), 0, std::string(c.name) + ": accepted");
    std::vector<std::vector<std::uint8_t>> reads;
    bool ok = true;
    for (const int pause : c.pauses_ms) {
      // No read is pending during the sleep, so the FIFO fills.
      std::this_thread::sleep_for(milliseconds(pause));
      reads.emplace_back(65536);
      const Result r = rig.read(d3xx::kInPipe1, reads.back(), 1000);
      ok = ok && r.status == FT_OK && r.moved == 65536;
    }
    // Asked before the close, which changes the totals.
    const Drops d = drops();
    StreamCheck check{d};
    for (const auto &r : reads) check.take(r.data(), r.size());
    print_drops(c.name, c.rate, c.fifo, c.link, d);
    const std::string name = std::string("timed, ") + c.name;
    expect(ok, name + ": every read complete");
    // The link cap then compares delivery with link * produced / rate, the link's share of the
    // time the source ran, plus 4096.
    expect(check.accounts(), name + ": data, gaps and totals agree");
    // The link carries at most its rate over the time the source ran.
    expect(static_cast<double>(check.delivered) <=
               static_cast<double>(c.link) * static_cast<double>(d.totals.produced) /
                       static_cast<double>(c.rate) + 4096,
           name + ": the link rate caps delivery");
    if (c.lossless) expect_eq(d.totals.dropped, std::uint64_t{0}, name + ": nothing dropped");
    else expect(d.totals.dropped > 0, name + ": bytes dropped");
    if (c.first_gap != 0) {
      expect(!d.gaps.empty() && d.gaps[0].first == c.first_gap,
             name + ": the first gap starts where the FIFO was full");
    }
    int paused_ms = 0;
    for (const int pause : c.pauses_ms) paused_ms += pause;
    // The source counts idle time whenever no read is pending, so it must cover at least the
    // pauses.
    expect(d.totals.running == 1 && d.totals.idle_seconds * 1e3 >= paused_ms,
           name + ": running, idle while no read was pending");
    rig.close();
    // After close, what the FIFO held counts as dropped, so produced equals delivered plus
    // dropped.
    const Drops closed = drops();
    expect(closed.totals.running == 0 && closed.totals.held == 0 &&
               closed.totals.produced == check.delivered + closed.totals.dropped,
           name + ": closing stops it; what the FIFO held counts as dropped");
  }
}

// Keeps `depth` reads of `size` queued for `ms`, collecting them in order and
// queuing each again; then aborts the pipe and collects the rest.
struct Capture {
  std::vector<std::vector<std::uint8_t>> data;  // as delivered, in order
  std::vector<FT_STATUS> statuses;              // of every transfer collected
  Drops before_abort;  // the source's totals then (after it, nothing is pending)
  double longest_ms = 0;  // the longest the host took to queue a read again
};

// All reads are queued first, then collected in ring order, which is the queue's order.
Capture capture(const Rig &rig, std::size_t depth, ULONG size, int ms) {
  Capture c;
  std::vector<Queued> ring(depth);
  for (Queued &t : ring) {
    t.init(rig.h);
    t.read(rig.h, size);
  }
  // Copies only the bytes moved; statuses and data stay in step, one entry per transfer collected.
  const auto collect = [&](Queued &t) {
    c.statuses.push_back(t.collect(rig.h));
    c.data.emplace_back(t.buffer.begin(), t.buffer.begin() + t.moved);
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto last = std::chrono::steady_clock::now();
  std::size_t k = 0;
  // Each pass collects the next read and queues it again at once; the time between passes is the
  // host's stall, kept in longest_ms.
  for (; last < until; k = (k + 1) % depth) {
    collect(ring[k]);
    ring[k].read(rig.h, size);
    const auto now = std::chrono::steady_clock::now();
    c.longest_ms = std::max(c.longest_ms, Ms(now - last).count());
    last = now;
  }
  // Taken before the abort, which ends the reads and changes what the source reports.
  c.before_abort = drops();
  lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1);
  // After the loop, k is the oldest read still queued, so collecting from k keeps queue order for
  // the last depth transfers.
  for (std::size_t j = 0; j < depth; ++j) {
    collect(ring[(k + j) % depth]);
    lib->async.FT_ReleaseOverlapped(rig.h, &ring[(k + j) % depth].ov);
  }
  return c;
}

void timed_queued_reads() {
  // Reads kept queued by a host that collects them in a loop. At a rate the
  // machine holds with margin (the queue covers tens of ms of stream) nothing
  // is lost; a source faster than the link loses what the link cannot carry.
  struct Case {
    const char *name;
    std::uint64_t rate, link;
    std::size_t depth;
    ULONG size;
    bool lossless;
  };
  const std::vector<Case> cases = {
      {"fast host", held_rate(20e6), 400'000'000, 16, 65536, true},
      {"fast host, small transfers", held_rate(10e6), 400'000'000, 64, 4096, true},
      {"source faster than the link", 60'000'000, 40'000'000, 8, 65536, false},
  };
  for (const Case &c : cases) {
    Rig rig;
    Rig::source(FTSIM_SOURCE_COUNTER);
    lib->timed(0, 1, c.rate, 16384, c.link);
    // 100 ms of capture into a 16384-byte FIFO.
    const Capture got = capture(rig, c.depth, c.size, 100);
    const Drops d = drops();
    StreamCheck check{d};
    for (const auto &r : got.data) check.take(r.data(), r.size());
    print_drops(c.name, c.rate, 16384, c.link, d);
    const std::string name = std::string("timed, queued reads, ") + c.name;
    // Complete until the abort; it ends those still queued (some of the last
    // may have filled first).
    std::size_t complete = 0;
    while (complete < got.statuses.size() && got.statuses[complete] == FT_OK) ++complete;
    // At most depth transfers can follow the first one not FT_OK: those still queued at the abort.
    bool aborted = complete + c.depth >= got.statuses.size();
    for (std::size_t k = complete; k < got.statuses.size(); ++k) {
      aborted = aborted && got.statuses[k] == d3xx::FT_OPERATION_ABORTED;
    }
    expect(aborted, name + ": complete in order until the abort ends the rest");
    expect(check.accounts(), name + ": data, gaps and totals agree");
    expect(static_cast<double>(check.delivered) <=
               static_cast<double>(c.link) * static_cast<double>(d.totals.produced) /
                       static_cast<double>(c.rate) + 4096,
           name + ": the link rate caps delivery");
    // A host that never paused for as long as the queued reads last loses
    // nothing; a loaded machine may stall it longer, and is only reported.
    const double slack_ms = 1e3 * static_cast<double>((c.depth - 1) * c.size) /
                            static_cast<double>(c.rate);
    // The slack is how long the other queued reads last at the source rate: 15 * 65536 bytes at 20
    // MB/s is 49.2 ms, and 63 * 4096 at 10 MB/s is 25.8 ms. Loss is checked only when the longest
    // stall stayed under half of it.
    if (c.lossless && got.longest_ms < slack_ms / 2) {
      expect_eq(got.before_abort.totals.dropped, std::uint64_t{0}, name + ": nothing dropped");
      expect_eq(got.before_abort.totals.idle_seconds, 0.0, name + ": never idle until the abort");
    } else if (c.lossless) {
      std::printf("  (the host stalled %.1f ms, the reads queued last %.1f ms: loss not checked)\n",
                  got.longest_ms, slack_ms);
    } else {
      expect(d.totals.dropped > 0, name + ": bytes dropped");
    }
  }

  // An idle FPGA: queued reads end at the pipe's timeout, each counted from
  // when it heads the queue, with the little that came; the stream runs on
  // across them.
  struct Timeout {
    const char *mode;
    int short_transfers;
    std::vector<FT_STATUS> statuses;
  };
  const std::vector<Timeout> timeouts = {{"short", 1, {FT_OK, FT_OK, FT_OK}},
                                         {"status", 0, {19, 19, 19}}};
  for (const Timeout &c : timeouts) {
    Rig rig;
    Rig::source(FTSIM_SOURCE_COUNTER);
    lib->timeouts(0, c.short_transfers);
    // At 2000 bytes per second a 30 ms timeout sees about 60 bytes.
    lib->timed(0, 1, 2000, 16384, 400'000'000);  // 2 kB/s
    lib->pipes.FT_SetPipeTimeout(rig.h, d3xx::kInPipe1, 30);
    std::vector<Queued> q(3);
    const auto start = std::chrono::steady_clock::now();
    for (Queued &t : q) {
      t.init(rig.h);
      t.read(rig.h, 4096);
    }
    std::vector<FT_STATUS> statuses;
    std::vector<double> at;
    for (Queued &t : q) {
      statuses.push_back(t.collect(rig.h));
      at.push_back(Ms(std::chrono::steady_clock::now() - start).count());
    }
    const std::string name = std::string("timed, idle source, timeouts '") + c.mode + "'";
    expect(statuses == c.statuses, name + ": statuses");
    // Reads end at 30, 60 and 90 ms from the start, each timing out 30 ms after it heads the
    // queue.
    expect(at[0] >= 29 && at[1] >= 59 && at[2] >= 89 && at[2] < 1000,
           name + ": each times out from when it heads the queue");
    lib->pipes.FT_AbortPipe(rig.h, d3xx::kInPipe1);
    const Drops d = drops();
    StreamCheck check{d};
    for (const Queued &t : q) check.take(t.buffer.data(), t.moved);
    const bool stuck = c.short_transfers == 0;
    // About 60 bytes per timeout; when stuck, only the head moves any.
    expect(q[0].moved >= 40 && q[0].moved <= 200 && (stuck ? q[2].moved == 0 : q[2].moved >= 40),
           name + ": what each moved");
    // At 2 kB/s the 16384-byte FIFO cannot fill in 90 ms, so nothing is dropped.
    expect(check.accounts() && d.totals.dropped == 0, name + ": the stream runs on, nothing lost");
  }

  // Unplugged while reads are queued: the one crossing the point ends short
  // with 30, those behind it with 30.
  {
    Rig rig;
    Rig::source(FTSIM_SOURCE_COUNTER);
    lib->timed(0, 1, 20'000'000, 16384, 400'000'000);
    // 100000 = 3 * 32768 + 1696: three reads complete, and the fourth ends with 1696 bytes and
    // status 30.
    lib->unplug(0, 100'000);
    std::vector<Queued> q(4);
    for (Queued &t : q) {
      t.init(rig.h);
      t.read(rig.h, 32768);
    }
    std::vector<std::pair<FT_STATUS, ULONG>> got;
    for (Queued &t : q) got.emplace_back(t.collect(rig.h), t.moved);
    expect(got == std::vector<std::pair<FT_STATUS, ULONG>>{
                      {FT_OK, 32768}, {FT_OK, 32768}, {FT_OK, 32768}, {30, 100'000 - 3 * 32768}},
           "timed, unplugged after 100000 bytes");
  }
}

void timed_threads() {
  // A capture thread keeps reads queued on a timed source while the script's
  // thread reads another channel, writes, asks the totals and changes the
  // pipe timeout; every byte made is delivered, dropped in a reported gap,
  // or held.
  Rig rig;
  Rig::source(FTSIM_SOURCE_COUNTER);
  Rig::source(FTSIM_SOURCE_COUNTER, {}, 2);
  const std::uint64_t rate = held_rate(20e6);
  lib->timed(0, 1, rate, 16384, 400'000'000);
  lib->timed(0, 2, rate, 16384, 400'000'000);
  // Written by the thread, read only after join.
  Capture got;
  std::thread thread([&] { got = capture(rig, 8, 65536, 100); });
  std::vector<std::uint8_t> other(4096);
  bool others_fine = true;
  for (int k = 0; k < 30; ++k) {
    const Result r = rig.read(0x83, other, 1000);
    const Result w = rig.write(0x02, other, 1000);
    // Channel 1 is asked while the capture thread reads it, and the answer is ignored; channel 2
    // must stay running.
    drops(1);  // while the capture thread plays it
    const Drops d = drops(2);
    if (r.status != FT_OK || w.status != FT_OK || d.totals.running != 1) {
      std::fprintf(stderr, "  read %u (%u bytes), write %u, running %d\n", r.status, r.moved,
                   w.status, d.totals.running);
      others_fine = false;
    }
    // Changes the OUT pipe's timeout while reads stay queued on the IN pipe.
    lib->pipes.FT_SetPipeTimeout(rig.h, d3xx::kOutPipe1, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  thread.join();
  const Drops d = drops();
  StreamCheck check{d};
  for (const auto &r : got.data) check.take(r.data(), r.size());
  print_drops("a capture thread beside the script's calls", rate, 16384, 400'000'000, d);
  expect(others_fine, "timed, threads: the script's calls go on meanwhile");
  expect(check.accounts() && check.delivered > 0, "timed, threads: every byte accounted for");
}

void timed_settings() {
  struct Case {
    const char *name;
    int source;
    std::uint64_t rate, fifo, link;
    bool accepted;
  };
  // A FIFO of 16385 is rejected as not whole 4-byte words, while 4 is accepted; a FIFO or link of
  // 0 is rejected; bytes and no source cannot be timed, except with rate 0, which is accepted on
  // any source.
  const std::vector<Case> cases = {
      {"counter", FTSIM_SOURCE_COUNTER, 380'000'000, 16384, 400'000'000, true},
      {"pattern", FTSIM_SOURCE_PATTERN, 1000, 4, 1, true},
      {"bytes", FTSIM_SOURCE_BYTES, 1000, 16384, 400'000'000, false},
      {"no source", FTSIM_SOURCE_NONE, 1000, 16384, 400'000'000, false},
      {"FIFO not whole words", FTSIM_SOURCE_COUNTER, 1000, 16385, 400'000'000, false},
      {"FIFO of nothing", FTSIM_SOURCE_COUNTER, 1000, 0, 400'000'000, false},
      {"no link", FTSIM_SOURCE_COUNTER, 1000, 16384, 0, false},
      {"rate 0 on any source", FTSIM_SOURCE_NONE, 0, 16384, 400'000'000, true},
  };
  for (const Case &c : cases) {
    Rig rig;
    // The source is set first, since whether timed accepts depends on its kind.
    Rig::source(c.source, {1, 2, 3});
    expect_eq(lib->timed(0, 1, c.rate, c.fifo, c.link) == 0, c.accepted,
              std::string("timed settings, ") + c.name);
  }

  // A pattern runs timed too; rate 0 then makes it unpaced again, going on
  // after what was made (what the FIFO held is dropped).
  Rig rig;
  Rig::source(FTSIM_SOURCE_PATTERN, {1, 2, 3, 4, 5});
  lib->timed(0, 1, 10'000'000, 16384, 400'000'000);
  std::vector<std::uint8_t> buffer(1000);
  rig.read(d3xx::kInPipe1, buffer, 1000);
  bool same = true;
  // The pattern 1 to 5 in order: byte i is 1 + i % 5.
  for (std::size_t i = 0; i < buffer.size(); ++i) same = same && buffer[i] == 1 + i % 5;
  expect(same, "timed pattern: the pattern, in order");
  // The sleep lets the source make more than was read, so the FIFO holds something to drop.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  lib->timed(0, 1, 0, 16384, 400'000'000);
  const Drops d = drops();
  // 1000 bytes were delivered; the rest of what was produced, the FIFO's content included, was
  // dropped.
  expect(d.totals.running == 0 && d.totals.held == 0 && d.totals.produced == 1000 + d.totals.dropped,
         "rate 0: stopped, the FIFO's content dropped");
  rig.read(d3xx::kInPipe1, buffer.data(), 5, 100);
  // The unpaced pattern goes on after all that was produced: with 11000 produced, 11000 % 5 is 0
  // and the next byte is 1.
  expect_eq(static_cast<std::uint64_t>(buffer[0]), 1 + d.totals.produced % 5,
            "rate 0: unpaced from where the source was");
}

void reset_forgets() {
  {
    Rig rig;
    Rig::source(FTSIM_SOURCE_COUNTER);
    // Sets a source and sends 3 bytes to the sink; the Rig leaves scope without closing.
    rig.write(d3xx::kOutPipe1, {1, 2, 3}, 100);
  }
  Rig rig;  // resets
  ftsim_sink s{};
  lib->sink(0, 1, &s);
  std::vector<std::uint8_t> buffer(4);
  // 1 is the Adler-32 of no bytes, as adler32_reference gives; no source remains, so the read
  // moves nothing.
  expect(s.count == 0 && s.checksum == 1 && rig.read(d3xx::kInPipe1, buffer, 10).moved == 0 &&
             Rig::pipe(d3xx::kOutPipe1).moved == 0,
         "reset forgets the far end");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sim_fifo_test MODULE_DIR\n");
    return 2;
  }
  // loaded lives until main returns, and lib points to it for every helper.
  const Lib loaded(std::string(argv[1]) + "/libd3xx_sim.so");
  lib = &loaded;
  // Each group builds its own Rig, whose reset clears what the group before left.
  sources();
  sink();
  loopback();
  timeouts_and_stuck_pipes();
  pipes_per_configuration();
  transfer_arguments();
  rate_limit();
  unplug_and_removal();
  reset_forgets();
  queued_transfers();
  async_misuse();
  threads();
  timed_blocking_reads();
  timed_queued_reads();
  timed_threads();
  timed_settings();
  return report();
}
