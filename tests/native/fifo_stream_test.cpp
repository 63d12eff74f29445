// fifoport's stream engine (fifoport/stream.cpp) against the simulated D3XX
// library, natively: also built for ThreadSanitizer, with the library.
//   fifo_stream_test MODULE_DIR
// A consumer that takes in seeded random sizes with random pauses; every
// byte it gets is checked against the counter the far end sends, and every
// gap in the counter must be one the engine reported (or, with the timed
// source, one the simulator reports the device dropped), positions
// included: nothing lost unseen, duplicated or reordered.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../fifoattach/d3xx.h"
#include "../../fifoport/stream.h"
#include "../../simdriver/sim_fifo_control.h"
#include "check.h"

using namespace check;
using Clock = std::chrono::steady_clock;

namespace {

struct Lib {
  d3xx::Api api{};
  d3xx::PipeApi pipes{};
  d3xx::AsyncApi async{};
  void (*reset)() = nullptr;
  long (*add)(const ftsim_device *) = nullptr;
  int (*fail)(const char *, std::uint32_t, std::uint32_t) = nullptr;
  std::size_t (*log_size)() = nullptr;
  const char *(*log_line)(std::size_t) = nullptr;
  int (*log_misuse)(std::size_t) = nullptr;
  int (*source)(std::size_t, unsigned, int, const std::uint8_t *, std::size_t) = nullptr;
  int (*unplug)(std::size_t, std::uint64_t) = nullptr;
  long (*pipe_list)(std::size_t, ftsim_pipe *, std::size_t) = nullptr;

  explicit Lib(const std::string &path) {
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
      std::exit(2);
    }
#define BIND(slot, name) bind(lib, #name, slot)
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
    BIND(fail, ftsim_fail);
    BIND(log_size, ftsim_log_size);
    BIND(log_line, ftsim_log_line);
    BIND(log_misuse, ftsim_log_misuse);
    BIND(source, ftsim_fifo_source);
    BIND(unplug, ftsim_fifo_unplug);
    BIND(pipe_list, ftsim_fifo_pipes);
#undef BIND
  }
};

const Lib *lib = nullptr;

// One simulated FT601 opened, its IN pipe 0x82 sending the counter.
struct Rig {
  FT_HANDLE h = nullptr;
  bool open = false;
  Rig() {
    lib->reset();
    ftsim_device d{};
    d.description = "FIFO";
    d.description_len = 4;
    lib->add(&d);
    open = lib->api.FT_Create(nullptr, d3xx::FT_OPEN_BY_INDEX, &h) == FT_OK;
    expect(open, "the device opens");
    lib->source(0, 1, FTSIM_SOURCE_COUNTER, nullptr, 0);
  }
  ~Rig() {
    if (open) lib->api.FT_Close(h);
  }
  fifo::Pipe pipe() const { return fifo::Pipe{&lib->async, &lib->pipes, h, 1, 5000}; }
  void close() {
    lib->api.FT_Close(h);
    open = false;
  }
};

std::vector<std::string> misuse() {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < lib->log_size(); ++i) {
    if (lib->log_misuse(i)) lines.push_back(lib->log_line(i));
  }
  return lines;
}

std::size_t calls_of(const char *function) {
  std::size_t n = 0;
  const std::size_t length = std::strlen(function);
  for (std::size_t i = 0; i < lib->log_size(); ++i) {
    const char *line = lib->log_line(i);
    if (std::strncmp(line, function, length) == 0 && line[length] == '(') ++n;
  }
  return n;
}

ftsim_pipe in_pipe() {
  std::vector<ftsim_pipe> list(8);
  const long n = lib->pipe_list(0, list.data(), list.size());
  list.resize(n > 0 ? static_cast<std::size_t>(n) : 0);  // none once unplugged
  for (const ftsim_pipe &p : list) {
    if (p.pipe == 0x82) return p;
  }
  return ftsim_pipe{};
}

void expect_clean(const std::string &label) {
  const std::vector<std::string> lines = misuse();
  for (const std::string &l : lines) std::fprintf(stderr, "  misuse: %s\n", l.c_str());
  expect(lines.empty(), label + ": no misuse of the driver");
  expect_eq<std::uint64_t>(in_pipe().pending, 0, label + ": nothing left queued");
}

std::uint8_t counter_byte(std::uint64_t at) {
  return static_cast<std::uint8_t>((at / 4) >> (8 * (at % 4)));
}

// Follows the stream: each byte taken must be the counter's byte at the
// source offset its stream offset maps to, past the gaps reported.
struct Follower {
  std::vector<fifo::Gap> device;  // [source offset, bytes], the simulator's
  std::size_t next_device = 0;
  std::uint64_t shift = 0;  // source bytes the device dropped before here
  std::uint64_t offset = 0;  // stream offset of the next byte taken
  std::uint64_t bad = 0, taken = 0;

