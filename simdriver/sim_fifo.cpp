#include "sim_fifo.h"

#include <algorithm>
#include <any>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "sim_fifo_control.h"

namespace sim::fifo {

namespace {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
constexpr Time kNever = Time::max();

constexpr ULONG kMaxTransfer = 16u << 20;
constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
constexpr int kLoopback = 4;  // a source kind of its own, beside ftsim_source_kind

struct Source {
  int kind = FTSIM_SOURCE_NONE;
  std::vector<std::uint8_t> bytes;  // the pattern, the bytes once, or the queue
  // Counter and pattern: the stream offset sent so far; bytes and queue: the
  // index of the next byte to send.
  std::uint64_t position = 0;
};

struct Sink {
  std::uint64_t count = 0;
  std::uint32_t adler = 1;
  std::vector<std::uint8_t> last;
};

// One transfer on a pipe, blocking or queued: it heads its pipe's queue from
// the instant the one before it ended, and from then on fills and runs into
// its timeout.
struct Transfer {
  UCHAR *buffer = nullptr;
  ULONG count = 0;
  Clock::duration timeout{};  // zero: none
  ULONG done = 0;
  Time head_since{};
  bool complete = false;
  FT_STATUS status = FT_OK;
};
using TransferPtr = std::shared_ptr<Transfer>;

void finish(Transfer &t, FT_STATUS status) {
  t.complete = true;
  t.status = status;
}

// Host-side state of one pipe, what it moved, and its transfers in order.
struct Pipe {
  ULONG timeout_ms = d3xx::kDefaultPipeTimeoutMs;
  bool stuck = false;
  std::uint64_t moved = 0;
  ULONG stream_size = 0;  // FT_SetStreamPipe's, 0 when cleared
  std::deque<TransferPtr> queue;
  Time clock{};  // the far end has been played up to here

  Pipe() = default;
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  // A reset drops the far end: whoever still waits on a transfer gets it
  // back ended, never a dangling one.
  ~Pipe() { end_all(d3xx::FT_DEVICE_NOT_CONNECTED); }

  void end_all(FT_STATUS status) {
    for (const TransferPtr &t : queue) {
      if (!t->complete) finish(*t, status);
    }
    queue.clear();
  }
  void push(const TransferPtr &t, Time now) {
    if (queue.empty()) t->head_since = std::max(now, clock);
    queue.push_back(t);
  }
  void pop(Time ended) {
    queue.pop_front();
    if (!queue.empty()) queue.front()->head_since = ended;
  }
};

// A run of the source's stream: its byte offset and length.
struct Run {
  std::uint64_t offset, bytes;
};

// A timed source: the far end makes `rate` bytes per second, in whole 32-bit
// words (the FT601's bus width), into the device's FIFO of `fifo` bytes; the
// FIFO drains toward the host at `link` bytes per second, but only while a
// read is pending on the pipe. A word that finds the FIFO full is dropped and
// counted: the counter skips it, so the data shows the gap.
//
// Played lazily like the queues: between two calls it is a piecewise-linear
// system (rate in, link out, FIFO level), worked out in steps that end where
// a transfer fills or times out. Words made by model time T (ns since the
// start) are floor(rate * T / 4e9), link bytes floor(link * T / 1e9), both
// from the cumulative count so that nothing drifts, and a step's arrivals,
// link bytes and drops are integers: what is made is exactly what is
// delivered, dropped or held. Within one step the words kept are the first
// ones and those dropped the last, as a FIFO filling up drops them.
struct Timed {
  std::uint64_t rate = 0;  // 0: off, the source unpaced
  std::uint64_t fifo = 16384;
  std::uint64_t link = 400'000'000;

  bool running = false;
  Time start{};
  std::int64_t now = 0;   // model time reached, ns since start
  std::int64_t base = 0;  // the settings are in force since then
  std::uint64_t words_base = 0, credit_base = 0;  // words made, link bytes by base
  std::uint64_t level = 0;
  std::deque<Run> held;  // what the FIFO holds, oldest first

  std::uint64_t produced = 0, dropped = 0;
  std::vector<Run> gaps;  // one per run of consecutive dropped bytes
  std::int64_t idle = 0;  // ns with nothing pending since the start

