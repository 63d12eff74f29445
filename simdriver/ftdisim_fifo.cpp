// ftdisim's far-end commands of the simulated D3XX driver: what the FPGA
// behind each device sends and receives (see help/ftdisim.m).
#include <cstring>
#include <vector>

#include "ftdisim_args.h"
#include "sim_fifo_control.h"

namespace ftdisim {

namespace {

// The D3XX far-end entry points, typed with decltype from sim_fifo_control.h's declarations, so a
// signature change there changes these pointers too.
struct FifoApi {
  decltype(&ftsim_fifo_source) source;
  decltype(&ftsim_fifo_loopback) loopback;
  decltype(&ftsim_fifo_sink) sink;
  decltype(&ftsim_fifo_rate) rate;
  decltype(&ftsim_fifo_timeouts) timeouts;
  decltype(&ftsim_fifo_unplug) unplug;
  decltype(&ftsim_fifo_pipes) pipes;
  decltype(&ftsim_fifo_timed) timed;
  decltype(&ftsim_fifo_drops) drops;
  decltype(&ftsim_last_error) last_error;
};

// Binds once per module load, from the library passed on the first call. Later calls return the
// same pointers whatever library they pass. A failed bind leaves done false and raises, so a later
// command tries again.
const FifoApi &bound(attach::DriverLibrary &library) {
  static FifoApi api;
  static bool done = false;
  if (!done) {
    done = library.bind("ftsim_fifo_source", api.source) &&
           library.bind("ftsim_fifo_loopback", api.loopback) &&
           library.bind("ftsim_fifo_sink", api.sink) &&
           library.bind("ftsim_fifo_rate", api.rate) &&
           library.bind("ftsim_fifo_timeouts", api.timeouts) &&
           library.bind("ftsim_fifo_unplug", api.unplug) &&
           library.bind("ftsim_fifo_pipes", api.pipes) &&
           library.bind("ftsim_fifo_timed", api.timed) &&
           library.bind("ftsim_fifo_drops", api.drops) &&
           library.bind("ftsim_last_error", api.last_error);
    if (!done) mexErrMsgIdAndTxt("ftdisim:library", "%s", library.error);
  }
  return api;
}

// Takes long so that pipes' count can be checked directly. A negative value raises with the
// library's reason.
void check(const FifoApi &api, long result) {
  if (result < 0) mexErrMsgIdAndTxt("ftdisim:rejected", "%s", api.last_error());
}

// N, the device's number in the table (from 1), as the library's index.
std::size_t device_index(int nrhs, const mxArray *prhs[]) {
  // Subtracts 1, so a script's N of 1 becomes library index 0.
  return static_cast<std::size_t>(integer_of(argument(nrhs, prhs, 2, "N"), "N") - 1);
}

// The optional channel C at position `i`: 1 when not given.
unsigned channel_at(int nrhs, const mxArray *prhs[], int i) {
  // Position i differs by command: 3 for sink and drops, 4 for loopback, and 4 or 5 for source.
  return i < nrhs ? static_cast<unsigned>(integer_of(prhs[i], "C")) : 1u;
}

// One row per source a script may name: its library constant, and whether a bytes argument follows
// the name.
struct SourceKind {
  const char *name;
  int kind;
  bool takes_bytes;
};
constexpr SourceKind kSources[] = {{"none", FTSIM_SOURCE_NONE, false},
                                   {"counter", FTSIM_SOURCE_COUNTER, false},
                                   {"pattern", FTSIM_SOURCE_PATTERN, true},
                                   {"bytes", FTSIM_SOURCE_BYTES, true}};

// Each command, on the device at `index`: its result, or null when it has
// none.
using Command = mxArray *(*)(const FifoApi &, std::size_t index, int, const mxArray *[]);

// Argument positions depend on the kind. For 'pattern' and 'bytes', prhs[4] holds the bytes and
// the channel moves to prhs[5]. For 'counter' and 'none', no bytes are read and the channel is
// prhs[4]. An unmatched name raises after all four rows are tried.
mxArray *source(const FifoApi &api, std::size_t index, int nrhs, const mxArray *prhs[]) {
  const std::string name = text_of(argument(nrhs, prhs, 3, "source"), "source");
  for (const SourceKind &s : kSources) {
    if (name != s.name) continue;
    const std::string bytes =
        s.takes_bytes ? text_of(argument(nrhs, prhs, 4, "bytes"), "bytes") : std::string();
    const unsigned channel = channel_at(nrhs, prhs, s.takes_bytes ? 5 : 4);
    check(api, api.source(index, channel, s.kind,
                          reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
    return nullptr;
  }
  mexErrMsgIdAndTxt("ftdisim:argument",
                    "The source is 'counter', 'pattern', 'bytes' or 'none'.");
  return nullptr;
}

mxArray *sink(const FifoApi &api, std::size_t index, int nrhs, const mxArray *prhs[]) {
  std::vector<ftsim_sink> s(1);  // 4 KiB: off the stack
  // The channel is the optional fourth argument, defaulting to 1.
  check(api, api.sink(index, channel_at(nrhs, prhs, 3), s.data()));
  const char *fields[] = {"Count", "Checksum", "Last"};
  mxArray *result = mxCreateStructMatrix(1, 1, 3, fields);
  mxSetField(result, 0, "Count", mxCreateDoubleScalar(static_cast<double>(s[0].count)));
  mxSetField(result, 0, "Checksum", mxCreateDoubleScalar(s[0].checksum));
  // Last is a 1-by-last_size uint8 row. The copy is skipped when it is empty.
  mxArray *last = mxCreateNumericMatrix(1, s[0].last_size, mxUINT8_CLASS, mxREAL);
  if (s[0].last_size > 0) std::memcpy(mxGetData(last), s[0].last, s[0].last_size);
  mxSetField(result, 0, "Last", last);
  return result;
}

mxArray *pipes(const FifoApi &api, std::size_t index, int, const mxArray *[]) {
  // Offers room for eight pipe records. The library's count n then sizes the struct array.
  std::vector<ftsim_pipe> list(8);
  const long n = api.pipes(index, list.data(), list.size());
  // check runs before n is cast to a size, so a negative answer raises instead of becoming a huge
  // element count.
  check(api, n);
  const char *fields[] = {"Pipe", "Timeout", "Stuck", "Queued", "Moved", "Pending", "StreamSize"};
  mxArray *result = mxCreateStructMatrix(1, static_cast<std::size_t>(n), 7, fields);
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
    const ftsim_pipe &p = list[k];
    mxSetField(result, k, "Pipe", mxCreateDoubleScalar(p.pipe));
    mxSetField(result, k, "Timeout", mxCreateDoubleScalar(p.timeout_ms));
    mxSetField(result, k, "Stuck", mxCreateLogicalScalar(p.stuck != 0));
    mxSetField(result, k, "Queued", mxCreateDoubleScalar(static_cast<double>(p.queued)));
    mxSetField(result, k, "Moved", mxCreateDoubleScalar(static_cast<double>(p.moved)));
    mxSetField(result, k, "Pending", mxCreateDoubleScalar(static_cast<double>(p.pending)));
    mxSetField(result, k, "StreamSize", mxCreateDoubleScalar(p.stream_size));
  }
  return result;
}

mxArray *loopback(const FifoApi &api, std::size_t index, int nrhs, const mxArray *prhs[]) {
  // Any nonzero tf turns loopback on.
  const bool on = integer_of(argument(nrhs, prhs, 3, "tf"), "tf") != 0;
  check(api, api.loopback(index, channel_at(nrhs, prhs, 4), on));
  return nullptr;
}

mxArray *rate(const FifoApi &api, std::size_t index, int nrhs, const mxArray *prhs[]) {
  check(api, api.rate(index,
                      integer_of(argument(nrhs, prhs, 3, "bytes_per_s"), "bytes_per_s")));
  return nullptr;
}

mxArray *timeouts(const FifoApi &api, std::size_t index, int nrhs, const mxArray *prhs[]) {
  const std::string kind = text_of(argument(nrhs, prhs, 3, "kind"), "kind");
  // Only these two words are accepted. 'short' reaches the library as true and 'status' as false.
  if (kind != "status" && kind != "short") {
    mexErrMsgIdAndTxt("ftdisim:argument", "Timeouts answer 'status' or 'short'.");
  }
  check(api, api.timeouts(index, kind == "short"));
  return nullptr;
}

mxArray *unplug(const FifoApi &api, std::size_t index, int nrhs, const mxArray *prhs[]) {
  check(api, api.unplug(index,
                        integer_of(argument(nrhs, prhs, 3, "after_bytes"), "after_bytes")));
  return nullptr;
}

// The value of field `name` of the options struct, or `otherwise`.
std::uint64_t option(const mxArray *options, const char *name, std::uint64_t otherwise) {
  // With no options struct, or no such field in it, the default is used. A present field must be a
  // real scalar.
  const mxArray *v = options != nullptr ? mxGetField(options, 0, name) : nullptr;
  return v != nullptr ? integer_of(v, name) : otherwise;
}

// The rate is checked as a numeric scalar rather than through integer_of, then truncated to whole
// bytes per second, so 1000.9 becomes 1000. Channel, Fifo and Link default to 1, 16384 and
// 400000000.
mxArray *timed(const FifoApi &api, std::size_t index, int nrhs, const mxArray *prhs[]) {
  const mxArray *rate = argument(nrhs, prhs, 3, "rate");
  // Below 1e15 (a million times the link): a double that converts exactly enough.
  if (!mxIsNumeric(rate) || mxGetNumberOfElements(rate) != 1 ||
      !(mxGetScalar(rate) >= 0 && mxGetScalar(rate) < 1e15)) {
    mexErrMsgIdAndTxt("ftdisim:argument", "The rate is a number of bytes per second, 0 or more.");
  }
  const mxArray *options = nrhs > 4 ? prhs[4] : nullptr;
  if (options != nullptr) {
    if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1) {
      mexErrMsgIdAndTxt("ftdisim:argument", "The options are a struct.");
    }
    // Every field name is checked before any is read, so a misspelled option raises rather than
    // being silently ignored.
    for (int f = 0; f < mxGetNumberOfFields(options); ++f) {
      const std::string name = mxGetFieldNameByNumber(options, f);
      if (name != "Fifo" && name != "Link" && name != "Channel") {
        mexErrMsgIdAndTxt("ftdisim:argument", "Unknown option '%s': Fifo, Link or Channel.",
                          name.c_str());
      }
    }
  }
  check(api, api.timed(index, static_cast<unsigned>(option(options, "Channel", 1)),
                       static_cast<std::uint64_t>(mxGetScalar(rate)),
                       option(options, "Fifo", 16384), option(options, "Link", 400'000'000)));
  return nullptr;
}

mxArray *drops(const FifoApi &api, std::size_t index, int nrhs, const mxArray *prhs[]) {
  ftsim_drops d{};
  std::vector<std::uint64_t> gaps;
  // Asked again while a capture thread adds gaps in between.
  do {
    // Room is twice the last reported gap count plus 64 words. The first pass, with d.gaps 0,
    // gives 64 words, which is 32 offset-length pairs.
    gaps.resize(2 * d.gaps + 64);
    check(api, api.drops(index, channel_at(nrhs, prhs, 3), &d, gaps.data(), gaps.size() / 2));
  } while (2 * d.gaps > gaps.size());
  const char *fields[] = {"Produced", "Dropped", "Gaps", "IdleSeconds", "Running", "Held"};
  mxArray *result = mxCreateStructMatrix(1, 1, 6, fields);
  mxSetField(result, 0, "Produced", mxCreateDoubleScalar(static_cast<double>(d.produced)));
  mxSetField(result, 0, "Dropped", mxCreateDoubleScalar(static_cast<double>(d.dropped)));
  // Gaps is a d.gaps-by-2 double matrix with offsets in column 1 and lengths in column 2. Values
  // above 2^53 lose precision as doubles.
  mxArray *rows = mxCreateDoubleMatrix(d.gaps, 2, mxREAL);
  double *cells = mxGetPr(rows);
  for (std::size_t k = 0; k < d.gaps; ++k) {  // column-major: offsets, then lengths
    cells[k] = static_cast<double>(gaps[2 * k]);
    cells[d.gaps + k] = static_cast<double>(gaps[2 * k + 1]);
  }
  mxSetField(result, 0, "Gaps", rows);
  mxSetField(result, 0, "IdleSeconds", mxCreateDoubleScalar(d.idle_seconds));
  mxSetField(result, 0, "Running", mxCreateLogicalScalar(d.running != 0));
  mxSetField(result, 0, "Held", mxCreateDoubleScalar(static_cast<double>(d.held)));
  return result;
}

// Pairs each far-end command name with its handler; fifo_command scans these in order.
struct Named {
  const char *name;
  Command run;
};
constexpr Named kCommands[] = {{"source", source},     {"sink", sink},
                               {"pipes", pipes},       {"loopback", loopback},
                               {"rate", rate},         {"timeouts", timeouts},
                               {"unplug", unplug},     {"timed", timed},
                               {"drops", drops}};

}  // namespace

// Returns false only for names not in the table, so mexFunction can report them. A known command
// returns true even when it yields no result, and then *result is left untouched.
bool fifo_command(attach::DriverLibrary &library, const std::string &command,
                  mxArray **result, int nrhs, const mxArray *prhs[]) {
  for (const Named &c : kCommands) {
    if (command != c.name) continue;
    // N first: the first missing argument is the one reported.
    const std::size_t index = device_index(nrhs, prhs);
    // The library is bound here, on the first far-end command, after N has been read.
    mxArray *answer = c.run(bound(library), index, nrhs, prhs);
    if (answer != nullptr) *result = answer;
    return true;
  }
  return false;
}

}  // namespace ftdisim
