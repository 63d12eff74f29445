// liboctave-9.dll's part of the stand-in (see standin.h): the interrupt
// state octave_quit() reads. Nothing here raises an interrupt yet; a pending
// one would be answered as Octave does, by an error unwinding the MEX frame.
#include <octave/quit.h>

#include <cstdio>

#include "standin.h"

extern "C" {

__declspec(dllexport) volatile sig_atomic_t octave_signal_caught = 0;

__declspec(dllexport) void octave_handle_signal(void) {
  if (octave_signal_caught == 0) return;
  octave_signal_caught = 0;
  StandinError error{};
  std::snprintf(error.id, sizeof error.id, "Octave:interrupt");
  std::snprintf(error.message, sizeof error.message, "interrupted");
  throw error;
}

}  // extern "C"