  static std::uint64_t floor_rate(std::uint64_t per_s, std::int64_t ns, std::uint64_t unit) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(per_s) *
                                      static_cast<std::uint64_t>(ns) / (1'000'000'000ull * unit));
  }
  // The first ns at which `per_s` has made `amount` units since base.
  static std::int64_t ceil_time(std::uint64_t amount, std::uint64_t per_s, std::uint64_t unit) {
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(amount) * 1'000'000'000ull * unit;
    return static_cast<std::int64_t>((scaled + per_s - 1) / per_s);
  }
  std::uint64_t words(std::int64_t t) const { return words_base + floor_rate(rate, t - base, 4); }
  std::uint64_t credit(std::int64_t t) const { return credit_base + floor_rate(link, t - base, 1); }
  std::int64_t when_words(std::uint64_t w) const {
    return w <= words_base ? base : base + ceil_time(w - words_base, rate, 4);
  }
  std::int64_t when_credit(std::uint64_t c) const {
    return c <= credit_base ? base : base + ceil_time(c - credit_base, link, 1);
  }
  // New settings take effect from the model time reached.
  void rebase() {
    words_base = words(now);
    credit_base = credit(now);
    base = now;
  }
};

struct Channel {
  Pipe out, in;
  Source source;  // what the IN pipe sends
  Sink sink;      // what the OUT pipe received
  Timed timed;    // when its rate is set, how the IN pipe's source runs
};

struct FarEnd {
  std::array<Channel, 4> channels;
  std::uint64_t rate = 0;
  bool short_timeouts = false;
  std::optional<std::uint64_t> unplug_after;
};

// What the library knows of an OVERLAPPED record the caller initialized.
struct Record {
  FT_HANDLE handle;
  std::uint64_t key;  // of the device it was initialized for
  TransferPtr transfer;  // the last one queued with it
  UCHAR pipe;            // and its pipe
};

struct FifoState {
  std::map<std::uint64_t, FarEnd> ends;  // by Device::key
  std::map<const d3xx::OVERLAPPED *, Record> records;
};

// Held through a pointer: std::any needs a copyable type, and transfers in
// flight are not copied.
FifoState &fifo_state() {
  std::any &slot = state().far_end;
  auto *s = std::any_cast<std::shared_ptr<FifoState>>(&slot);
  return s != nullptr ? **s
                      : *slot.emplace<std::shared_ptr<FifoState>>(std::make_shared<FifoState>());
}

FarEnd &far_end(const Device &device) { return fifo_state().ends[device.key]; }

// The channels and directions the chip configuration has.
struct Layout {
  unsigned channels;
  bool out, in;
};

Layout layout() {
  static constexpr Layout kByChannelConfig[] = {
      {4, true, true}, {2, true, true}, {1, true, true}, {1, true, false},
      {1, false, true}};
  const std::uint8_t config =
      state().config[offsetof(d3xx::FT_60XCONFIGURATION, ChannelConfig)];
  return config < std::size(kByChannelConfig) ? kByChannelConfig[config]
                                              : Layout{0, false, false};
}

struct Found {
  Channel *channel;
  Pipe *pipe;
  bool in;
};

std::optional<Found> find_pipe(FarEnd &end, UCHAR id) {
  const bool in = (id & 0x80) != 0;
  const unsigned channel = (id & 0x7Fu) - 1u;  // 0x02 and 0x82 are channel 1
  const Layout l = layout();
  if (channel < 1 || channel > l.channels || !(in ? l.in : l.out)) return {};
  Channel &c = end.channels[channel - 1];
  return Found{&c, in ? &c.in : &c.out, in};
}

// Bytes [position, position + n) of the stream of 32-bit little-endian words
// 0, 1, 2, ... (wrapping at 2^32).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the counter's words are stored in host order");
void fill_counter(std::uint8_t *out, std::size_t n, std::uint64_t position) {
  auto word = static_cast<std::uint32_t>(position / 4);
  std::size_t byte = position % 4;
  if (byte != 0) {  // the rest of the word begun by the last transfer
    for (; byte < 4 && n > 0; ++byte, --n) *out++ = static_cast<std::uint8_t>(word >> (8 * byte));
    ++word;
  }
  // Sixteen words per round in four 16-byte vectors, which stay in registers
  // on any x86-64 (a single wider vector spills to the stack without AVX and
  // runs at a third of the speed); stores are unaligned, as the caller's
  // buffer may be.
  using Words = std::uint32_t __attribute__((vector_size(16)));
  Words a = {word, word + 1, word + 2, word + 3};
  Words b = a + 4, c = a + 8, d = a + 12;
  const Words step = {16, 16, 16, 16};
  for (; n >= 4 * sizeof a; n -= 4 * sizeof a, out += 4 * sizeof a) {
    std::memcpy(out, &a, sizeof a);
    std::memcpy(out + sizeof a, &b, sizeof a);
    std::memcpy(out + 2 * sizeof a, &c, sizeof a);
    std::memcpy(out + 3 * sizeof a, &d, sizeof a);
    a += step;
    b += step;
    c += step;
    d += step;
  }
  word = a[0];
  for (; n >= 4; n -= 4, out += 4, ++word) std::memcpy(out, &word, 4);
  for (byte = 0; n > 0; --n, ++byte) *out++ = static_cast<std::uint8_t>(word >> (8 * byte));
}

// `n` bytes of the endless repetition of `pattern`, from stream offset
// `position`.
void fill_pattern(std::uint8_t *out, std::size_t n,
                  const std::vector<std::uint8_t> &pattern, std::uint64_t position) {
  const std::size_t size = pattern.size();
  const std::size_t phase = position % size;
  std::size_t done = std::min(n, size - phase);
  std::memcpy(out, pattern.data() + phase, done);
  const std::size_t wrap = std::min(n - done, phase);
  std::memcpy(out + done, pattern.data(), wrap);
  done += wrap;
  // out[0, done) is now a whole period (or all of it): the rest repeats it,
  // copied from the buffer itself in doubling blocks, each a whole number of
  // periods long.
  while (done < n) {
    const std::size_t block = std::min(done, n - done);
    std::memcpy(out + done, out, block);
    done += block;
  }
}

// How many bytes the far end has for an IN pipe (or takes from an OUT pipe)
// without waiting.
std::uint64_t ready(const Channel &channel, bool in) {
  if (!in) return kUnbounded;
  const Source &s = channel.source;
  switch (s.kind) {
    case FTSIM_SOURCE_COUNTER:
    case FTSIM_SOURCE_PATTERN:
      return kUnbounded;
    case FTSIM_SOURCE_BYTES:
    case kLoopback:
      return s.bytes.size() - s.position;
    default:
      return 0;
  }
}

// Adler-32 of `n` more bytes. With SSE2 (every x86-64) sixteen bytes at a
// time: their sum (psadbw) and their sum weighted 16 down to 1 (pmaddwd)
// give what sixteen steps of the byte loop add to a and b; the sink then
// keeps up with fifoport's writes instead of being what a benchmark of them
// measures.
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t *p, std::size_t n) {
  constexpr std::uint32_t kBase = 65521;
  // 5552 bytes is the longest run whose sums cannot overflow 32 bits (347
  // blocks of 16); intermediate sums that wrap come back, as unsigned
  // arithmetic is modulo 2^32 and the run's total fits.
  constexpr std::size_t kRun = 5552;
  std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (n > 0) {
    std::size_t run = std::min(n, kRun);
    n -= run;
#ifdef __SSE2__
    const std::size_t blocks = run / 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    // Per lane: bytes summed, those sums summed block by block (what each
    // block's a contributes to b), and the weighted sums.
    __m128i sums = zero, prefix = zero, weighted = zero;
    for (std::size_t k = 0; k < blocks; ++k, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      prefix = _mm_add_epi32(prefix, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_lo));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_hi));
    }
    alignas(16) std::uint32_t s[4], ps[4], w[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(s), sums);
    _mm_store_si128(reinterpret_cast<__m128i *>(ps), prefix);
    _mm_store_si128(reinterpret_cast<__m128i *>(w), weighted);
    // psadbw leaves its two sums in lanes 0 and 2.
    b += static_cast<std::uint32_t>(blocks * 16) * a + 16 * (ps[0] + ps[2]) + w[0] + w[1] +
         w[2] + w[3];
    a += s[0] + s[2];
    run -= blocks * 16;
