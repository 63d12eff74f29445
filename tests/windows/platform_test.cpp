// platform_test: the Windows side of platform/, under wine: files named in
// UTF-8 land under their Unicode names, libraries load from the system
// folder only when asked so, with the loader's reason on failure, a module's
// folder, the machine's memory.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../../platform/file.h"
#include "../../platform/library.h"
#include "../../platform/memory.h"

namespace {

// Number of failed checks; the exit status depends only on whether it is zero.
int failures = 0;

// Records a failure and names it on stderr without stopping, so every check runs.
void expect(bool ok, const std::string &what) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAIL %s\n", what.c_str());
  }
}

}  // namespace

// Exit status 2 means wrong usage, 1 means some check failed, and 0 means all passed.
int wmain(int argc, wchar_t *argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: platform_test SCRATCH_FOLDER\n");
    return 2;
  }
  const std::wstring folder = argv[1];
  char folder_utf8[1024];
  // The scratch folder is converted to UTF-8, the form platform::open_file takes names in.
  WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), -1, folder_utf8, sizeof folder_utf8, nullptr,
                      nullptr);

  // UTF-8 name, the same name as Windows keeps it
  const struct {
    const char *utf8;
    const wchar_t *name;
  } kNames[] = {
      {"plain.bin", L"plain.bin"},
      {"with space.bin", L"with space.bin"},
      {"\xc3\xbcml\xc3\xa4ut \xc3\x9f.bin", L"\u00fcml\u00e4ut \u00df.bin"},
      {"\xe6\x97\xa5\xe6\x9c\xac.bin", L"\u65e5\u672c.bin"},
      {"\xf0\x9f\x99\x82 outside the BMP.bin", L"\U0001F642 outside the BMP.bin"},
  };
  // Each name is created through open_file, then read back through _wfopen under the wide name.
  for (const auto &n : kNames) {
    const std::string path = std::string(folder_utf8) + "\\" + n.utf8;
    std::FILE *f = platform::open_file(path.c_str(), "wb");
    expect(f != nullptr, std::string("open_file creates ") + n.utf8);
    if (f == nullptr) continue;
    std::fputs("abc", f);
    std::fclose(f);
    std::FILE *g = _wfopen((folder + L"\\" + n.name).c_str(), L"rb");
    // The buffer starts zeroed, so after reading three bytes index 3 still terminates the string
    // for strcmp.
    char text[4] = "";
    expect(g != nullptr && std::fread(text, 1, 3, g) == 3 && std::strcmp(text, "abc") == 0,
           std::string("the file is there under its Unicode name: ") + n.utf8);
    if (g != nullptr) std::fclose(g);
  }
  // 0xff can never appear in UTF-8, so open_file must refuse the name instead of creating a file.
  expect(platform::open_file((std::string(folder_utf8) + "\\bad \xff.bin").c_str(), "wb") == nullptr,
         "a name that is not UTF-8 opens nothing");

  // bare names are looked up in a module's folder; others are paths
  const struct {
    const char *name;
    bool bare;
  } kBare[] = {{"libd2xx_sim.dll", true},     {"C:\\drivers\\FTD3XX.dll", false},
               {"C:/drivers/FTD3XX.dll", false}, {"system:ftd2xx.dll", false},
               {"sub\\a.dll", false}};
  // Only a name without any separator or "system:" prefix counts as bare.
  for (const auto &b : kBare) {
    expect(platform::is_bare_name(b.name) == b.bare, std::string("is_bare_name ") + b.name);
  }

  char why[512] = "";
  expect(platform::open_library("system:kernel32.dll", platform::kLoadPlain, why, sizeof why) !=
             nullptr,
         "a system DLL by name from the system folder");
  // The failure must carry the loader's error number in the text written to why.
  expect(platform::open_library("system:no_such_driver.dll", platform::kLoadPlain, why,
                                sizeof why) == nullptr &&
             std::strstr(why, "Windows error 126") != nullptr,
         std::string("a missing DLL names the loader's error: ") + why);

  char own[1024] = "";
  // Asks for the folder of the module holding expect, which is this program, and requires it to
  // end in a separator.
  expect(platform::folder_of(reinterpret_cast<const void *>(&expect), own, sizeof own) &&
             platform::is_separator(own[std::strlen(own) - 1]),
         std::string("the program's own folder ends in a separator: ") + own);
  // Checks for more than 64 MiB (64 << 20 = 67,108,864 bytes), so a zero or failed answer fails.
  expect(platform::physical_memory_bytes() > (std::uint64_t{64} << 20),
         "the machine's memory is known");

  if (failures == 0) std::printf("platform: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
