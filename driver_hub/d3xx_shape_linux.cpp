// On Linux the library has the shape the modules call: bound as it is.
#include "d3xx_shape.h"

namespace hub::d3xx_shape {

// Each driver function is looked up under its own name.
#define BIND(fn) library.bind(#fn, out.fn)

bool bind_pipes(attach::DriverLibrary &library, d3xx::PipeApi &out) {
  return BIND(FT_WritePipe) && BIND(FT_ReadPipe) && BIND(FT_SetPipeTimeout) &&
         BIND(FT_AbortPipe) && BIND(FT_FlushPipe);
}

bool bind_async(attach::DriverLibrary &library, d3xx::AsyncApi &out) {
  return BIND(FT_InitializeOverlapped) && BIND(FT_ReleaseOverlapped) &&
         BIND(FT_ReadPipeAsync) && BIND(FT_WritePipeAsync) &&
         BIND(FT_GetOverlappedResult) && BIND(FT_SetStreamPipe) &&
         BIND(FT_ClearStreamPipe);
}

#undef BIND

void forget(FT_HANDLE) {}

}  // namespace hub::d3xx_shape