#endif
    for (; run > 0; --run) {
      a += *p++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return b << 16 | a;
}

void receive(Channel &channel, const std::uint8_t *data, std::size_t n) {
  Sink &sink = channel.sink;
  sink.count += n;
  sink.adler = adler32(sink.adler, data, n);
  const std::size_t keep = std::min(n, kFtsimSinkLast);
  sink.last.insert(sink.last.end(), data + n - keep, data + n);
  if (sink.last.size() > kFtsimSinkLast) {
    sink.last.erase(sink.last.begin(),
                    sink.last.end() - static_cast<std::ptrdiff_t>(kFtsimSinkLast));
  }
  Source &queue = channel.source;
  if (queue.kind == kLoopback) queue.bytes.insert(queue.bytes.end(), data, data + n);
}

void send(Channel &channel, std::uint8_t *out, std::size_t n) {
  Source &s = channel.source;
  if (s.kind == FTSIM_SOURCE_COUNTER) {
    fill_counter(out, n, s.position);
  } else if (s.kind == FTSIM_SOURCE_PATTERN) {
    fill_pattern(out, n, s.bytes, s.position);
  } else {
    std::memcpy(out, s.bytes.data() + s.position, n);
  }
  s.position += n;
  if (s.kind == kLoopback && s.position * 2 >= s.bytes.size()) {
    // Most of the queue is sent: drop that part, so that a steady stream
    // keeps the queue short without moving bytes on every read.
    s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(s.position));
    s.position = 0;
  }
}

// Rate-limited transfers: bytes allowed `t` after `start`, and when `bytes`
// are allowed.
std::uint64_t allowed(std::uint64_t rate, Clock::duration since_start) {
  if (rate == 0) return kUnbounded;
  const double bytes =
      std::chrono::duration<double>(since_start).count() * static_cast<double>(rate);
  // Past 2^64 the conversion would be undefined; no transfer is that long.
  return bytes < 0x1p63 ? static_cast<std::uint64_t>(bytes) : kUnbounded;
}

Clock::duration time_for(std::uint64_t bytes, std::uint64_t rate) {
  const std::chrono::duration<double> seconds(static_cast<double>(bytes) /
                                              static_cast<double>(rate));
  return std::chrono::duration_cast<Clock::duration>(seconds) + std::chrono::microseconds(1);
}

// One pipe of one device's far end, as the engine plays it.
struct Site {
  FarEnd &end;
  std::uint64_t key;
  Channel &channel;
  Pipe &pipe;
  bool in;
};

// Ends every transfer queued on the device and wakes whoever waits on one.
void end_device(FarEnd &end, FT_STATUS status) {
  for (Channel &c : end.channels) {
    c.out.end_all(status);
    c.in.end_all(status);
  }
  wake_all();
}

void unplug(std::uint64_t key) {
  auto &devices = state().devices;
  const auto it = std::find_if(devices.begin(), devices.end(),
                               [key](const Device &d) { return d.key == key; });
  FarEnd &end = fifo_state().ends[key];
  end.unplug_after.reset();
  end_device(end, d3xx::FT_DEVICE_NOT_CONNECTED);
  if (it != devices.end()) devices.erase(it);
}


// ---- The timed source (see Timed) ----

void add_run(std::deque<Run> &runs, std::uint64_t offset, std::uint64_t bytes) {
  if (bytes == 0) return;
  if (!runs.empty() && runs.back().offset + runs.back().bytes == offset) runs.back().bytes += bytes;
  else runs.push_back({offset, bytes});
}

void add_gap(std::vector<Run> &gaps, std::uint64_t offset, std::uint64_t bytes) {
  if (bytes == 0) return;
  if (!gaps.empty() && gaps.back().offset + gaps.back().bytes == offset) gaps.back().bytes += bytes;
  else gaps.push_back({offset, bytes});
}

// `n` bytes of the FIFO, oldest first, into `out` (null: thrown away).
void take_held(Channel &channel, std::uint8_t *out, std::uint64_t n) {
  Timed &m = channel.timed;
  m.level -= n;
  while (n > 0) {
    Run &run = m.held.front();
    const std::uint64_t k = std::min(n, run.bytes);
    if (out != nullptr) {
      if (channel.source.kind == FTSIM_SOURCE_PATTERN) fill_pattern(out, k, channel.source.bytes, run.offset);
      else fill_counter(out, k, run.offset);
      out += k;
    }
    run.offset += k;
    run.bytes -= k;
    n -= k;
    if (run.bytes == 0) m.held.pop_front();
  }
}

void start_timed(Channel &channel, Time at) {
  Timed &m = channel.timed;
  m.running = true;
  m.start = at;
  m.now = m.base = 0;
  m.words_base = m.credit_base = 0;
}

// The FIFO's content is lost (the device closed, the source turned unpaced):
// counted as dropped where it sat in the stream.
void stop_timed(Channel &channel) {
  Timed &m = channel.timed;
  for (const Run &run : m.held) add_gap(m.gaps, run.offset, run.bytes);
  m.dropped += m.level;
  m.level = 0;
  m.held.clear();
  m.running = false;
}

