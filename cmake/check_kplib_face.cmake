# Fails when a source of the system includes a core/ header that is not on
# libkplib's public face. Test code may reach into the core and is not read.
# Run: cmake -DSOURCE_DIR=<tree> "-DPUBLIC_HEADERS=<names>" -P check_kplib_face.cmake

cmake_minimum_required(VERSION 3.20)

set(offenders)
foreach(folder accounts engine extensions bindings support)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  list(FILTER sources EXCLUDE REGEX "(_test\\.cpp|_test_support\\.h)$")
  list(FILTER sources EXCLUDE REGEX "/support/testing/")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"core/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"core/([^\"]+)\".*$" "\\1" header "${line}")
      if(NOT header IN_LIST PUBLIC_HEADERS)
        file(RELATIVE_PATH where "${SOURCE_DIR}" "${source}")
        list(APPEND offenders "${where}: core/${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "core headers that are not on libkplib's public face:\n  ${text}")
endif()
