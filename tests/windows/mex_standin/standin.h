// A stand-in for Octave's interpreter libraries on Windows, where no Octave
// can be had here: liboctinterp-10.dll (the mx* and mex* functions a MEX file
// imports) and liboctave-9.dll (what octave_quit() reads). Octave for Windows
// is built with libtool, which names a library's DLL lib<name>-<N>.dll, N
// being the number its Linux build carries in the soname (liboctinterp.so.10
// and liboctave.so.9 in Octave 7.3): the modules import from DLLs of those
// names, as they would inside Octave 7.3 for Windows. Octave's own mex.h
// declares every function (signatures checked when this is compiled).
//
// The host program (tests/windows/mex_host.cpp) drives it through the
// standin_* functions below.
#pragma once

#include <mex.h>

#if defined(STANDIN_BUILD)
#define STANDIN_API extern "C" __declspec(dllexport)
#else
#define STANDIN_API extern "C" __declspec(dllimport)
#endif

// What mexErrMsgIdAndTxt and error() throw, as Octave raises an error
// through the MEX frame: the module's destructors run on the way out.
struct StandinError {
  char id[128];
  char message[4096];
};

// The MEX function being called: errors carry its name, as Octave prefixes
// "uartattach: " to what mexErrMsgIdAndTxt says; mexLock and mexAtExit
// concern it.
STANDIN_API void standin_begin_call(const char *function);
// The next answer the interpreter's "input" gives (taken over), or, with a
// null answer, that "input" raises.
STANDIN_API void standin_queue_answer(mxArray *answer);
STANDIN_API int standin_answers_left(void);
// The last warning since standin_clear_warning, empty when none.
STANDIN_API const char *standin_warning_id(void);
STANDIN_API const char *standin_warning_message(void);
STANDIN_API void standin_clear_warning(void);
// A classdef object's stand-in: property Port holds `number`.
STANDIN_API mxArray *standin_make_object(double number);
// How often `function` is locked (mexLock less mexUnlock); runs and forgets
// what it gave mexAtExit, as "clear" does.
STANDIN_API int standin_lock_count(const char *function);
STANDIN_API void standin_run_at_exit(const char *function);
// Where mexPrintf (and the prompt "input" shows) writes: a Windows file
// handle, written directly, as Octave's command window takes the text
// whatever the C runtime's stdout is. Null: the C runtime's stdout.
STANDIN_API void standin_set_output(void *handle);
// Arrays made and not destroyed (results the host has not destroyed yet
// among them).
STANDIN_API long standin_live_arrays(void);
