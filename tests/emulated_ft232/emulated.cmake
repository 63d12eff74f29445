# The emulated-chip test: uartattach over the libftdi layer, in a QEMU guest
# with an emulated FT232BM. Included from d2xx_over_libftdi/CMakeLists.txt,
# once the layer's targets exist.
include_guard(GLOBAL)
if(NOT TARGET d2xx_libftdi)
  return()
endif()

# The guest's helpers in Octave: ft232_close closes a handle in the
# interpreter that holds it (the module has no close call of its own);
# seeded_bytes gives the far end's payloads.
foreach(helper ft232_close seeded_bytes)
  add_library(${helper} MODULE "${CMAKE_CURRENT_LIST_DIR}/${helper}.cpp")
  target_link_libraries(${helper} PRIVATE octave_mex dl)
  target_compile_options(${helper} PRIVATE ${ATTACH_WARNINGS})
  target_link_options(${helper} PRIVATE -Wl,--no-undefined)
  set_target_properties(${helper} PROPERTIES
    PREFIX "" SUFFIX ".mex"
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/emulated_ft232")
endforeach()

# The package as "pkg install" builds it where there is no vendor library but
# libftdi1: installed into a scratch Octave home in the build folder, its
# choice checked; the same guest boot then runs the very modules it installed.
set(EMULATED_INSTALL_DIR "${CMAKE_BINARY_DIR}/package-libftdi")
add_test(NAME package_install_libftdi
  COMMAND "${CMAKE_SOURCE_DIR}/package/install-libftdi" "${EMULATED_INSTALL_DIR}")
set_tests_properties(package_install_libftdi PROPERTIES
  LABELS "package;emulated" TIMEOUT 300 FIXTURES_SETUP installed_libftdi
  RESOURCE_LOCK package_build)

add_test(NAME emulated_ft232
  COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/run" "${CMAKE_BINARY_DIR}"
          --installed "${EMULATED_INSTALL_DIR}")
# Alone: software emulation starves next to parallel tests.
set_tests_properties(emulated_ft232 PROPERTIES
  LABELS "emulated" TIMEOUT 400 RUN_SERIAL ON
  FIXTURES_REQUIRED installed_libftdi)

# The data path: the guest's check program (native, loads the layer as
# uartport would) and the host's far end of the chip's serial line.
add_executable(ft232_data "${CMAKE_CURRENT_LIST_DIR}/ft232_data.cpp")
target_link_libraries(ft232_data PRIVATE dl)
add_executable(ft232_far_end "${CMAKE_CURRENT_LIST_DIR}/far_end.cpp")
foreach(tool ft232_data ft232_far_end)
  target_compile_options(${tool} PRIVATE ${ATTACH_WARNINGS})
  set_target_properties(${tool} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/emulated_ft232")
endforeach()
add_dependencies(ft232_data d2xx_libftdi)

# The same data check, and the layer it loads, under ThreadSanitizer: the
# layer's receiving thread runs only where there is a chip, so the guest runs
# this pair too.
add_library(d2xx_libftdi_tsan SHARED "${CMAKE_SOURCE_DIR}/d2xx_over_libftdi/d2xx_libftdi.cpp")
target_link_libraries(d2xx_libftdi_tsan PRIVATE PkgConfig::LIBFTDI1 Threads::Threads)
add_executable(ft232_data_tsan "${CMAKE_CURRENT_LIST_DIR}/ft232_data.cpp")
target_link_libraries(ft232_data_tsan PRIVATE dl)
foreach(tsan d2xx_libftdi_tsan ft232_data_tsan)
  target_compile_options(${tsan} PRIVATE ${D2XX_LIBFTDI_FLAGS} -fsanitize=thread -g)
  target_link_options(${tsan} PRIVATE -fsanitize=thread)
  set_target_properties(${tsan} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/emulated_ft232"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/emulated_ft232")
endforeach()
add_dependencies(ft232_data_tsan d2xx_libftdi_tsan)

# Everything run needs, for a build that wants only this (make bench).
add_custom_target(emulated_ft232_tools)
add_dependencies(emulated_ft232_tools ft232_close seeded_bytes ft232_data
  ft232_data_tsan ft232_far_end d2xx_libftdi_list uartattach_libftdi
  ftdiport_io_libftdi)

# The native floor under both stacks in the benchmark (bench/README.md).
add_executable(echo_native "${CMAKE_SOURCE_DIR}/bench/echo_native.cpp")
target_link_libraries(echo_native PRIVATE dl)
target_compile_options(echo_native PRIVATE ${ATTACH_WARNINGS})
set_target_properties(echo_native PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/emulated_ft232")
add_dependencies(emulated_ft232_tools echo_native)
