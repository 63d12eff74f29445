#include "acquisition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "out_file.h"

namespace port {

namespace {

// The longest a wait on the ring goes without answering Ctrl-C.
constexpr auto kSlice = std::chrono::milliseconds(100);
// capture's progress line, at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

UCHAR in_pipe(const Port &port) {
  return static_cast<UCHAR>(d3xx::kInPipe1 + port.settings.channel - 1);
}

std::uint32_t timeout_ms(const Settings &s) {
  const double ms = s.timeout * 1000;
  return std::isinf(ms) ? 0 : static_cast<std::uint32_t>(std::clamp(ms, 1.0, 4294967295.0));
}

fifo::Clock::time_point slice_end(const Deadline &deadline) {
  const auto next = fifo::Clock::now() + kSlice;
  return deadline.forever() ? next : std::min(next, deadline.end());
}

std::string failure_text(const fifo::Failure &f) {
  if (!f) return "";
  if (std::strcmp(f.function, "std::thread") == 0) return "the capture thread could not be made";
  char text[160];
  std::snprintf(text, sizeof text, "%s: status %u (%s)", f.function, f.status,
                status_name(Kind::Fifo, f.status));
  return text;
}

// Before a device handle is closed, whoever closes it (fifoattach, another
// fifoport, delete), the acquisition on it ends with every transfer
// collected: the driver never closes a handle with transfers queued.
void before_close(std::uint64_t handle) {
  for (Port *port : all_ports()) {
    if (port->kind == Kind::Fifo && port->open.handle == handle && port->stream) {
      port->stream->stop();
    }
  }
}

bool g_watching = false;

void watch_closes() {
  if (g_watching) return;
  hub_for(Kind::Fifo).set_before_close(hub::Kind::D3xx, before_close);
  g_watching = true;
}

void start_stream(Port &port) {
  if (!port.stream) {
    port.stream = std::make_unique<fifo::Stream>();
    port.stream->set_capacity(port.settings.buffer_size);
  }
  if (port.stream->running()) return;
  const d3xx::AsyncApi &async = d3xx_async();
  watch_closes();
  // A blocking read that timed out left the pipe to be aborted first.
  if (port.in_needs_abort) {
    const FT_STATUS status = d3xx_pipes().FT_AbortPipe(port.handle(), in_pipe(port));
    if (status != FT_OK) driver_error(Kind::Fifo, "FT_AbortPipe", status);
    port.in_needs_abort = false;
  }
  const fifo::Pipe pipe{&async, &d3xx_pipes(), port.handle(), port.settings.channel,
                        timeout_ms(port.settings)};
  fifo::Failure failed;
  try {
    failed = port.stream->start(pipe);
  } catch (const std::bad_alloc &) {
    raise(Kind::Fifo, "invalidValue",
          "BufferSize: this machine cannot give %zu bytes for the ring; acquisition "
          "did not start",
          port.stream->capacity());
  }
  port.stream_failure_raised = false;
  if (failed) {
    raise(Kind::Fifo, "driverError", "%s; acquisition did not start",
          failure_text(failed).c_str());
  }
}

// Warns about a failing abort at stop: the thread has ended anyway.
void stop_stream(Port &port) {
  if (!port.stream) return;
  const fifo::Failure failed = port.stream->stop();
  if (failed) {
    warn(Kind::Fifo, "abortFailed",
         "%s; acquisition ended anyway, with every transfer collected",
         failure_text(failed).c_str());
  }
}

mxArray *gap_rows(const std::vector<fifo::Gap> &gaps) {
  mxArray *rows = mxCreateDoubleMatrix(gaps.size(), 2, mxREAL);
  double *v = mxGetPr(rows);
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    v[i] = static_cast<double>(gaps[i].offset);
    v[i + gaps.size()] = static_cast<double>(gaps[i].bytes);
  }
  return rows;
}

void warn_overrun(const fifo::Met &met, std::size_t width, const char *what) {
  if (met.count == 0) return;
  // A gap after bytes of a value that earlier reads left unaligned falls
  // inside that value.
  warn(Kind::Fifo, "overrun",
       "%llu bytes were dropped (the ring was full) in %llu gap%s before %s: the "
       "first at stream offset %llu, %s value %zu of it",
       static_cast<unsigned long long>(met.dropped),
       static_cast<unsigned long long>(met.count), met.count == 1 ? "" : "s", what,
       static_cast<unsigned long long>(met.gaps.front().offset),
       met.first_at % width == 0 ? "before" : "inside", met.first_at / width + 1);
}

}  // namespace