// The model time at which the pending head, wanting `want` more bytes, is
// full: the link has carried them and the FIFO has had them.
std::int64_t fill_time(const Timed &m, std::uint64_t want) {
  std::int64_t at = m.when_credit(m.credit(m.now) + want);
  if (want > m.level) at = std::max(at, m.when_words(m.words(m.now) + (want - m.level + 3) / 4));
  return at;
}

// One step of the timed source, from the model time reached to `until`,
// with `t` pending (or nothing: null).
void step(const Site &s, Transfer *t, std::int64_t until) {
  Timed &m = s.channel.timed;
  Source &source = s.channel.source;
  const std::uint64_t n = m.words(until) - m.words(m.now);
  std::uint64_t out = 0;
  if (t != nullptr) {
    out = std::min({static_cast<std::uint64_t>(t->count - t->done),
                    m.credit(until) - m.credit(m.now), m.level + 4 * n});
    if (s.end.unplug_after) out = std::min(out, *s.end.unplug_after);
  } else {
    m.idle += until - m.now;
  }
  const std::uint64_t total = m.level + 4 * n - out;
  const std::uint64_t lost = total > m.fifo ? std::min(n, (total - m.fifo + 3) / 4) : 0;
  const std::uint64_t kept = 4 * (n - lost);
  add_run(m.held, source.position, kept);
  add_gap(m.gaps, source.position + kept, 4 * lost);
  source.position += 4 * n;
  m.produced += 4 * n;
  m.dropped += 4 * lost;
  m.level += kept;
  if (out > 0) {
    take_held(s.channel, t->buffer + t->done, out);
    t->done += static_cast<ULONG>(out);
    s.pipe.moved += out;
    if (s.end.unplug_after) *s.end.unplug_after -= out;
  }
  m.now = until;
}

// advance() for the IN pipe of a timed source: the source starts with the
// first transfer on the pipe; from then on the FIFO fills whether or not a
// read is pending.
void advance_timed(const Site &s, Time now) {
  Pipe &p = s.pipe;
  Timed &m = s.channel.timed;
  now = std::max(now, p.clock);
  if (!m.running) {
    if (p.queue.empty()) {
      p.clock = now;
      return;
    }
    start_timed(s.channel, p.queue.front()->head_since);
  }
  const auto model = [&m](Time at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at - m.start).count();
  };
  const std::int64_t end = model(now);
  bool ended_any = false;
  for (;;) {
    const TransferPtr held = p.queue.empty() ? nullptr : p.queue.front();
    Transfer *t = held.get();
    const std::int64_t deadline = t != nullptr && t->timeout != Clock::duration::zero()
                                      ? model(t->head_since + t->timeout)
                                      : std::numeric_limits<std::int64_t>::max();
    const bool pending = t != nullptr && !p.stuck;
    std::int64_t until = std::min(end, deadline);
    if (pending) {
      std::uint64_t want = t->count - t->done;
      if (s.end.unplug_after) want = std::min(want, *s.end.unplug_after);
      until = std::min(until, fill_time(m, want));
    }
    if (until > m.now) step(s, pending ? t : nullptr, until);
    if (t != nullptr && s.end.unplug_after && *s.end.unplug_after == 0) {
      finish(*t, t->done == t->count ? FT_OK : d3xx::FT_DEVICE_NOT_CONNECTED);
      unplug(s.key);
      return;
    }
    if (t == nullptr) break;
    Time ended;
    if (t->done == t->count) {
      ended = m.start + std::chrono::nanoseconds(m.now);
      finish(*t, FT_OK);
    } else if (m.now >= deadline) {
      ended = t->head_since + t->timeout;
      const bool short_ok = s.end.short_timeouts && !p.stuck;
      finish(*t, short_ok ? FT_OK : d3xx::FT_TIMEOUT);
      p.stuck = !short_ok;
    } else {
      break;
    }
    p.pop(ended);
    ended_any = true;
  }
  p.clock = now;
  if (ended_any) wake_all();
}

// When the head of a timed pipe fills or times out, if nothing else happens.
Time next_timed_event(const Site &s) {
  const Timed &m = s.channel.timed;
  if (s.pipe.queue.empty() || !m.running) return kNever;
  const Transfer &t = *s.pipe.queue.front();
  Time next = t.timeout == Clock::duration::zero() ? kNever : t.head_since + t.timeout;
  if (!s.pipe.stuck) {
    std::uint64_t want = t.count - t.done;
    if (s.end.unplug_after) want = std::min(want, *s.end.unplug_after);
    next = std::min(next, m.start + std::chrono::nanoseconds(fill_time(m, want)));
  }
  return next;
}

bool timed(const Site &s) { return s.in && s.channel.timed.rate != 0; }

void advance(const Site &s, Time now);

// Moves what the far end allows into (or out of) `t` between `start`, when
// it began to head its queue, and `until`.
void move(const Site &s, Transfer &t, Time start, Time until) {
  FarEnd &end = s.end;
  std::uint64_t n = t.count - t.done;
  if (end.unplug_after) n = std::min(n, *end.unplug_after);
  const std::uint64_t allowance = allowed(end.rate, until - start);
  n = std::min({n, allowance > t.done ? allowance - t.done : 0, ready(s.channel, s.in)});
  if (n > 0) {
    if (s.in) {
      send(s.channel, t.buffer + t.done, n);
    } else {
      // Looped back, the bytes reach the IN pipe at `until`: it is played up
      // to then first.
      if (s.channel.source.kind == kLoopback) {
        advance(Site{end, s.key, s.channel, s.channel.in, true}, until);
      }
      receive(s.channel, t.buffer + t.done, n);
    }
    t.done += static_cast<ULONG>(n);
    s.pipe.moved += n;
    if (end.unplug_after) *end.unplug_after -= n;
  }
  if (end.unplug_after && *end.unplug_after == 0) {
    finish(t, t.done == t.count ? FT_OK : d3xx::FT_DEVICE_NOT_CONNECTED);
    unplug(s.key);
  }
}

