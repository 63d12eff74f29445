# The MEX interface for the Windows build. No Octave for Windows can be had
# here: the modules compile against Octave's own headers (from this
# machine's Octave: the MEX API is the same on both) and link against the
# stand-in DLLs in tests/windows/mex_standin, named as Octave 7.3's DLLs are
# (see standin.h), so that each module imports mx*/mex* by name from
# liboctinterp-10.dll and the interrupt state from liboctave-9.dll, as
# inside Octave for Windows.
find_program(MKOCTFILE mkoctfile)
if(NOT MKOCTFILE)
  message(FATAL_ERROR "Octave's development files are needed for their headers "
    "(Debian: apt-get install liboctave-dev), or run 'make deps'.")
endif()
execute_process(COMMAND "${MKOCTFILE}" -p OCTINCLUDEDIR
  OUTPUT_VARIABLE OCTAVE_OCTINCLUDEDIR OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(OCTAVE_INCLUDE_PARENT "${OCTAVE_OCTINCLUDEDIR}" DIRECTORY)

set(standin "${CMAKE_SOURCE_DIR}/tests/windows/mex_standin")
add_library(octinterp_standin SHARED "${standin}/octinterp.cpp")
add_library(octave_standin SHARED "${standin}/octave.cpp")
set_target_properties(octinterp_standin PROPERTIES PREFIX "lib" OUTPUT_NAME "octinterp-10")
set_target_properties(octave_standin PROPERTIES PREFIX "lib" OUTPUT_NAME "octave-9")
foreach(t octinterp_standin octave_standin)
  target_compile_definitions(${t} PRIVATE STANDIN_BUILD)
  target_include_directories(${t} SYSTEM PRIVATE
    "${OCTAVE_OCTINCLUDEDIR}" "${OCTAVE_INCLUDE_PARENT}")
  target_compile_options(${t} PRIVATE ${ATTACH_WARNINGS})
  target_link_options(${t} PRIVATE -static -static-libgcc -static-libstdc++)
  # Beside the host program, where Octave's own DLLs sit beside octave.exe.
  set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
endforeach()

add_library(octave_mex INTERFACE)
target_include_directories(octave_mex SYSTEM INTERFACE "${OCTAVE_OCTINCLUDEDIR}")
target_link_libraries(octave_mex INTERFACE octinterp_standin)

add_library(octave_oct INTERFACE)
target_include_directories(octave_oct SYSTEM INTERFACE
  "${OCTAVE_OCTINCLUDEDIR}" "${OCTAVE_INCLUDE_PARENT}")
target_link_libraries(octave_oct INTERFACE octinterp_standin octave_standin)