bool acquiring(const Port &port) { return port.stream && port.stream->running(); }

void ring_resized(Port &port) {
  if (!port.stream) return;
  if (port.stream->running()) {
    raise(Kind::Fifo, "invalidValue",
          "BufferSize cannot change while acquisition runs: stop(f) first");
  }
  if (!port.stream->set_capacity(port.settings.buffer_size)) {
    raise(Kind::Fifo, "invalidValue",
          "BufferSize: the ring holds %zu bytes, more than %zu; read or flush them first",
          port.stream->available(), port.settings.buffer_size);
  }
}

void pipe_timeout_changed(Port &port, std::uint32_t ms) {
  if (port.stream) port.stream->set_pipe_timeout(ms);
}

bool receive_from_ring(Port &port, Transfer &t, const Deadline &deadline) {
  fifo::Stream *s = port.stream.get();
  if (s == nullptr) return false;
  const bool failed = s->failure() && !port.stream_failure_raised;
  if (!s->running() && s->available() == 0 && !failed) return false;
  fifo::Met met;
  const fifo::Sink into = [&t](const std::uint8_t *bytes, std::size_t size) {
    std::memcpy(t.bytes + t.done, bytes, size);
    t.done += size;
    return size;
  };
  for (;;) {
    s->take(t.size - t.done, s->capacity() / 2, slice_end(deadline), into, t.done, &met);
    if (t.done == t.size || deadline.passed()) break;
    if (!s->running() && s->available() == 0) break;
    answer_interrupt();
  }
  warn_overrun(met, t.width, "this data");
  if (s->running() || t.done == t.size) return true;
  const fifo::Failure failure = s->failure();
  if (!failure || port.stream_failure_raised) return false;  // the pipe's turn
  if (t.done > 0) {
    warn(Kind::Fifo, "stopped",
         "acquisition ended (%s): this read returns the %zu bytes that remained",
         failure_text(failure).c_str(), t.done);
    t.warned = true;
    return true;
  }
  port.stream_failure_raised = true;
  raise(Kind::Fifo, "driverError", "%s", failure_text(failure).c_str());
}

bool flush_ring(Port &port) {
  const bool running = acquiring(port);
  if (port.stream) port.stream->flush(port.held.size());
  port.held.clear();
  return !running;
}

void received_from_pipe(Port &port, std::size_t bytes) {
  if (port.stream) port.stream->from_pipe(bytes);
}

void start_op(Port &port, int, mxArray *[], int, const mxArray *[]) { start_stream(port); }

void stop_op(Port &port, int, mxArray *[], int, const mxArray *[]) { stop_stream(port); }

void available_op(Port &port, int, mxArray *plhs[], int, const mxArray *[]) {
  // What the object holds (an interrupted read's bytes, the rest of a
  // value) comes out of the next read before the ring's.
  const std::size_t ring = port.stream ? port.stream->available() : 0;
  plhs[0] = mxCreateDoubleScalar(static_cast<double>(ring + port.held.size()));
}

