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
