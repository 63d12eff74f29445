# add_module_set(NAME suffix DIR folder D2XX lib D3XX lib [FLAGS ...])
# Builds uartattach, fifoattach, the driver hub they reach their drivers
# through, the simulated drivers and their control function ftdisim into one
# folder, with the help texts beside them: the folder a script puts on its
# path. Target names carry the suffix; files do not.
set(ATTACH_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

# What differs between platforms lives in one file per concern: the loader,
# memory queries and the console in platform/, the shape of the D3XX pipe
# functions in driver_hub/ and simdriver/.
if(WIN32)
  set(ATTACH_PLATFORM windows)
  set(ATTACH_D3XX_SHAPE windows)
else()
  set(ATTACH_PLATFORM posix)
  set(ATTACH_D3XX_SHAPE linux)
endif()

if(WIN32)
  # Nothing but system DLLs and ours imported: the C++ runtime and the
  # threads library are linked in.
  set(ATTACH_LOADER_LIBS "")
  set(ATTACH_HUB_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
  set(ATTACH_MEX_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
  set(ATTACH_SIM_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
else()
  set(ATTACH_LOADER_LIBS dl)
  # -z nodelete: loaded by path and never unloaded (see driver_hub/hub.h).
  set(ATTACH_HUB_LINK_OPTIONS -Wl,--no-undefined -Wl,-z,nodelete)
  # The module may be loaded into any Octave without its libraries'
  # undefined symbols being ours to resolve; liboctinterp provides them.
  # -Bsymbolic: the module's references to its own functions stay its own,
  # even where another module loaded RTLD_GLOBAL exports the same names
  # (both export OpenDevice and CloseDevice); mkoctfile links MEX files so.
  set(ATTACH_MEX_LINK_OPTIONS -Wl,--no-undefined -Wl,-Bsymbolic)
  set(ATTACH_SIM_LINK_OPTIONS "")
endif()

function(add_module_set)
  cmake_parse_arguments(SET "" "NAME;DIR;D2XX;D3XX" "FLAGS" ${ARGN})
  set(s "${SET_NAME}")
  set(src "${ATTACH_SOURCE_DIR}")

  set(p "${ATTACH_PLATFORM}")
  add_library(platform${s} OBJECT "${src}/platform/library_${p}.cpp"
    "${src}/platform/memory_${p}.cpp" "${src}/platform/file_${p}.cpp")
  # Compiled into the modules only: on Windows it prints through mexPrintf.
  add_library(console${s} OBJECT "${src}/platform/console_${p}.cpp")
  add_library(driver_library${s} OBJECT "${src}/driver_hub/driver_library.cpp")
  add_library(hub_client${s} OBJECT "${src}/driver_hub/hub_client.cpp")
  add_library(sim_core${s} OBJECT "${src}/simdriver/sim_core.cpp")
  set(objects platform${s} console${s} driver_library${s} hub_client${s} sim_core${s})

  # Loaded by path from this folder and never unloaded (see driver_hub/hub.h).
  add_library(ftdi_hub${s} SHARED "${src}/driver_hub/hub.cpp"
    "${src}/driver_hub/d3xx_shape_${ATTACH_D3XX_SHAPE}.cpp"
    $<TARGET_OBJECTS:driver_library${s}> $<TARGET_OBJECTS:platform${s}>)
  set_target_properties(ftdi_hub${s} PROPERTIES OUTPUT_NAME ftdi_hub)
  target_link_libraries(ftdi_hub${s} PRIVATE ${ATTACH_LOADER_LIBS})
  target_link_options(ftdi_hub${s} PRIVATE ${ATTACH_HUB_LINK_OPTIONS})
  target_compile_definitions(hub_client${s} PRIVATE
    HUB_FILE="$<TARGET_FILE_NAME:ftdi_hub${s}>")

  add_library(d2xx_sim${s} SHARED "${src}/simdriver/sim_d2xx.cpp"
    "${src}/simdriver/sim_line.cpp" "${src}/simdriver/sim_mpsse.cpp"
    "${src}/simdriver/sim_mpsse_control.cpp" "${src}/simdriver/sim_bus_devices.cpp"
    "${src}/simdriver/sim_vcd.cpp" $<TARGET_OBJECTS:sim_core${s}>)
  add_library(d3xx_sim${s} SHARED "${src}/simdriver/sim_d3xx.cpp"
    "${src}/simdriver/sim_d3xx_pipes_${ATTACH_D3XX_SHAPE}.cpp"
    "${src}/simdriver/sim_fifo.cpp" $<TARGET_OBJECTS:sim_core${s}>)
  set_target_properties(d2xx_sim${s} PROPERTIES OUTPUT_NAME d2xx_sim)
  set_target_properties(d3xx_sim${s} PROPERTIES OUTPUT_NAME d3xx_sim)

  add_library(uartattach${s} MODULE
    "${src}/uartattach/uartattach.cpp" "${src}/uartattach/uart_layer.cpp"
    "${src}/uartattach/d2xx_binding.cpp" $<TARGET_OBJECTS:hub_client${s}>
    $<TARGET_OBJECTS:platform${s}> $<TARGET_OBJECTS:console${s}>)
  target_compile_definitions(uartattach${s} PRIVATE D2XX_LIBRARY="${SET_D2XX}")

  add_library(fifoattach${s} MODULE
    "${src}/fifoattach/fifoattach.cpp" "${src}/fifoattach/fifo_layer.cpp"
    "${src}/fifoattach/d3xx_binding.cpp" $<TARGET_OBJECTS:hub_client${s}>
    $<TARGET_OBJECTS:platform${s}> $<TARGET_OBJECTS:console${s}>)
  target_compile_definitions(fifoattach${s} PRIVATE D3XX_LIBRARY="${SET_D3XX}")

  # The gateway of the uartport and fifoport objects, beside their classes.
  add_library(ftdiport_io${s} MODULE
    "${src}/port/gateway.cpp" "${src}/port/port.cpp" "${src}/port/device.cpp"
    "${src}/port/datatypes.cpp" "${src}/uartport/uart_device.cpp"
    "${src}/fifoport/fifo_device.cpp" "${src}/fifoport/acquisition.cpp"
    "${src}/fifoport/stream.cpp" "${src}/fifoport/out_file_${ATTACH_PLATFORM}.cpp"
    "${src}/port/mpsse.cpp" "${src}/port/mpsse_port.cpp"
    "${src}/spiport/spi_device.cpp" "${src}/i2cport/i2c_device.cpp"
    $<TARGET_OBJECTS:hub_client${s}> $<TARGET_OBJECTS:platform${s}>)
  target_compile_definitions(ftdiport_io${s} PRIVATE
    D2XX_LIBRARY="${SET_D2XX}" D3XX_LIBRARY="${SET_D3XX}")
  # Ctrl-C is answered between driver calls through octave_quit(): its header
  # <octave/quit.h> (as mkoctfile's include flags reach it) and liboctave.
  target_link_libraries(ftdiport_io${s} PRIVATE octave_oct Threads::Threads)

  add_library(ftdisim${s} MODULE "${src}/simdriver/ftdisim.cpp"
    "${src}/simdriver/ftdisim_line.cpp" "${src}/simdriver/ftdisim_mpsse.cpp"
    "${src}/simdriver/ftdisim_fifo.cpp"
    $<TARGET_OBJECTS:driver_library${s}> $<TARGET_OBJECTS:platform${s}>)
  target_compile_definitions(ftdisim${s} PRIVATE
    SIM_D2XX_FILE="$<TARGET_FILE_NAME:d2xx_sim${s}>"
    SIM_D3XX_FILE="$<TARGET_FILE_NAME:d3xx_sim${s}>")

  set(mex_targets uartattach${s} fifoattach${s} ftdiport_io${s} ftdisim${s})
  foreach(t ${mex_targets})
    get_target_property(name ${t} NAME)
    string(REPLACE "${s}" "" name "${name}")
    set_target_properties(${t} PROPERTIES PREFIX "" SUFFIX ".mex" OUTPUT_NAME ${name})
    target_link_libraries(${t} PRIVATE octave_mex ${ATTACH_LOADER_LIBS})
    target_link_options(${t} PRIVATE ${ATTACH_MEX_LINK_OPTIONS})
    add_custom_command(TARGET ${t} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
        "${src}/help/${name}.m" "${SET_DIR}/${name}.m")
  endforeach()
  # The objects' classes and functions (copied again whenever they change);
  # the base class in a folder of its own, with its MEX methods.
  foreach(f uartport/uartport.m uartport/uartportlist.m
          fifoport/fifoport.m fifoport/fifoportlist.m
          spiport/spiport.m i2cport/i2cport.m)
    get_filename_component(name "${f}" NAME)
    configure_file("${src}/${f}" "${SET_DIR}/${name}" COPYONLY)
  endforeach()
  foreach(name ftdiport write read)
    configure_file("${src}/port/@ftdiport/${name}.m" "${SET_DIR}/@ftdiport/${name}.m" COPYONLY)
  endforeach()
  set(method_targets "")
  foreach(method write read)
    add_library(ftdiport_${method}${s} MODULE "${src}/port/@ftdiport/method.cpp")
    target_compile_definitions(ftdiport_${method}${s} PRIVATE METHOD="${method}")
    target_sources(ftdiport_${method}${s} PRIVATE $<TARGET_OBJECTS:platform${s}>)
    target_link_libraries(ftdiport_${method}${s} PRIVATE octave_mex ${ATTACH_LOADER_LIBS})
    target_link_options(ftdiport_${method}${s} PRIVATE ${ATTACH_MEX_LINK_OPTIONS})
    set_target_properties(ftdiport_${method}${s} PROPERTIES
      PREFIX "" SUFFIX ".mex" OUTPUT_NAME ${method})
    list(APPEND method_targets ftdiport_${method}${s})
  endforeach()
  # Whatever builds the gateway builds the methods that call it.
  add_dependencies(ftdiport_io${s} ${method_targets})
  foreach(t ${objects})
    target_include_directories(${t} SYSTEM PRIVATE "${OCTAVE_OCTINCLUDEDIR}")
  endforeach()

  foreach(t d2xx_sim${s} d3xx_sim${s})
    target_link_options(${t} PRIVATE ${ATTACH_SIM_LINK_OPTIONS})
    if(WIN32)
      set_target_properties(${t} PROPERTIES PREFIX "lib")
    endif()
  endforeach()
  if(WIN32)
    set_target_properties(ftdi_hub${s} PROPERTIES PREFIX "lib")
  endif()

  foreach(t ${objects} ftdi_hub${s} d2xx_sim${s} d3xx_sim${s} ${mex_targets})
    target_compile_options(${t} PRIVATE ${ATTACH_WARNINGS} ${SET_FLAGS})
    target_link_options(${t} PRIVATE ${SET_FLAGS})
    set_target_properties(${t} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      LIBRARY_OUTPUT_DIRECTORY "${SET_DIR}"
      RUNTIME_OUTPUT_DIRECTORY "${SET_DIR}")
  endforeach()
  foreach(t ${method_targets})
    target_compile_options(${t} PRIVATE ${ATTACH_WARNINGS} ${SET_FLAGS})
    target_link_options(${t} PRIVATE ${SET_FLAGS})
    set_target_properties(${t} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      LIBRARY_OUTPUT_DIRECTORY "${SET_DIR}/@ftdiport")
  endforeach()
  # The modules find the hub and the simulated drivers beside themselves at
  # run time.
  add_dependencies(uartattach${s} ftdi_hub${s} d2xx_sim${s})
  add_dependencies(fifoattach${s} ftdi_hub${s} d3xx_sim${s})
  add_dependencies(ftdiport_io${s} ftdi_hub${s} uartattach${s} fifoattach${s})
  add_dependencies(ftdisim${s} d2xx_sim${s} d3xx_sim${s})
endfunction()
