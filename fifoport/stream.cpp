#include "stream.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace fifo {

// One transfer: the library's record and a buffer of its own. The record is
// initialized once and released when the slot goes, which is only after the
// transfer has been collected.
struct Stream::Slot {
  const Pipe &pipe;
  d3xx::OVERLAPPED overlapped{};
  bool initialized = false;
  ULONG moved = 0;
  std::unique_ptr<std::uint8_t[]> buffer{new std::uint8_t[kTransferBytes]};

  explicit Slot(const Pipe &p) : pipe(p) {}
  Slot(const Slot &) = delete;
  Slot &operator=(const Slot &) = delete;
  ~Slot() {
    if (initialized) pipe.async->FT_ReleaseOverlapped(pipe.handle, &overlapped);
  }
};

Stream::Stream() = default;
Stream::~Stream() { stop(); }

UCHAR Stream::in_pipe() const {
  return static_cast<UCHAR>(d3xx::kInPipe1 + pipe_.channel - 1);
}

bool Stream::set_capacity(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ || head_ - tail_ > bytes || bytes == 0) return false;
  capacity_ = bytes;
  return true;
}

bool Stream::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void Stream::set_pipe_timeout(std::uint32_t ms) { pipe_.timeout_ms = ms; }

std::size_t Stream::available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(head_ - tail_);
}

Failure Stream::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void Stream::forget_failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = Failure{};
}

std::uint64_t Stream::ring_share(std::size_t held) {
  const std::uint64_t newest_from = got_ > held ? got_ - held : 0;
  while (!ring_runs_.empty() && ring_runs_.front().from + ring_runs_.front().bytes <= newest_from) {
    ring_runs_.pop_front();
  }
  std::uint64_t share = 0;
  for (const Run &r : ring_runs_) share += r.from + r.bytes - std::max(r.from, newest_from);
  return share;
}

void Stream::from_pipe(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  got_ += bytes;
}

Status Stream::status(std::size_t held) {
  std::lock_guard<std::mutex> lock(mutex_);
  Status s;
  s.running = running_;
  s.received = received_;
  s.read = read_ - ring_share(held);
  s.dropped = dropped_;
  s.fill = head_ - tail_;
  s.peak = peak_;
  s.queued = queued_.load();
  s.gaps = gaps_;
  s.failure = failure_;
  return s;
}

void Stream::flush(std::size_t held) {
  std::lock_guard<std::mutex> lock(mutex_);
  read_ -= ring_share(held);
  ring_runs_.clear();
  tail_ = head_;
  // A gap at the flush point comes before the next byte to arrive: it stays.
  while (!pending_.empty() && pending_.front().at < head_) pending_.pop_front();
}

// --- the script's side ---------------------------------------------------

std::size_t Stream::take(std::size_t want, std::size_t enough, Clock::time_point until,
                         const Sink &sink, std::size_t already, Met *met) {
  if (want == 0) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t need = std::max<std::size_t>(1, std::min(want, enough));
  more_.wait_until(lock, until, [&] { return head_ - tail_ >= need || !running_; });
  const std::uint64_t from = tail_;
  const std::size_t there = static_cast<std::size_t>(std::min<std::uint64_t>(head_ - tail_, want));
  lock.unlock();
  // The thread writes only past head_: what is there is the script's alone.
  std::size_t given = 0;
  // The ring as it lies now: a new capacity takes effect at the next start.
  while (given < there) {
    const std::size_t at = static_cast<std::size_t>((from + given) % allocated_);
    const std::size_t span = std::min(there - given, allocated_ - at);
    const std::size_t took = sink(ring_.get() + at, span);
    given += took;
    if (took < span) break;
  }
  lock.lock();
  tail_ = from + given;
  read_ += given;
  if (given != 0) {
    if (!ring_runs_.empty() && ring_runs_.back().from + ring_runs_.back().bytes == got_) {
      ring_runs_.back().bytes += given;
    } else {
      ring_runs_.push_back({got_, given});
    }
    got_ += given;
  }
  while (!pending_.empty() && pending_.front().at < tail_) {
    const Pending &p = pending_.front();
    if (met->count == 0) met->first_at = already + static_cast<std::size_t>(p.at - from);
    ++met->count;
    met->dropped += p.gap.bytes;
    if (met->gaps.size() < kMaxGaps) met->gaps.push_back(p.gap);
    pending_.pop_front();
  }
  return given;
}