  std::uint64_t source_of(std::uint64_t o) {
    while (next_device < device.size() && device[next_device].offset <= o + shift) {
      shift += device[next_device++].bytes;
    }
    return o + shift;
  }
  void take(const std::uint8_t *bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] != counter_byte(source_of(offset + i)) && bad++ == 0) {
        std::fprintf(stderr, "  first wrong byte at stream offset %llu\n",
                     static_cast<unsigned long long>(offset + i));
      }
    }
    offset += size;
    taken += size;
  }
};

// One take of up to `want` bytes, replayed against the gaps the engine
// reports, which are skipped in the stream offsets at their place.
std::size_t take_some(fifo::Stream &s, Follower &f, std::size_t want, std::uint64_t *gaps_met,
                      std::uint64_t *dropped_met) {
  std::vector<std::uint8_t> out(want);
  fifo::Met met;
  std::size_t got = 0;
  const fifo::Sink into = [&](const std::uint8_t *b, std::size_t n) {
    std::memcpy(out.data() + got, b, n);
    got += n;
    return n;
  };
  s.take(out.size(), out.size(), Clock::now() + std::chrono::milliseconds(50), into, 0, &met);
  std::size_t done = 0;
  for (const fifo::Gap &g : met.gaps) {
    const std::size_t before = static_cast<std::size_t>(g.offset - f.offset);
    f.take(out.data() + done, before);
    done += before;
    expect(f.offset == g.offset, "a gap falls where the bytes say");
    f.offset += g.bytes;
  }
  f.take(out.data() + done, got - done);
  *gaps_met += met.count;
  *dropped_met += met.dropped;
  return got;
}

// Takes with random sizes and pauses until `until`.
void consume(fifo::Stream &s, Follower &f, std::mt19937 &random, Clock::time_point until,
             std::uint64_t *gaps_met, std::uint64_t *dropped_met) {
  std::uniform_int_distribution<std::size_t> size(1, 3 << 20);
  std::uniform_int_distribution<int> pause(0, 30);
  while (Clock::now() < until && (s.running() || s.available() > 0)) {
    take_some(s, f, size(random), gaps_met, dropped_met);
    if (pause(random) > 20) std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
  }
}

void drops_are_reported(std::uint32_t seed, double seconds) {
  const std::string label = "seed " + std::to_string(seed);
  Rig rig;
  fifo::Stream s;
  s.set_capacity(1 << 20);  // small: the unpaced counter overruns it
  std::mt19937 random(seed);
  Follower f;
  std::uint64_t gaps = 0, dropped = 0;
  expect(!s.start(rig.pipe()), label + ": starts");
  consume(s, f, random, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds)),
          &gaps, &dropped);
  // stop/start keeps the ring and the counters
  expect(!s.stop(), label + ": stops");
  expect(!s.running(), label + ": not running");
  expect(!s.start(rig.pipe()), label + ": starts again");
  consume(s, f, random, Clock::now() + std::chrono::milliseconds(200), &gaps, &dropped);
  expect(!s.stop(), label + ": stops again");
  // what the ring still holds, however slow the consumer (sanitizers)
  consume(s, f, random, Clock::now() + std::chrono::seconds(60), &gaps, &dropped);
  const fifo::Status st = s.status();
  expect_eq<std::uint64_t>(f.bad, 0, label + ": every byte is the counter's, in order");
  expect_eq<std::uint64_t>(st.fill, 0, label + ": the ring was emptied");
  expect_eq<std::uint64_t>(st.received, st.read + st.dropped,
                           label + ": received = read + dropped");
  expect_eq<std::uint64_t>(f.taken, st.read, label + ": read counts what was taken");
  // Drops after the last byte kept come before no data: no take meets them.
  const std::uint64_t trailing = st.received - f.offset;
  expect_eq<std::uint64_t>(dropped + trailing, st.dropped,
                           label + ": every drop met by a take, but those at the end");
  expect(trailing == 0 || (!st.gaps.empty() &&
                           st.gaps.back().offset + st.gaps.back().bytes == st.received),
         label + ": what no take met is the last gap");
  expect(st.dropped % fifo::kTransferBytes == 0, label + ": drops in whole transfers");
  std::uint64_t listed = 0;
  for (const fifo::Gap &g : st.gaps) listed += g.bytes;
  if (st.gaps.size() < fifo::kMaxGaps) {
    expect_eq<std::uint64_t>(listed, st.dropped, label + ": Gaps sum to BytesDropped");
  }
  expect(st.peak <= s.capacity(), label + ": never more than the ring");
  std::printf("  %s: %llu bytes received, %llu read, %llu dropped in %llu gaps\n", label.c_str(),
              static_cast<unsigned long long>(st.received),
              static_cast<unsigned long long>(st.read),
              static_cast<unsigned long long>(st.dropped), static_cast<unsigned long long>(gaps));
  expect(gaps > 0 && f.taken > 0, label + ": the ring overran and data came through");
  rig.close();
  expect_clean(label);
}

