// ftdisim's commands of the simulated MPSSE: its engine's state, devices on
// its pins and their memories, pins the outside world drives, VCD output.
#include <cmath>
#include <cstdio>
#include <iterator>

#include "ftdisim_args.h"
#include "sim_mpsse_control.h"

namespace {

// Entry points of the loaded library for MPSSE commands, bound by name in mpsse_api. Negative
// results mean refusal and are raised by check with ftsim_last_error's text.
struct MpsseApi {
  int (*ftsim_mpsse_state)(std::size_t, ftsim_mpsse *);
  int (*ftsim_mpsse_drive)(std::size_t, const char *, int);
  long (*ftsim_mpsse_attach)(std::size_t, const char *, const char *);
  int (*ftsim_mpsse_detach)(std::size_t);
  long (*ftsim_mpsse_count)(std::size_t);
  int (*ftsim_mpsse_device)(std::size_t, std::size_t, ftsim_bus_device *);
  long (*ftsim_mpsse_memory)(std::size_t, std::size_t, void *, std::size_t);
  int (*ftsim_mpsse_store)(std::size_t, std::size_t, const void *, std::size_t, std::size_t);
  int (*ftsim_mpsse_vcd)(std::size_t, const char *, const char *);
  const char *(*ftsim_last_error)();
};

// Binds every entry on first use and keeps them in statics; a failed bind raises and leaves bound
// false, so a later command tries again.
const MpsseApi &mpsse_api(attach::DriverLibrary &library) {
  static MpsseApi api;
  static bool bound = false;
  if (!bound) {
#define BIND(fn) library.bind(#fn, api.fn)
    bound = BIND(ftsim_mpsse_state) && BIND(ftsim_mpsse_drive) &&
            BIND(ftsim_mpsse_attach) && BIND(ftsim_mpsse_detach) &&
            BIND(ftsim_mpsse_count) && BIND(ftsim_mpsse_device) &&
            BIND(ftsim_mpsse_memory) && BIND(ftsim_mpsse_store) &&
            BIND(ftsim_mpsse_vcd) && BIND(ftsim_last_error);
#undef BIND
    if (!bound) mexErrMsgIdAndTxt("ftdisim:library", "%s", library.error);
  }
  return api;
}

// A negative result raises ftdisim:rejected; other values pass unchanged.
void check(const MpsseApi &api, long result) {
  if (result < 0) mexErrMsgIdAndTxt("ftdisim:rejected", "%s", api.ftsim_last_error());
}

// The third argument as a 1-based device number made 0-based; 0 wraps to a huge index that the
// library refuses, rather than failing here.
std::size_t index_of(int nrhs, const mxArray *prhs[]) {
  return static_cast<std::size_t>(integer_of(argument(nrhs, prhs, 2, "number"), "number") - 1);
}

// An option's value as the library reads it: text as it is, numbers
// separated by commas.
std::string option_text(const mxArray *v, const char *name) {
  // Text passes unchanged, so the text "1,2" and the numbers [1 2] reach the library alike.
  if (mxIsChar(v)) return text_of(v, name);
  if (!(mxIsNumeric(v) || mxIsLogical(v)) || mxIsComplex(v)) {
    mexErrMsgIdAndTxt("ftdisim:argument", "Option %s must be text, numbers or logical.", name);
  }
  // mexCallMATLAB takes non-const inputs, hence the const_cast. Converting through double lets
  // integer, single and logical arrays share one printing loop.
  mxArray *converted = nullptr;
  mxArray *arg = const_cast<mxArray *>(v);
  mexCallMATLAB(1, &converted, 1, &arg, "double");
  std::string text;
  const double *d = mxGetPr(converted);
  for (std::size_t i = 0; i < mxGetNumberOfElements(converted); ++i) {
    char item[40];
    // %.17g gives enough digits for each double to read back exactly, and a comma goes before all
    // but the first: [1 2.5] gives "1,2.5", true gives "1", and an empty array gives "".
    std::snprintf(item, sizeof item, "%s%.17g", i ? "," : "", d[i]);
    text += item;
  }
  mxDestroyArray(converted);
  return text;
}

// Joins a struct's fields as Name=value pairs separated by semicolons, the form parse_options
// splits. With no argument at position i, the text is empty.
std::string options_of(int nrhs, const mxArray *prhs[], int i) {
  if (i >= nrhs) return "";
  const mxArray *given = prhs[i];
  if (!mxIsStruct(given) || mxGetNumberOfElements(given) != 1) {
    mexErrMsgIdAndTxt("ftdisim:argument", "The options are a struct.");
  }
  std::string text;
  for (int f = 0; f < mxGetNumberOfFields(given); ++f) {
    const char *name = mxGetFieldNameByNumber(given, f);
    // There is no semicolon before the first pair, so fields A=1 and B='x' give "A=1;B=x".
    if (!text.empty()) text += ";";
    text += std::string(name) + "=" + option_text(mxGetFieldByNumber(given, 0, f), name);
  }
  return text;
}

// An attached device by number (1-based) or by kind (the first of it).
std::size_t device_of(const MpsseApi &api, std::size_t index, const mxArray *which) {
  if (!mxIsChar(which)) {
    return static_cast<std::size_t>(integer_of(which, "device") - 1);
  }
  const std::string kind = text_of(which, "device");
  const long count = api.ftsim_mpsse_count(index);
  check(api, count);
  for (long k = 0; k < count; ++k) {
    ftsim_bus_device d{};
    check(api, api.ftsim_mpsse_device(index, static_cast<std::size_t>(k), &d));
    if (kind == d.kind) return static_cast<std::size_t>(k);
  }
  mexErrMsgIdAndTxt("ftdisim:rejected", "No %s is attached.", kind.c_str());
  // mexErrMsgIdAndTxt does not return, so this return is never reached.
  return 0;
}

// Copies the engine record into a 1-by-1 struct. Six flags become logicals, ClockHz and Time are
// doubles already, and the rest are cast.
mxArray *engine_state(const MpsseApi &api, std::size_t index) {
  ftsim_mpsse s{};
  check(api, api.ftsim_mpsse_state(index, &s));
  struct Field {
    const char *name;
    double value;
    bool logical;
  };
  const Field fields[] = {
      {"Mode", double(s.mode), false},
      {"Engine", double(s.engine), true},
      {"Divisor", double(s.divisor), false},
      {"DivideBy5", double(s.divide_by_5), true},
      {"ThreePhase", double(s.three_phase), true},
      {"Adaptive", double(s.adaptive), true},
      {"Loopback", double(s.loopback), true},
      {"ClockHz", s.clock_hz, false},
      {"LowValue", double(s.low_value), false},
      {"LowDirection", double(s.low_direction), false},
      {"HighValue", double(s.high_value), false},
      {"HighDirection", double(s.high_direction), false},
      {"DriveZeroLow", double(s.drive_zero_low), false},
      {"DriveZeroHigh", double(s.drive_zero_high), false},
      {"LowPins", double(s.low_pins), false},
      {"HighPins", double(s.high_pins), false},
      {"UsbIn", double(s.usb_in), false},
      {"UsbOut", double(s.usb_out), false},
      {"Time", s.time_s, false},
      {"Stalled", double(s.stalled), true},
      {"Unfinished", double(s.unfinished), false},
      {"BadCommands", double(s.bad_commands), false},
      {"Contentions", double(s.contentions), false},
      {"Writes", double(s.writes), false},
      {"Reads", double(s.reads), false},
      {"BytesOut", double(s.bytes_out), false},
      {"BytesIn", double(s.bytes_in), false},
      {"RoundTrips", double(s.round_trips), false}};
  // The array sizes come from fields, so a new row needs no other change.
  const char *names[std::size(fields)];
  for (std::size_t i = 0; i < std::size(fields); ++i) names[i] = fields[i].name;
  mxArray *result = mxCreateStructMatrix(1, 1, static_cast<int>(std::size(fields)), names);
  for (const Field &f : fields) {
    mxSetField(result, 0, f.name,
               f.logical ? mxCreateLogicalScalar(f.value != 0) : mxCreateDoubleScalar(f.value));
  }
  return result;
}

// One struct element per attached device, in library order; with no devices the result is a 1-by-0
// struct.
mxArray *devices(const MpsseApi &api, std::size_t index) {
  const long count = api.ftsim_mpsse_count(index);
  check(api, count);
  const char *names[] = {"Kind", "Address", "Busy"};
  mxArray *result = mxCreateStructMatrix(1, static_cast<std::size_t>(count), 3, names);
  for (long k = 0; k < count; ++k) {
    ftsim_bus_device d{};
    check(api, api.ftsim_mpsse_device(index, static_cast<std::size_t>(k), &d));
    const auto i = static_cast<std::size_t>(k);
    mxSetField(result, i, "Kind", mxCreateString(d.kind));
    // A negative address becomes [] rather than a number.
    mxSetField(result, i, "Address",
               d.address < 0 ? mxCreateDoubleMatrix(0, 0, mxREAL) : mxCreateDoubleScalar(d.address));
    mxSetField(result, i, "Busy", mxCreateLogicalScalar(d.busy != 0));
  }
  return result;
}

// With a fifth argument, first stores those bytes at the optional sixth argument's offset (0 by
// default). It then always returns the device's whole memory, so the reply already includes the
// store.
mxArray *memory(const MpsseApi &api, int nrhs, const mxArray *prhs[]) {
  const std::size_t index = index_of(nrhs, prhs);
  const std::size_t k = device_of(api, index, argument(nrhs, prhs, 3, "device"));
  if (nrhs > 4) {
    const std::string bytes = text_of(prhs[4], "bytes");
    const std::uint64_t offset = nrhs > 5 ? integer_of(prhs[5], "offset") : 0;
    check(api, api.ftsim_mpsse_store(index, k, bytes.data(), bytes.size(),
                                     static_cast<std::size_t>(offset)));
  }
  // The first call passes no buffer and gives the size; the second fills the uint8 row made for
  // it.
  const long size = api.ftsim_mpsse_memory(index, k, nullptr, 0);
  check(api, size);
  mxArray *result = mxCreateNumericMatrix(1, static_cast<std::size_t>(size), mxUINT8_CLASS, mxREAL);
  check(api, api.ftsim_mpsse_memory(index, k, mxGetData(result), static_cast<std::size_t>(size)));
  return result;
}

}  // namespace