// --- starting and stopping -------------------------------------------------

Failure Stream::start(const Pipe &pipe) {
  if (running()) return Failure{};
  stop();  // what an acquisition that ended by itself left
  // Memory first, before anything is asked of the driver.
  if (allocated_ != capacity_) {
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[capacity_]);
    for (std::uint64_t i = tail_; i < head_; ++i) {
      fresh[i % capacity_] = ring_[i % allocated_];
    }
    ring_ = std::move(fresh);
    allocated_ = capacity_;
  }
  pipe_ = pipe;
  std::vector<std::unique_ptr<Slot>> slots;
  for (unsigned i = 0; i < kTransfers; ++i) slots.push_back(std::make_unique<Slot>(pipe_));
  slots_ = std::move(slots);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = Failure{};
    running_ = true;  // until the thread ends, or the start is undone
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stopping_ = false;
  }
  active_ = true;
  Failure failed;
  const FT_HANDLE h = pipe_.handle;
  FT_STATUS status = pipe_.pipes->FT_SetPipeTimeout(h, in_pipe(), kIdleMs);
  if (status != FT_OK) failed = {"FT_SetPipeTimeout", status};
  if (!failed) {
    status = pipe_.async->FT_SetStreamPipe(h, 0, 0, in_pipe(), kTransferBytes);
    if (status != FT_OK) failed = {"FT_SetStreamPipe", status};
  }
  for (auto &slot : slots_) {
    if (failed) break;
    status = pipe_.async->FT_InitializeOverlapped(h, &slot->overlapped);
    if (status != FT_OK) failed = {"FT_InitializeOverlapped", status};
    slot->initialized = status == FT_OK;
  }
  for (auto &slot : slots_) {
    if (failed) break;
    status = queue(*slot);
    if (status != FT_OK) failed = {"FT_ReadPipeAsync", status};
  }
  if (!failed && !worker_.start([this] { run(); })) failed = {"std::thread", 0};
  if (failed) {
    if (!order_.empty()) abort_and_collect();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    stop();
  }
  return failed;
}

Failure Stream::stop() {
  if (!active_) return Failure{};
  Failure failed;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stopping_ = true;
    if (running()) {
      const FT_STATUS status = pipe_.pipes->FT_AbortPipe(pipe_.handle, in_pipe());
      if (status != FT_OK) failed = {"FT_AbortPipe", status};
    }
  }
  worker_.join();
  slots_.clear();  // every transfer collected: the records are released
  // What the pipe was before; an unplugged device answers what it may.
  pipe_.async->FT_ClearStreamPipe(pipe_.handle, 0, 0, in_pipe());
  pipe_.pipes->FT_SetPipeTimeout(pipe_.handle, in_pipe(), pipe_.timeout_ms);
  active_ = false;
  return failed;
}

// --- the capture thread ----------------------------------------------------

FT_STATUS Stream::queue(Slot &slot) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (stopping_) return d3xx::FT_OPERATION_ABORTED;
  slot.moved = 0;
  const FT_STATUS status = pipe_.async->FT_ReadPipeAsync(
      pipe_.handle, static_cast<UCHAR>(pipe_.channel - 1), slot.buffer.get(), kTransferBytes,
      &slot.moved, &slot.overlapped);
  if (status != d3xx::FT_IO_PENDING && status != FT_OK) return status;
  order_.push_back(&slot);
  ++queued_;
  return FT_OK;
}

bool Stream::stopping() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return stopping_;
}