void status_op(Port &port, int, mxArray *plhs[], int, const mxArray *[]) {
  const fifo::Status s = port.stream ? port.stream->status(port.held.size()) : fifo::Status{};
  const char *fields[] = {"Running",  "BytesReceived", "BytesRead",       "BytesDropped", "Gaps",
                          "BufferFill", "PeakBufferFill", "TransfersQueued", "LastError"};
  mxArray *r = mxCreateStructMatrix(1, 1, static_cast<int>(std::size(fields)), fields);
  mxSetField(r, 0, "Running", mxCreateLogicalScalar(s.running));
  mxSetField(r, 0, "BytesReceived", mxCreateDoubleScalar(static_cast<double>(s.received)));
  mxSetField(r, 0, "BytesRead", mxCreateDoubleScalar(static_cast<double>(s.read)));
  mxSetField(r, 0, "BytesDropped", mxCreateDoubleScalar(static_cast<double>(s.dropped)));
  mxSetField(r, 0, "Gaps", gap_rows(s.gaps));
  mxSetField(r, 0, "BufferFill", mxCreateDoubleScalar(static_cast<double>(s.fill)));
  mxSetField(r, 0, "PeakBufferFill", mxCreateDoubleScalar(static_cast<double>(s.peak)));
  mxSetField(r, 0, "TransfersQueued", mxCreateDoubleScalar(s.queued));
  mxSetField(r, 0, "LastError", mxCreateString(failure_text(s.failure).c_str()));
  plhs[0] = r;
}

namespace {

// Octave's console, flushed so that progress shows while capture runs.
void say(const char *text) {
  mexPrintf("%s", text);
  mexEvalString("fflush (stdout);");
}

struct Progress {
  const std::string &file;
  fifo::Clock::time_point began = fifo::Clock::now();
  fifo::Clock::time_point shown = began;
  double seconds() const {
    return std::chrono::duration<double>(fifo::Clock::now() - began).count();
  }
  void line(std::uint64_t written, const fifo::Stream &s, std::uint64_t dropped, bool closing) {
    const double t = seconds();
    const double mbps = t > 0 ? static_cast<double>(written) / t / 1e6 : 0;
    char text[1024];
    if (closing) {
      std::snprintf(text, sizeof text,
                    "\rcapture: %llu bytes in '%s' in %.2f s (%.1f MB/s), %llu dropped\n",
                    static_cast<unsigned long long>(written), file.c_str(), t, mbps,
                    static_cast<unsigned long long>(dropped));
    } else {
      std::snprintf(text, sizeof text,
                    "\rcapture: %llu bytes, %.1f MB/s, ring %.0f%% full, %llu dropped ",
                    static_cast<unsigned long long>(written), mbps,
                    100.0 * static_cast<double>(s.available()) / static_cast<double>(s.capacity()),
                    static_cast<unsigned long long>(dropped));
    }
    say(text);
    shown = fifo::Clock::now();
  }
};

// Ends the acquisition capture started itself, however capture ends.
struct StopUnlessRunningBefore {
  Port &port;
  bool running_before;
  ~StopUnlessRunningBefore() {
    if (!running_before && port.stream) port.stream->stop();
  }
};

std::string file_name(const mxArray *a) {
  const bool text = a != nullptr && mxIsChar(a) && mxGetNumberOfDimensions(a) == 2 &&
                    mxGetM(a) == 1 && mxGetNumberOfElements(a) > 0;
  if (!text) raise(Kind::Fifo, "invalidValue", "the file name must be text (a char row)");
  std::string name;
  for (std::size_t i = 0; i < mxGetNumberOfElements(a); ++i) {
    const unsigned code = char_code(a, i);
    if (code == 0) raise(Kind::Fifo, "invalidValue", "the file name must not hold a NUL");
    name += static_cast<char>(code);  // UTF-8 bytes, as Octave keeps text
  }
  return name;
}

}  // namespace