// Plays the pipe's far end up to `now`: the head of its queue fills, ends
// when full or at its timeout, and the next one heads the queue from that
// instant. Lazy and exact: nothing runs between calls, each call works out
// what happened since the last one.
void advance(const Site &s, Time now) {
  if (timed(s)) {
    advance_timed(s, now);
    return;
  }
  Pipe &p = s.pipe;
  now = std::max(now, p.clock);
  const Time data_since = p.clock;  // what the far end holds now, it held since
  bool ended_any = false;
  while (!p.queue.empty()) {
    const TransferPtr held = p.queue.front();
    Transfer &t = *held;
    const Time start = t.head_since;
    const Time deadline = t.timeout == Clock::duration::zero() ? kNever : start + t.timeout;
    const Time until = std::min(now, deadline);
    if (!p.stuck) {
      move(s, t, start, until);
      if (t.complete) return;  // unplugged: every queue has ended
    }
    Time ended;
    if (t.done == t.count) {
      ended = std::max(start, data_since);
      if (s.end.rate != 0) ended = std::max(ended, start + time_for(t.count, s.end.rate));
      ended = std::min(ended, until);
      finish(t, FT_OK);
    } else if (now >= deadline) {
      ended = deadline;
      // A stuck pipe's transfer only ever times out.
      const bool short_ok = s.end.short_timeouts && !p.stuck;
      finish(t, short_ok ? FT_OK : d3xx::FT_TIMEOUT);
      p.stuck = !short_ok;
    } else {
      break;
    }
    p.pop(ended);
    ended_any = true;
  }
  p.clock = now;
  if (ended_any) wake_all();
}

void advance_device(FarEnd &end, std::uint64_t key, Time now) {
  for (Channel &c : end.channels) {
    advance(Site{end, key, c, c.out, false}, now);
    advance(Site{end, key, c, c.in, true}, now);
  }
}

// Plays the far end of the device open on `handle` up to now; false when
// there is none.
bool settle(FT_HANDLE handle) {
  Device *device = device_of_handle(handle);
  if (device == nullptr) return false;
  const std::uint64_t key = device->key;
  advance_device(far_end(*device), key, Clock::now());
  return device_of_handle(handle) != nullptr;  // unless that unplugged it
}

// The next instant anything can change on the pipe by itself: its head ends
// at its timeout, or the rate allows it more bytes.
Time next_event(const Site &s, Time now) {
  if (timed(s)) return std::max(next_timed_event(s), now + std::chrono::microseconds(1));
  if (s.pipe.queue.empty()) return kNever;
  const Transfer &t = *s.pipe.queue.front();
  Time next = t.timeout == Clock::duration::zero() ? kNever : t.head_since + t.timeout;
  const std::uint64_t more = ready(s.channel, s.in);
  if (!s.pipe.stuck && s.end.rate != 0 && more > 0) {
    const std::uint64_t target = more >= t.count - t.done ? t.count : t.done + more;
    const Time at = t.head_since + time_for(target, s.end.rate);
    next = std::min(next, std::max(at, now + std::chrono::microseconds(100)));
  }
  return next;
}

// Plays the far end until `t` has ended, sleeping with the lock released
// until the next instant something can change on its pipe or another call
// wakes it; just once when `sleep` is false. `blocking`: the FT_ReadPipe or
// FT_WritePipe call waiting, which nothing could ever complete without a
// timeout.
void wait_for(Lock &held, Call *blocking, FT_HANDLE handle, std::uint64_t key, UCHAR id,
              const TransferPtr &t, bool sleep) {
  while (!t->complete) {
    FifoState &fs = fifo_state();
    const auto e = fs.ends.find(key);
    if (e == fs.ends.end()) {  // cannot be: a reset ends what it drops
      finish(*t, d3xx::FT_DEVICE_NOT_CONNECTED);
      return;
    }
    FarEnd &end = e->second;
    const Device *device = device_of_handle(handle);
    const std::optional<Found> f = find_pipe(end, id);
    if (device == nullptr || device->key != key || !f) {
      end_device(end, d3xx::FT_DEVICE_NOT_CONNECTED);
      return;
    }
    const Time now = Clock::now();
    advance_device(end, key, now);
    if (t->complete) return;
    const Site s{end, key, *f->channel, *f->pipe, f->in};
    if (blocking != nullptr && t->timeout == Clock::duration::zero() &&
        s.pipe.queue.front() == t && s.in && ready(s.channel, true) == 0) {
      blocking->misuse("would wait forever");
      const bool short_ok = end.short_timeouts;
      finish(*t, short_ok ? FT_OK : d3xx::FT_TIMEOUT);
      s.pipe.stuck = !short_ok;
      s.pipe.pop(now);
      wake_all();
      return;
    }
    if (!sleep) return;
    // Any pipe of the device: a queued write may loop back to this read.
    Time wake = kNever;
    for (Channel &c : end.channels) {
      wake = std::min({wake, next_event(Site{end, key, c, c.out, false}, now),
                       next_event(Site{end, key, c, c.in, true}, now)});
    }
    wait_until(held, wake);
  }
}

std::string stuck_reason(UCHAR id) {
  return "pipe " + pipe_id(id) + " not aborted after a timeout";
}

}  // namespace

std::string pipe_id(UCHAR pipe) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(pipe));
  return text;
}