Stream::Slot *Stream::collect_head(FT_STATUS *status, ULONG *moved) {
  Slot *slot = order_.front();
  for (;;) {
    *moved = 0;
    *status = pipe_.async->FT_GetOverlappedResult(pipe_.handle, &slot->overlapped, moved, 1);
    if (*status != d3xx::FT_IO_INCOMPLETE && *status != d3xx::FT_IO_PENDING) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // never spin
  }
  order_.pop_front();
  --queued_;
  *moved = std::min<ULONG>(*moved, kTransferBytes);
  return slot;
}

void Stream::collect_all() {
  while (!order_.empty()) {
    FT_STATUS status;
    ULONG moved;
    Slot *slot = collect_head(&status, &moved);
    keep(slot->buffer.get(), moved);  // what reached memory is kept, whatever ended it
  }
}

FT_STATUS Stream::abort_and_collect() {
  FT_STATUS status;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    status = pipe_.pipes->FT_AbortPipe(pipe_.handle, in_pipe());
  }
  collect_all();
  return status;
}

void Stream::end_with(Failure failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_) failure_ = failure;
}

void Stream::run() {
  while (!order_.empty()) {
    FT_STATUS status;
    ULONG moved;
    Slot *slot = collect_head(&status, &moved);
    keep(slot->buffer.get(), moved);
    if (status == FT_OK && moved == kTransferBytes) {
      const FT_STATUS queued = queue(*slot);
      if (queued != FT_OK && queued != d3xx::FT_OPERATION_ABORTED) {
        end_with({"FT_ReadPipeAsync", queued});
        abort_and_collect();
      }
      continue;
    }
    if (stopping()) continue;  // the caller aborted: collect the rest
    if (status == FT_OK || status == d3xx::FT_TIMEOUT) {
      // Ended at the pipe's timeout (either way the library answers one):
      // an idle source. The pipe is aborted, as the library needs after a
      // timeout, and every transfer queued again.
      const FT_STATUS aborted = abort_and_collect();
      if (aborted != FT_OK) {
        end_with({"FT_AbortPipe", aborted});
        break;
      }
      for (auto &s : slots_) {
        const FT_STATUS queued = queue(*s);
        if (queued == d3xx::FT_OPERATION_ABORTED) break;
        if (queued != FT_OK) {
          end_with({"FT_ReadPipeAsync", queued});
          abort_and_collect();
          break;
        }
      }
      continue;
    }
    // A driver error or an unplug ends acquisition; an unplugged device has
    // no pipe to abort.
    end_with({"FT_GetOverlappedResult", status});
    if (status != d3xx::FT_DEVICE_NOT_CONNECTED) abort_and_collect();
    collect_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  more_.notify_all();
}

void Stream::keep(const std::uint8_t *bytes, std::size_t size) {
  if (size == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (size > capacity_ - (head_ - tail_)) {
    // Dropped whole; consecutive drops make one gap.
    dropped_ += size;
    if (!gaps_.empty() && gaps_.back().offset + gaps_.back().bytes == received_) {
      gaps_.back().bytes += size;
    } else if (gaps_.size() < kMaxGaps) {
      gaps_.push_back({received_, size});
    }
    if (!pending_.empty() && pending_.back().gap.offset + pending_.back().gap.bytes == received_) {
      pending_.back().gap.bytes += size;
    } else {
      pending_.push_back({head_, {received_, size}});
    }
    received_ += size;
    return;
  }
  const std::uint64_t from = head_;
  lock.unlock();
  // Past head_ the ring is the thread's alone.
  const std::size_t at = static_cast<std::size_t>(from % allocated_);
  const std::size_t first = std::min(size, allocated_ - at);
  std::memcpy(ring_.get() + at, bytes, first);
  std::memcpy(ring_.get(), bytes + first, size - first);
  lock.lock();
  head_ += size;
  received_ += size;
  peak_ = std::max(peak_, head_ - tail_);
  lock.unlock();
  more_.notify_all();
}

}  // namespace fifo