// A new ring size while stopped, the ring holding bytes that wrapped around
// it and not starting at its front: reads before the next start find them
// where the old size put them, and that start moves them to the new size.
void resized_while_stopped() {
  struct Case {
    const char *label;
    std::size_t (*size)(std::size_t old_size, std::size_t fill);
  };
  const Case cases[] = {
      {"grown", [](std::size_t old_size, std::size_t) { return 2 * old_size + 7777; }},
      {"shrunk to its fill", [](std::size_t, std::size_t fill) { return fill; }},
  };
  const std::size_t old_size = (1 << 20) + 12345;  // the wraps fall mid-transfer
  std::mt19937 random(20261214);
  for (const Case &c : cases) {
    const std::string label = std::string("resized while stopped, ") + c.label;
    Rig rig;
    fifo::Stream s;
    s.set_capacity(old_size);
    Follower f;
    std::uint64_t gaps = 0, dropped = 0;
    expect(!s.start(rig.pipe()), label + ": starts");
    consume(s, f, random, Clock::now() + std::chrono::milliseconds(150), &gaps, &dropped);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the counter fills the ring
    expect(!s.stop(), label + ": stops");
    take_some(s, f, old_size / 3, &gaps, &dropped);
    const std::size_t fill = s.available();
    expect(fill > fifo::kTransferBytes && s.status().received > old_size,
           label + ": the ring wrapped and holds bytes");
    expect(!s.set_capacity(fill - 1), label + ": smaller than the fill is refused");
    const std::size_t size = c.size(old_size, fill);
    expect(s.set_capacity(size), label + ": set");
    take_some(s, f, fill / 2, &gaps, &dropped);
    expect_eq<std::uint64_t>(f.bad, 0, label + ": read before start: the counter");
    expect(!s.start(rig.pipe()), label + ": starts again");
    consume(s, f, random, Clock::now() + std::chrono::milliseconds(100), &gaps, &dropped);
    expect(!s.stop(), label + ": stops again");
    consume(s, f, random, Clock::now() + std::chrono::seconds(60), &gaps, &dropped);
    const fifo::Status st = s.status();
    expect_eq<std::uint64_t>(f.bad, 0, label + ": read after start: the counter");
    expect_eq<std::uint64_t>(st.received, st.read + st.dropped, label + ": received = read + dropped");
    expect(st.peak <= std::max(old_size, size), label + ": never more than the ring");
    rig.close();
    expect_clean(label);
  }
}

void idle_source() {
  Rig rig;
  lib->source(0, 1, FTSIM_SOURCE_NONE, nullptr, 0);
  fifo::Stream s;
  s.set_capacity(1 << 20);
  expect(!s.start(rig.pipe()), "idle: starts");
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  const fifo::Status st = s.status();
  expect(st.running && !st.failure, "idle: an idle source is no error");
  expect(calls_of("FT_AbortPipe") >= 2, "idle: the pipe is aborted after each timeout");
  // bytes that come now arrive
  lib->source(0, 1, FTSIM_SOURCE_COUNTER, nullptr, 0);
  std::vector<std::uint8_t> out(4096);
  fifo::Met met;
  std::size_t got = 0;
  s.take(out.size(), out.size(), Clock::now() + std::chrono::seconds(2),
         [&](const std::uint8_t *b, std::size_t n) {
           std::memcpy(out.data() + got, b, n);
           got += n;
           return n;
         },
         0, &met);
  expect_eq<std::size_t>(got, out.size(), "idle: data after the idle time arrives");
  expect(out[0] == 0 && out[4] == 1, "idle: from the counter's start");
  expect(!s.stop(), "idle: stops");
  expect_eq<unsigned>(s.status().queued, 0, "idle: nothing queued after stop");
  rig.close();
  expect_clean("idle");
}

