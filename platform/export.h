// Marks the functions a module or library exports. Everything else stays
// private: the builds hide symbols by default (and with MinGW, once one
// symbol is marked for export, only marked symbols leave the DLL).
#pragma once

#if defined(_WIN32)
#define ATTACH_VISIBLE __declspec(dllexport)
#else
#define ATTACH_VISIBLE __attribute__((visibility("default")))
#endif

#define ATTACH_EXPORT extern "C" ATTACH_VISIBLE

// printf-style checking of a function's format: GCC on MinGW takes plain
// "printf" for Microsoft's runtime formats, which know no %zu; the modules
// format with C99's (MinGW's own printf family, as libstdc++ selects).
#if defined(__GNUC__) && !defined(__clang__)
#define ATTACH_PRINTF(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define ATTACH_PRINTF(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#endif
