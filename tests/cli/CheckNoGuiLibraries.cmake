# ctest entry: the console updater must run without a display, so neither
# it nor what it loads may need a GUI toolkit. Debian's toolchain does not
# link --as-needed, so a library linked but unused shows here too.
#   cmake -DPROGRAM=<path> -P CheckNoGuiLibraries.cmake
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE needed RESULT_VARIABLE readelf_status)
if(NOT readelf_status EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed")
endif()
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE loaded RESULT_VARIABLE ldd_status)
if(NOT ldd_status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
if(NOT needed MATCHES "libwx_baseu")
  message(FATAL_ERROR "${PROGRAM} does not need wxBase: the check looks at the wrong file\n${needed}")
endif()
foreach(gui gtk gdk libX11 wayland libwx_gtk libwx_.*_core)
  if(needed MATCHES "${gui}" OR loaded MATCHES "${gui}")
    message(FATAL_ERROR "${PROGRAM} needs a GUI library (${gui}):\n${needed}\n${loaded}")
  endif()
endforeach()
message(STATUS "${PROGRAM} needs no GUI library")
