// Continuous acquisition from one IN pipe of an FT60x: a capture thread
// keeps transfers queued on the pipe at all times and copies each completed
// one into a ring the script's thread takes from. Plain C++ over the D3XX
// tables (no Octave), so that it is tested natively and under
// ThreadSanitizer against the simulated library.
//
// The transfers have buffers of their own: a full ring never holds one back
// from being queued again. A completed transfer that does not fit whole in
// the ring is dropped whole (values stay aligned) and counted, with its
// stream offset; bytes already in the ring are never dropped. A stream
// offset counts every byte that reached the ring's door since the first
// start, kept or dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "../fifoattach/d3xx.h"
#include "worker.h"

namespace fifo {

using Clock = std::chrono::steady_clock;

// Transfers of 256 KiB: each takes 655 us of link time at 400 MB/s, more
// than the 250 us the library is reported to spend per call, and it holds
// 16 FIFOs' worth of the chip. Sixty-four of them in flight (16 MiB, 42 ms
// at 400 MB/s) let the capture thread be late by that much before the pipe
// runs dry: a loaded machine keeps a thread from its core for 10 to 20 ms
// several times in ten seconds, which sixteen (10.5 ms) did not cover.
// Users report 4 x 1 MiB and 50 x 32 KiB in flight both sustain about
// 360 MB/s.
constexpr std::uint32_t kTransferBytes = 256 * 1024;
constexpr unsigned kTransfers = 64;
// The IN pipe's timeout while acquisition runs: how late the bytes of a
// transfer the source leaves part-filled reach the ring. A transfer that
// ends so (an idle source) is not an error: the pipe is aborted and the
// transfers queued again.
constexpr std::uint32_t kIdleMs = 100;
// Gap rows kept for the status (more are counted, not kept).
constexpr std::size_t kMaxGaps = 1000;

// The pipe acquisition runs on.
struct Pipe {
  const d3xx::AsyncApi *async = nullptr;
  const d3xx::PipeApi *pipes = nullptr;
  FT_HANDLE handle = nullptr;
  int channel = 1;  // 1-4: FIFO index channel - 1, IN pipe 0x81 + channel
  // The pipe's timeout to give back at stop (0: none).
  std::uint32_t timeout_ms = d3xx::kDefaultPipeTimeoutMs;
};

// A driver call that failed: its name and status; no function, no failure.
struct Failure {
  const char *function = nullptr;
  FT_STATUS status = FT_OK;
  explicit operator bool() const { return function != nullptr; }
};

struct Gap {
  std::uint64_t offset;  // stream offset of the first byte dropped
  std::uint64_t bytes;
};

// The gaps that precede bytes one take handed over.
struct Met {
  std::uint64_t dropped = 0;
  std::uint64_t count = 0;
  std::size_t first_at = 0;  // bytes handed over before the first gap
  std::vector<Gap> gaps;     // the first kMaxGaps
};

struct Status {
  bool running = false;
  std::uint64_t received = 0;  // kept or dropped
  std::uint64_t read = 0;      // handed over (flushed and held bytes are not)
  std::uint64_t dropped = 0;
  std::uint64_t fill = 0, peak = 0;
  unsigned queued = 0;
  std::vector<Gap> gaps;  // the first kMaxGaps
  Failure failure;        // what ended acquisition by itself
};

// Takes bytes of the ring in place; returns how many it took (fewer: stop).
using Sink = std::function<std::size_t(const std::uint8_t *bytes, std::size_t size)>;

class Stream {
 public:
  Stream();
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  ~Stream();

  std::size_t capacity() const { return capacity_; }
  // A new ring size, while stopped; false when the ring holds more. It
  // takes effect at the next start, which moves the bytes held.
  bool set_capacity(std::size_t bytes);
  // Queues the transfers and starts the thread. The ring is allocated here
  // (std::bad_alloc, before any driver call). A refused call is undone and
  // returned. Nothing happens while running.
  Failure start(const Pipe &pipe);
  // Ends the transfers (aborts the pipe, collects every one) and the
  // thread; returns a failing abort, after which the thread still ends.
  Failure stop();
  bool running() const;
  // The timeout stop gives the pipe back.
  void set_pipe_timeout(std::uint32_t ms);

  std::size_t available() const;
  // Bytes a read took out of the ring but did not hand to the script (an
  // interrupted read's, the rest of a value) go back to the object, which
  // holds them in front of the ring: not read yet. What the object holds
  // is always the newest of everything it got, ring or pipe, so the stream
  // follows where the ring's bytes lie in that; status and flush are told
  // how many bytes the object holds.
  // Bytes the object got from the pipe (a read after stop, past the ring).
  void from_pipe(std::size_t bytes);
  // Waits until the ring holds `want` bytes (or `enough` when fewer), or
  // acquisition ends, or `until`; then hands up to `want` bytes to `sink`.
  // The gaps before those bytes go to `met`, positions counted from
  // `already`. Returns the bytes the sink took.
  std::size_t take(std::size_t want, std::size_t enough, Clock::time_point until,
                   const Sink &sink, std::size_t already, Met *met);
  // Empties the ring, as the object drops the `held` bytes it holds;
  // flushed bytes are neither read nor dropped.
  void flush(std::size_t held = 0);
  Status status(std::size_t held = 0);
  // What ended acquisition by itself, until forget_failure().
  Failure failure() const;
  void forget_failure();

 private:
  struct Slot;
  struct Pending {
    std::uint64_t at;  // ring bytes kept before it
    Gap gap;
  };
  struct Run {
    std::uint64_t from, bytes;
  };

  void run();
  // FT_OK when queued; FT_OPERATION_ABORTED when stopping; else the status.
  FT_STATUS queue(Slot &slot);
  bool stopping();
  Slot *collect_head(FT_STATUS *status, ULONG *moved);
  void collect_all();
  FT_STATUS abort_and_collect();
  void keep(const std::uint8_t *bytes, std::size_t size);
  void end_with(Failure failure);
  // How many of the newest `held` bytes the object got came from the ring
  // (under mutex_); forgets runs older than those, which no later hold
  // reaches: a hold grows only by bytes got since.
  std::uint64_t ring_share(std::size_t held);
  UCHAR in_pipe() const;

  // The ring: bytes [tail_, head_) of everything kept, at index
  // % allocated_. A capacity_ set while stopped is laid out at the next
  // start; until then the bytes stay where the old size put them.
  std::size_t capacity_ = 128u << 20;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::size_t allocated_ = 0;
  std::uint64_t head_ = 0, tail_ = 0;
  // Counters and gaps, under mutex_.
  std::uint64_t received_ = 0, read_ = 0, dropped_ = 0, peak_ = 0;
  std::vector<Gap> gaps_;
  std::deque<Pending> pending_;  // gaps before bytes not yet handed over
  // Every byte the object got since the stream was made, ring or pipe, and
  // the runs of them that came out of the ring (read_ counts these too).
  std::uint64_t got_ = 0;
  std::deque<Run> ring_runs_;
  bool running_ = false;
  Failure failure_;
  mutable std::mutex mutex_;
  std::condition_variable more_;

  // The transfers: owned by the thread while it runs, by the caller else.
  Pipe pipe_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::deque<Slot *> order_;  // queued, oldest first
  std::atomic<unsigned> queued_{0};
  // Queuing and the caller's abort never cross: after stop's abort nothing
  // is queued again.
  std::mutex queue_mutex_;
  bool stopping_ = false;
  bool active_ = false;  // started, and not stopped since (the caller's)
  Worker worker_;
};

}  // namespace fifo