// ftdiport_io('capture', OBJECT, FILE, COUNT): COUNT bytes (Inf: until
// Ctrl-C) of the IN pipe into FILE, through the ring.
void capture_op(Port &port, int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  const std::string name = file_name(nrhs > 2 ? prhs[2] : nullptr);
  double c = -1;
  if (nrhs < 4 || !scalar_of(prhs[3], &c) || !(c >= 0) || (!std::isinf(c) && c != std::floor(c))) {
    raise(Kind::Fifo, "invalidValue", "the count must be a whole number of bytes, 0 or more, or Inf");
  }
  const std::uint64_t count = std::isinf(c) ? UINT64_MAX : static_cast<std::uint64_t>(c);
  const bool running_before = acquiring(port);
  start_stream(port);
  StopUnlessRunningBefore stop_after{port, running_before};
  // Created (an existing file emptied) only once acquisition runs: a start
  // that fails leaves the file as it was.
  fifo::OutFile file;
  std::string why;
  if (!file.open(name, &why)) {
    raise(Kind::Fifo, "fileError", "cannot create '%s': %s; nothing was captured", name.c_str(),
          why.c_str());
  }
  fifo::Stream &s = *port.stream;
  Progress progress{name};
  std::uint64_t written = 0;
  bool failed = false;
  // What the object held (the rest of a value a read left) is older.
  const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(port.held.size(), count));
  if (held != 0) {
    written = file.write(port.held.data(), held, &why);
    port.held.drop(static_cast<std::size_t>(written));
    failed = written < held;
  }
  fifo::Met met;
  const fifo::Sink into_file = [&](const std::uint8_t *bytes, std::size_t size) {
    const std::size_t done = file.write(bytes, size, &why);
    failed = failed || done < size;
    return done;
  };
  const Deadline forever(INFINITY);
  while (!failed && written < count) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - written, SIZE_MAX));
    written += s.take(want, 1, slice_end(forever), into_file, 0, &met);
    if (failed || written == count) break;
    if (!s.running() && s.available() == 0) break;
    try {
      // Printing the progress lets Octave see a Ctrl-C too.
      if (fifo::Clock::now() - progress.shown >= kProgressEvery) {
        progress.line(written, s, met.dropped, false);
      }
      answer_interrupt();
    } catch (...) {
      // Ctrl-C: the file keeps what was captured, the line says so, and
      // the interrupt goes on.
      file.close(nullptr);
      progress.line(written, s, met.dropped, true);
      throw;
    }
  }
  if (failed) {
    port.stream->stop();  // a file that takes nothing more ends acquisition
    file.close(nullptr);
    raise(Kind::Fifo, "fileError",
          "cannot write '%s': %s; it holds the %llu bytes captured before, and acquisition "
          "was stopped",
          name.c_str(), why.c_str(), static_cast<unsigned long long>(written));
  }
  // Some file systems report a failed write only at close: the bytes were
  // handed to the system, but not all of them may be in the file.
  if (!file.close(&why)) {
    port.stream->stop();
    raise(Kind::Fifo, "fileError",
          "closing '%s' failed: %s; %llu bytes were written to it, but not all of them may "
          "be in the file; acquisition was stopped",
          name.c_str(), why.c_str(), static_cast<unsigned long long>(written));
  }
  progress.line(written, s, met.dropped, true);
  // Whatever the count (Inf too: only a Ctrl-C, which does not come here,
  // ends that without a failure), an acquisition that failed says so.
  if (written < count && s.failure()) {
    char of[64] = "";
    if (!std::isinf(c)) std::snprintf(of, sizeof of, " of %llu", static_cast<unsigned long long>(count));
    warn(Kind::Fifo, "stopped", "acquisition ended (%s) after %llu%s bytes were captured",
         failure_text(s.failure()).c_str(), static_cast<unsigned long long>(written), of);
  }
  const double seconds = progress.seconds();
  const char *fields[] = {"File", "BytesWritten", "BytesDropped", "Gaps", "Seconds", "MBps"};
  mxArray *r = mxCreateStructMatrix(1, 1, 6, fields);
  mxSetField(r, 0, "File", mxCreateString(name.c_str()));
  mxSetField(r, 0, "BytesWritten", mxCreateDoubleScalar(static_cast<double>(written)));
  mxSetField(r, 0, "BytesDropped", mxCreateDoubleScalar(static_cast<double>(met.dropped)));
  mxSetField(r, 0, "Gaps", gap_rows(met.gaps));
  mxSetField(r, 0, "Seconds", mxCreateDoubleScalar(seconds));
  mxSetField(r, 0, "MBps",
             mxCreateDoubleScalar(seconds > 0 ? static_cast<double>(written) / seconds / 1e6 : 0));
  plhs[0] = r;
}

void end_all_acquisition() {
  for (Port *port : all_ports()) {
    if (port->stream) port->stream->stop();
  }
  if (g_watching) {
    if (const hub::Api *api = hub::get(D3XX_LIBRARY, nullptr)) {
      api->set_before_close(hub::Kind::D3xx, nullptr);
    }
    g_watching = false;
  }
}

}  // namespace port