void unplugged_while_running() {
  Rig rig;
  fifo::Stream s;
  // After more than the transfers start queues: the counter fills them at once.
  const std::uint64_t before = fifo::kTransfers * fifo::kTransferBytes + (4 << 20);
  s.set_capacity(before + (2 << 20));
  lib->unplug(0, before);
  const fifo::Failure started = s.start(rig.pipe());
  if (started) std::printf("  unplug: start: %s: status %u\n", started.function, started.status);
  expect(!started, "unplug: starts");
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (s.running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const fifo::Status st = s.status();
  expect(!st.running, "unplug: acquisition ends");
  if (st.failure) std::printf("  unplug: %s: status %u\n", st.failure.function, st.failure.status);
  expect(st.failure && st.failure.status == d3xx::FT_DEVICE_NOT_CONNECTED,
         "unplug: the failure names the call and status");
  expect_eq<std::uint64_t>(st.received, before, "unplug: every byte before the unplug arrived");
  expect_eq<std::uint64_t>(s.available(), before, "unplug: and stays readable");
  expect(!s.stop(), "unplug: stop after the end is harmless");
  rig.close();
  expect_clean("unplug");
}

void failing_abort_at_stop() {
  Rig rig;
  lib->source(0, 1, FTSIM_SOURCE_NONE, nullptr, 0);
  fifo::Stream s;
  s.set_capacity(1 << 20);
  expect(!s.start(rig.pipe()), "failing abort: starts");
  lib->fail("FT_AbortPipe", 4, 0);  // every abort fails from now
  const auto began = Clock::now();
  const fifo::Failure f = s.stop();
  const double took = std::chrono::duration<double>(Clock::now() - began).count();
  expect(f && std::strcmp(f.function, "FT_AbortPipe") == 0 && f.status == 4,
         "failing abort: stop returns the call and status");
  expect(!s.running(), "failing abort: the thread ended anyway");
  expect_eq<unsigned>(s.status().queued, 0, "failing abort: every transfer collected");
  std::printf("  failing abort: stop took %.2f s\n", took);
  lib->fail("FT_AbortPipe", 0, 0);
  rig.close();
  expect_clean("failing abort");
}

void refused_start() {
  Rig rig;
  lib->fail("FT_ReadPipeAsync", 4, 3);  // the third transfer is refused
  fifo::Stream s;
  s.set_capacity(1 << 20);
  const fifo::Failure f = s.start(rig.pipe());
  expect(f && std::strcmp(f.function, "FT_ReadPipeAsync") == 0 && f.status == 4,
         "refused start: the call and status");
  expect(!s.running(), "refused start: not running");
  expect_eq<std::uint64_t>(in_pipe().pending, 0, "refused start: the two queued were collected");
  expect(!s.start(rig.pipe()), "refused start: a second start works");
  expect(!s.stop(), "refused start: stops");
  rig.close();
  expect_clean("refused start");
}

void stop_while_a_take_waits() {
  // The script's thread waits on the ring of an idle source; stop comes
  // from another (the close hook runs where the close is made): the wait
  // ends at once, with nothing.
  Rig rig;
  lib->source(0, 1, FTSIM_SOURCE_NONE, nullptr, 0);
  fifo::Stream s;
  s.set_capacity(1 << 20);
  expect(!s.start(rig.pipe()), "stop while waiting: starts");
  std::size_t got = 99;
  double waited = 0;
  std::thread reader([&] {
    const auto began = Clock::now();
    fifo::Met met;
    got = s.take(100, 100, began + std::chrono::seconds(10),
                 [](const std::uint8_t *, std::size_t n) { return n; }, 0, &met);
    waited = std::chrono::duration<double>(Clock::now() - began).count();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  expect(!s.stop(), "stop while waiting: stops");
  reader.join();
  std::printf("  stop while waiting: the take returned after %.3f s\n", waited);
  expect(got == 0 && waited < 2, "stop while waiting: the wait ends with nothing");
  rig.close();
  expect_clean("stop while waiting");
}

void close_while_running_is_prevented_by_stop() {
  // The gateway stops acquisition before a close reaches the driver (the
  // hub's hook); here the same order: stop, then close.
  Rig rig;
  fifo::Stream s;
  s.set_capacity(1 << 20);
  expect(!s.start(rig.pipe()), "stop then close: starts");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s.stop();
  rig.close();
  expect_clean("stop then close");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fifo_stream_test MODULE_DIR\n");
    return 2;
  }
  const Lib loaded(std::string(argv[1]) + "/libd3xx_sim.so");
  lib = &loaded;
  const char *scale = std::getenv("FIFO_STREAM_SECONDS");
  const double seconds = scale != nullptr ? std::atof(scale) : 1.0;
  for (std::uint32_t seed = 20261213; seed < 20261216; ++seed) drops_are_reported(seed, seconds);
  resized_while_stopped();
  idle_source();
  unplugged_while_running();
  failing_abort_at_stop();
  refused_start();
  stop_while_a_take_waits();
  close_while_running_is_prevented_by_stop();
  return report();
}