namespace ftdisim {

// Runs the MPSSE commands and returns false when the command is none of them. Each branch binds
// the library on first use.
bool mpsse_command(attach::DriverLibrary &library, const std::string &command,
                   mxArray **result, int nrhs, const mxArray *prhs[]) {
  if (command == "mpsse") {
    const MpsseApi &api = mpsse_api(library);
    *result = engine_state(api, index_of(nrhs, prhs));
  } else if (command == "drive") {
    const MpsseApi &api = mpsse_api(library);
    const std::size_t index = index_of(nrhs, prhs);
    const std::string pin = text_of(argument(nrhs, prhs, 3, "pin"), "pin");
    const mxArray *level = argument(nrhs, prhs, 4, "level");
    // An empty level passes -1; any other value becomes 0 or 1, so 7 drives like 1.
    const int value = mxIsEmpty(level) ? -1 : (integer_of(level, "level") != 0 ? 1 : 0);
    check(api, api.ftsim_mpsse_drive(index, pin.c_str(), value));
  } else if (command == "attach") {
    const MpsseApi &api = mpsse_api(library);
    const std::size_t index = index_of(nrhs, prhs);
    const std::string kind = text_of(argument(nrhs, prhs, 3, "kind"), "kind");
    const std::string options = options_of(nrhs, prhs, 4);
    // The library's 0-based index comes back as k + 1, the numbering that device_of and memory
    // accept.
    const long k = api.ftsim_mpsse_attach(index, kind.c_str(), options.c_str());
    check(api, k);
    *result = mxCreateDoubleScalar(static_cast<double>(k + 1));
  } else if (command == "detach") {
    const MpsseApi &api = mpsse_api(library);
    check(api, api.ftsim_mpsse_detach(index_of(nrhs, prhs)));
  } else if (command == "devices") {
    const MpsseApi &api = mpsse_api(library);
    *result = devices(api, index_of(nrhs, prhs));
  } else if (command == "memory") {
    *result = memory(mpsse_api(library), nrhs, prhs);
  } else if (command == "vcd") {
    const MpsseApi &api = mpsse_api(library);
    const std::size_t index = index_of(nrhs, prhs);
    const std::string file = text_of(argument(nrhs, prhs, 3, "file"), "file");
    // The timescale defaults to "1ns" when no fifth argument is given.
    const std::string unit = nrhs > 4 ? text_of(prhs[4], "timescale") : "1ns";
    check(api, api.ftsim_mpsse_vcd(index, file.c_str(), unit.c_str()));
  } else {
    return false;
  }
  return true;
}

}  // namespace ftdisim