FT_STATUS transfer(Call &call, Lock &held, Way way, FT_HANDLE handle, UCHAR id,
                   UCHAR *buffer, ULONG count, ULONG *moved, DWORD timeout_ms) {
  if (moved != nullptr) *moved = 0;
  const bool in = way == Way::in;
  Device *device = device_of_handle(handle);
  FarEnd *end = device != nullptr ? &far_end(*device) : nullptr;
  const std::optional<Found> found = end != nullptr ? find_pipe(*end, id) : std::nullopt;
  Pipe *pipe = found && found->in == in ? found->pipe : nullptr;

  if (call.injected()) {
    if (pipe != nullptr && pipe->stuck) call.misuse(stuck_reason(id).c_str());
    const FT_STATUS status = call.end_injected();
    // A timeout, even an injected one, leaves the pipe to be aborted.
    if (pipe != nullptr && status == d3xx::FT_TIMEOUT) pipe->stuck = true;
    return status;
  }
  if (!is_open(handle)) return call.end(kInvalidHandle);
  if (device == nullptr) return call.end(d3xx::FT_DEVICE_NOT_CONNECTED);
  const char *wrong = !found                        ? "no such pipe"
                      : pipe == nullptr             ? (in ? "not an IN pipe" : "not an OUT pipe")
                      : count == 0 || count > kMaxTransfer ? "count not in 1..16777216"
                      : buffer == nullptr           ? "null buffer"
                      : moved == nullptr            ? "null moved"
                                                    : nullptr;
  if (wrong != nullptr) {
    call.misuse(wrong);
    return call.end(kInvalidParameter);
  }
  const ULONG limit_ms = timeout_ms != 0 ? timeout_ms : pipe->timeout_ms;
  if (pipe->stuck) {
    call.misuse(stuck_reason(id).c_str());
    // Waiting forever would hang the caller: the misuse is recorded instead.
    if (limit_ms == 0) return call.end(d3xx::FT_TIMEOUT);
  }
  const std::uint64_t key = device->key;
  if (!settle(handle)) return call.end(d3xx::FT_DEVICE_NOT_CONNECTED);
  auto t = std::make_shared<Transfer>();
  t->buffer = buffer;
  t->count = count;
  t->timeout = std::chrono::milliseconds(limit_ms);
  pipe->push(t, Clock::now());
  wait_for(held, &call, handle, key, id, t, true);
  *moved = t->done;
  return call.end(t->status);
}

FT_STATUS control(Call &call, Control what, FT_HANDLE handle, UCHAR id, ULONG ms) {
  if (call.injected()) return call.end_injected();
  if (!is_open(handle)) return call.end(kInvalidHandle);
  if (!settle(handle)) return call.end(d3xx::FT_DEVICE_NOT_CONNECTED);
  const std::optional<Found> found = find_pipe(far_end(*device_of_handle(handle)), id);
  if (!found) {
    call.misuse("no such pipe");
    return call.end(kInvalidParameter);
  }
  switch (what) {
    case Control::set_timeout:
      found->pipe->timeout_ms = ms;
      break;
    case Control::abort:
      // Every transfer still queued ends, short, and can be collected.
      found->pipe->end_all(d3xx::FT_OPERATION_ABORTED);
      found->pipe->stuck = false;
      wake_all();
      break;
    case Control::flush:
      // Only the loopback queue is buffered; a generated stream keeps its place.
      if (found->in && found->channel->source.kind == kLoopback) {
        found->channel->source.bytes.clear();
        found->channel->source.position = 0;
      }
      break;
  }
  return call.end(FT_OK);
}

FT_STATUS queue(Call &call, Way way, FT_HANDLE handle, UCHAR fifo, UCHAR *buffer,
                ULONG count, ULONG *moved, d3xx::OVERLAPPED *overlapped) {
  if (moved != nullptr) *moved = 0;
  if (call.injected()) return call.end_injected();
  if (!is_open(handle)) return call.end(kInvalidHandle);
  if (!settle(handle)) return call.end(d3xx::FT_DEVICE_NOT_CONNECTED);
  const Device &device = *device_of_handle(handle);
  FarEnd &end = far_end(device);
  const bool in = way == Way::in;
  const auto id = static_cast<UCHAR>((in ? d3xx::kInPipe1 : d3xx::kOutPipe1) + fifo);
  const std::optional<Found> found = fifo < 4 ? find_pipe(end, id) : std::nullopt;
  auto &records = fifo_state().records;
  const auto r = records.find(overlapped);
  const bool known = r != records.end() && r->second.handle == handle;
  const char *wrong =
      !known                                                     ? "OVERLAPPED not initialized"
      : r->second.transfer && !r->second.transfer->complete      ? "OVERLAPPED reused while pending"
      : !found                                                   ? "no such FIFO index"
      : count == 0 || count > kMaxTransfer                       ? "count not in 1..16777216"
      : buffer == nullptr                                        ? "null buffer"
                                                                 : nullptr;
  if (wrong != nullptr) {
    call.misuse(wrong);
    return call.end(kInvalidParameter);
  }
  Pipe &pipe = *found->pipe;
  if (pipe.stuck) call.misuse(stuck_reason(id).c_str());
  auto t = std::make_shared<Transfer>();
  t->buffer = buffer;
  t->count = count;
  t->timeout = std::chrono::milliseconds(pipe.timeout_ms);
  const Time now = Clock::now();
  pipe.push(t, now);
  r->second.transfer = t;
  r->second.pipe = id;
  advance_device(end, device.key, now);
  return call.end(d3xx::FT_IO_PENDING);
}

FT_STATUS overlapped(Call &call, bool initialize, FT_HANDLE handle,
                     d3xx::OVERLAPPED *overlapped) {
  if (call.injected()) return call.end_injected();
  if (!is_open(handle)) return call.end(kInvalidHandle);
  settle(handle);
  auto &records = fifo_state().records;
  const auto r = records.find(overlapped);
  const bool known = r != records.end() && r->second.handle == handle;
  const bool pending = r != records.end() && r->second.transfer && !r->second.transfer->complete;
  const char *wrong = overlapped == nullptr ? "null OVERLAPPED"
                      : pending ? (initialize ? "OVERLAPPED reused while pending"
                                              : "OVERLAPPED released while pending")
                      : !initialize && !known ? "OVERLAPPED not initialized"
                                              : nullptr;
  if (wrong != nullptr) {
    call.misuse(wrong);
    return call.end(kInvalidParameter);
  }
  if (initialize) {
    const Device *device = device_of_handle(handle);
    if (device == nullptr) return call.end(d3xx::FT_DEVICE_NOT_CONNECTED);
    records[overlapped] = Record{handle, device->key, nullptr, 0};
    // The library's own content; the caller never reads it.
    *overlapped = d3xx::OVERLAPPED{};
    overlapped->hEvent = overlapped;
  } else {
    records.erase(r);
    *overlapped = d3xx::OVERLAPPED{};
  }
  return call.end(FT_OK);
}

