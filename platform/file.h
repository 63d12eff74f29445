// Opening a file a script names (a capture file, say): the name is UTF-8
// text and may hold any Unicode character (fopen; _wfopen on Windows, whose
// fopen reads names in the ANSI code page).
#pragma once

#include <cstdio>

namespace platform {

std::FILE *open_file(const char *utf8_path, const char *mode);

}  // namespace platform
