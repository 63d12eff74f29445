// write.mex and read.mex: the methods write and read of uartport and fifoport
// objects, as MEX files in the base class's folder. Octave calls a MEX file
// as a method for a third of what an .m method costs, and these two are the
// calls a script makes most. Each hands the call to the gateway ftdiport_io
// in the folder above, as ftdiport_io(METHOD, OBJ.Port, ...).
#include <mex.h>

#include <cstdio>
#include <cstring>

#include "../../platform/export.h"
#include "../../platform/library.h"

#ifndef METHOD
#error "METHOD must name the method: \"write\" or \"read\""
#endif

namespace {

using Call = void (*)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

// The gateway's entry, from the module folder above this class folder. It is
// never closed: the objects' state lives there.
Call gateway() {
  static Call call = nullptr;
  if (call != nullptr) return call;
  char path[1024] = "";
  platform::folder_of(reinterpret_cast<const void *>(&gateway), path, sizeof path);
  // .../mex/@ftdiport/ -> .../mex/ftdiport_io.mex
  std::size_t end = std::strlen(path);
  if (end != 0) --end;  // the class folder's own separator
  while (end != 0 && !platform::is_separator(path[end - 1])) --end;
  std::snprintf(path + end, sizeof path - end, "ftdiport_io.mex");
  char why[768] = "it lacks ftdiport_call";
  void *handle = platform::open_library(path, platform::kLoadPlain, why, sizeof why);
  if (handle != nullptr) {
    call = reinterpret_cast<Call>(platform::find_symbol(handle, "ftdiport_call"));
  }
  if (call == nullptr) {
    mexErrMsgIdAndTxt("ftdiport:driverUnavailable", "%s cannot be loaded: %s", path, why);
  }
  return call;
}

}  // namespace

ATTACH_EXPORT void mexFunction(
    int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  constexpr int kMaxArgs = 6;
  mxArray *number = nrhs > 0 ? mxGetProperty(prhs[0], 0, "Port") : nullptr;
  if (number == nullptr || nrhs > kMaxArgs) {
    mexErrMsgIdAndTxt("ftdiport:invalidValue",
                      METHOD "(OBJ, ...) takes a uartport or fifoport object first, "
                      "and at most %d arguments", kMaxArgs);
  }
  const mxArray *args[kMaxArgs + 1];
  args[0] = mxCreateString(METHOD);
  args[1] = number;
  for (int i = 1; i < nrhs; ++i) args[i + 1] = prhs[i];
  gateway()(nlhs, plhs, nrhs + 1, args);
}
