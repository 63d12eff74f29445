// The D3XX pipe functions in the shape the modules call (the Linux one, see
// fifoattach/d3xx.h), whatever shape the platform's library has: bound here,
// once per platform (d3xx_shape_linux.cpp, d3xx_shape_windows.cpp).
#pragma once

#include "../fifoattach/d3xx.h"
#include "driver_library.h"

namespace hub::d3xx_shape {

// The blocking pipe functions of `library`, as d3xx::PipeApi. False, with the
// reason in library.error, when one is missing.
bool bind_pipes(attach::DriverLibrary &library, d3xx::PipeApi &out);
// The asynchronous transfers and stream pipes, as d3xx::AsyncApi.
bool bind_async(attach::DriverLibrary &library, d3xx::AsyncApi &out);
// A handle was opened or closed: what was known of its pipes is forgotten
// (FT_Create resets every pipe's timeout).
void forget(FT_HANDLE handle);

}  // namespace hub::d3xx_shape
