# The Windows build, proven under wine (label "windows"): cross-built with
# MinGW-w64 into build/windows, one wine prefix made for the run, then the
# checks that need them. Skipped when the toolchain or wine is missing
# (tools/install-deps installs both).
set(WIN_SRC "${CMAKE_SOURCE_DIR}")
set(WIN_BUILD "${CMAKE_BINARY_DIR}/windows")
set(WIN_TESTS "${CMAKE_SOURCE_DIR}/tests/windows")
find_program(MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(WINE wine)
find_program(WINEBOOT_HELPER wineboot)
if(NOT MINGW_CXX OR NOT WINE)
  message(STATUS "x86_64-w64-mingw32-g++-posix or wine not found: the windows tests are not run")
  return()
endif()

add_test(NAME windows_build COMMAND sh -c
  "cmake -S '${WIN_SRC}' -B '${WIN_BUILD}' -DCMAKE_TOOLCHAIN_FILE='${WIN_SRC}/cmake/mingw-w64.cmake' -DATTACH_WERROR=ON -DD2XX_LIBRARY=simulated -DD3XX_LIBRARY=simulated > '${WIN_BUILD}.configure.log' 2>&1 || { cat '${WIN_BUILD}.configure.log'; exit 1; }; cmake --build '${WIN_BUILD}' -j2")
# wineboot is slow: once per run, in a fresh prefix.
add_test(NAME windows_wineprefix COMMAND sh -c
  "rm -rf '${WIN_BUILD}-wine' && WINEPREFIX='${WIN_BUILD}-wine' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' wine wineboot -i > /dev/null 2>&1 && WINEPREFIX='${WIN_BUILD}-wine' wineserver -w")
set_tests_properties(windows_build PROPERTIES FIXTURES_SETUP windows_build TIMEOUT 600)
set_tests_properties(windows_wineprefix PROPERTIES FIXTURES_SETUP windows_wine TIMEOUT 300)

function(add_windows_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "windows_build;windows_wine"
    ENVIRONMENT "WINEPREFIX=${WIN_BUILD}-wine;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
    TIMEOUT 300)
endfunction()

if(D2XX_CHOICE STREQUAL "libd2xx_sim.so" AND D3XX_CHOICE STREQUAL "libd3xx_sim.so")
  # The attach flows: the Windows transcripts equal the Linux ones.
  add_windows_test(windows_attach_transcripts "${WIN_TESTS}/compare-transcripts"
    "${WIN_TESTS}/scripts/attach.txt" "${CMAKE_BINARY_DIR}/mex" "${WIN_BUILD}")
  # The gateway of uartport and fifoport: writes, reads, timeouts, refused
  # settings, stale handles, closing, the hub's record across `clear mex`.
  add_windows_test(windows_port_transcripts "${WIN_TESTS}/compare-transcripts"
    "${WIN_TESTS}/scripts/ports.txt" "${CMAKE_BINARY_DIR}/mex" "${WIN_BUILD}")
endif()
# platform/ on Windows: Unicode file names, the loader, memory.
add_windows_test(windows_platform sh -c
  "rm -rf '${WIN_BUILD}-scratch' && mkdir -p '${WIN_BUILD}-scratch' && wine '${WIN_BUILD}/bin/platform_test.exe' \"\$(winepath -w '${WIN_BUILD}-scratch')\"")
# What each module exports and imports.
add_windows_test(windows_imports "${WIN_TESTS}/check-imports" "${WIN_BUILD}/mex")
# The package Makefile's Windows branch, in folders with spaces in their
# paths, and the modules it installs.
if(D2XX_CHOICE STREQUAL "libd2xx_sim.so" AND D3XX_CHOICE STREQUAL "libd3xx_sim.so")
  add_windows_test(windows_package "${WIN_TESTS}/package-check" "${WIN_BUILD}" "${CMAKE_BINARY_DIR}/mex")
endif()
# The objects' MEX methods find the gateway from their class folder.
add_windows_test(windows_methods "${WIN_TESTS}/compare-transcripts"
  "${WIN_TESTS}/scripts/methods.txt" "${WIN_TESTS}/scripts/methods.expected" "${WIN_BUILD}")

get_property(windows_tests DIRECTORY PROPERTY TESTS)
list(FILTER windows_tests INCLUDE REGEX "^windows_")
set_tests_properties(${windows_tests} PROPERTIES LABELS windows)