FT_STATUS result(Call &call, Lock &held, FT_HANDLE handle, d3xx::OVERLAPPED *overlapped,
                 ULONG *moved, bool wait) {
  if (moved != nullptr) *moved = 0;
  if (call.injected()) return call.end_injected();
  if (!is_open(handle)) return call.end(kInvalidHandle);
  auto &records = fifo_state().records;
  const auto r = records.find(overlapped);
  const bool known = r != records.end() && r->second.handle == handle;
  const char *wrong = !known                       ? "OVERLAPPED not initialized"
                      : moved == nullptr           ? "null moved"
                      : r->second.transfer == nullptr ? "no transfer queued with that OVERLAPPED"
                                                   : nullptr;
  if (wrong != nullptr) {
    call.misuse(wrong);
    return call.end(kInvalidParameter);
  }
  // The record may go while this call sleeps: what it needs is copied.
  const TransferPtr t = r->second.transfer;
  wait_for(held, nullptr, handle, r->second.key, r->second.pipe, t, wait);
  if (!t->complete) return call.end(d3xx::FT_IO_INCOMPLETE);
  *moved = t->done;
  return call.end(t->status);
}

FT_STATUS stream_pipe(Call &call, FT_HANDLE handle, bool all_write, bool all_read, UCHAR id,
                      bool set, ULONG size) {
  if (call.injected()) return call.end_injected();
  if (!is_open(handle)) return call.end(kInvalidHandle);
  Device *device = device_of_handle(handle);
  if (device == nullptr) return call.end(d3xx::FT_DEVICE_NOT_CONNECTED);
  FarEnd &end = far_end(*device);
  const std::optional<Found> found = find_pipe(end, id);
  const char *wrong = set && size == 0                       ? "stream size 0"
                      : !all_write && !all_read && !found ? "no such pipe"
                                                           : nullptr;
  if (wrong != nullptr) {
    call.misuse(wrong);
    return call.end(kInvalidParameter);
  }
  const ULONG value = set ? size : 0;
  if (all_write || all_read) {
    const Layout l = layout();
    for (unsigned c = 0; c < l.channels; ++c) {
      if (all_write && l.out) end.channels[c].out.stream_size = value;
      if (all_read && l.in) end.channels[c].in.stream_size = value;
    }
  } else {
    found->pipe->stream_size = value;
  }
  return call.end(FT_OK);
}

void created(const Device &device) {
  for (Channel &c : far_end(device).channels) {
    for (Pipe *p : {&c.out, &c.in}) {
      p->timeout_ms = d3xx::kDefaultPipeTimeoutMs;
      p->stuck = false;
      p->stream_size = 0;
    }
  }
}

void closing(Call &call, FT_HANDLE handle) {
  settle(handle);
  bool queued = false;
  const auto end_queues = [&queued](FarEnd &end) {
    for (Channel &c : end.channels) {
      for (Pipe *p : {&c.out, &c.in}) {
        queued = queued || !p->queue.empty();
        p->end_all(d3xx::FT_OPERATION_ABORTED);
      }
      // A timed source runs until the device is closed.
      if (c.timed.running) stop_timed(c);
    }
  };
  if (const Device *device = device_of_handle(handle)) end_queues(far_end(*device));
  auto &records = fifo_state().records;
  for (auto r = records.begin(); r != records.end();) {
    if (r->second.handle != handle) {
      ++r;
      continue;
    }
    const auto e = fifo_state().ends.find(r->second.key);
    if (e != fifo_state().ends.end()) end_queues(e->second);
    r = records.erase(r);
  }
  if (queued) call.misuse("a transfer still queued at FT_Close");
  wake_all();
}

namespace {

int rejected(const std::string &why) {
  state().last_error = why;
  return -1;
}

// The far end of the device at `index`, played up to now: a change made to
// it then takes effect from this instant on.
FarEnd *far_end_at(std::size_t index) {
  Device *device = device_at(index);
  if (device == nullptr) {
    rejected("no device at that index");
    return nullptr;
  }
  const std::uint64_t key = device->key;
  advance_device(far_end(*device), key, Clock::now());
  wake_all();  // whatever changes next, waiting transfers look again
  if (device_at(index) == nullptr || device_at(index)->key != key) {
    rejected("the device was unplugged");
    return nullptr;
  }
  return &far_end(*device_at(index));
}

// The channel, when the configuration gives it the pipe asked for.
Channel *channel_at(std::size_t index, unsigned channel, Way way) {
  FarEnd *end = far_end_at(index);
  if (end == nullptr) return nullptr;
  const Layout l = layout();
  const bool in = way == Way::in;
  if (channel < 1 || channel > 4) {
    rejected("the channel is 1 to 4");
    return nullptr;
  }
  if (channel > l.channels || !(in ? l.in : l.out)) {
    rejected("channel " + std::to_string(channel) + " has no " + (in ? "IN" : "OUT") +
             " pipe in this chip configuration");
    return nullptr;
  }
  return &end->channels[channel - 1];
}

}  // namespace

}  // namespace sim::fifo

using sim::fifo::Way;

int ftsim_fifo_source(std::size_t index, unsigned channel, int kind,
                      const std::uint8_t *bytes, std::size_t size) {
  const sim::Lock held = sim::lock();
  sim::fifo::Channel *c = sim::fifo::channel_at(index, channel, Way::in);
  if (c == nullptr) return -1;
  if (kind < FTSIM_SOURCE_NONE || kind > FTSIM_SOURCE_BYTES) {
    return sim::fifo::rejected("no such source kind");
  }
  if (kind == FTSIM_SOURCE_PATTERN && size == 0) {
    return sim::fifo::rejected("a pattern needs at least one byte");
  }
  sim::fifo::Source source;
  source.kind = kind;
  if (kind == FTSIM_SOURCE_PATTERN || kind == FTSIM_SOURCE_BYTES) {
    source.bytes.assign(bytes, bytes + size);
  }
  if (c->timed.running) sim::fifo::stop_timed(*c);
  c->timed = sim::fifo::Timed{};
  c->source = std::move(source);
  return 0;
}

int ftsim_fifo_loopback(std::size_t index, unsigned channel, int on) {
  const sim::Lock held = sim::lock();
  sim::fifo::Channel *c = sim::fifo::channel_at(index, channel, Way::in);
  if (c == nullptr || sim::fifo::channel_at(index, channel, Way::out) == nullptr) return -1;
  if (c->timed.running) sim::fifo::stop_timed(*c);
  c->timed = sim::fifo::Timed{};
  c->source = sim::fifo::Source{};
  if (on != 0) c->source.kind = sim::fifo::kLoopback;
  return 0;
}

int ftsim_fifo_sink(std::size_t index, unsigned channel, ftsim_sink *out) {
  const sim::Lock held = sim::lock();
  const sim::fifo::Channel *c = sim::fifo::channel_at(index, channel, Way::out);
  if (c == nullptr) return -1;
  out->count = c->sink.count;
  out->checksum = c->sink.adler;
  out->last_size = c->sink.last.size();
  std::copy(c->sink.last.begin(), c->sink.last.end(), out->last);
  return 0;
}

int ftsim_fifo_rate(std::size_t index, std::uint64_t bytes_per_s) {
  const sim::Lock held = sim::lock();
  sim::fifo::FarEnd *end = sim::fifo::far_end_at(index);
  if (end == nullptr) return -1;
  end->rate = bytes_per_s;
  return 0;
}

int ftsim_fifo_timeouts(std::size_t index, int short_transfers) {
  const sim::Lock held = sim::lock();
  sim::fifo::FarEnd *end = sim::fifo::far_end_at(index);
  if (end == nullptr) return -1;
  end->short_timeouts = short_transfers != 0;
  return 0;
}

int ftsim_fifo_unplug(std::size_t index, std::uint64_t after_bytes) {
  const sim::Lock held = sim::lock();
  sim::fifo::FarEnd *end = sim::fifo::far_end_at(index);
  if (end == nullptr) return -1;
  if (after_bytes == 0) sim::fifo::unplug(sim::state().devices[index].key);
  else end->unplug_after = after_bytes;
  return 0;
}

long ftsim_fifo_pipes(std::size_t index, ftsim_pipe *out, std::size_t capacity) {
  const sim::Lock held = sim::lock();
  sim::fifo::FarEnd *end = sim::fifo::far_end_at(index);
  if (end == nullptr) return -1;
  const sim::fifo::Layout l = sim::fifo::layout();
  std::size_t n = 0;
  for (const bool in : {false, true}) {
    if (!(in ? l.in : l.out)) continue;
    for (unsigned c = 0; c < l.channels; ++c, ++n) {
      if (n >= capacity) continue;
      const sim::fifo::Channel &channel = end->channels[c];
      const sim::fifo::Pipe &pipe = in ? channel.in : channel.out;
      const bool queue = in && channel.source.kind == sim::fifo::kLoopback;
      out[n] = ftsim_pipe{static_cast<std::uint8_t>((in ? 0x82 : 0x02) + c), pipe.timeout_ms,
                          pipe.stuck ? 1 : 0,
                          queue ? channel.source.bytes.size() - channel.source.position : 0,
                          pipe.moved, pipe.queue.size(), pipe.stream_size};
    }
  }
  return static_cast<long>(n);
}

int ftsim_fifo_timed(std::size_t index, unsigned channel, std::uint64_t rate,
                     std::uint64_t fifo, std::uint64_t link) {
  const sim::Lock held = sim::lock();
  sim::fifo::Channel *c = sim::fifo::channel_at(index, channel, Way::in);
  if (c == nullptr) return -1;
  const int kind = c->source.kind;
  if (rate != 0 && kind != FTSIM_SOURCE_COUNTER && kind != FTSIM_SOURCE_PATTERN) {
    return sim::fifo::rejected("only a counter or a pattern source can be timed");
  }
  if (fifo < 4 || fifo % 4 != 0) {
    return sim::fifo::rejected("the FIFO holds whole 32-bit words: a multiple of 4 bytes");
  }
  if (link == 0) return sim::fifo::rejected("the link rate must be above 0");
  sim::fifo::Timed &m = c->timed;
  if (rate == 0) {
    if (m.running) sim::fifo::stop_timed(*c);
  } else if (m.running) {
    m.rebase();
  }
  m.rate = rate;
  m.fifo = fifo;
  m.link = link;
  return 0;
}

int ftsim_fifo_drops(std::size_t index, unsigned channel, ftsim_drops *out,
                     std::uint64_t *gaps, std::size_t capacity) {
  const sim::Lock held = sim::lock();
  const sim::fifo::Channel *c = sim::fifo::channel_at(index, channel, Way::in);
  if (c == nullptr) return -1;
  const sim::fifo::Timed &m = c->timed;
  out->produced = m.produced;
  out->dropped = m.dropped;
  out->held = m.level;
  out->idle_seconds = static_cast<double>(m.idle) * 1e-9;
  out->running = m.running ? 1 : 0;
  out->gaps = m.gaps.size();
  for (std::size_t k = 0; k < m.gaps.size() && k < capacity; ++k) {
    gaps[2 * k] = m.gaps[k].offset;
    gaps[2 * k + 1] = m.gaps[k].bytes;
  }
  return 0;
}
