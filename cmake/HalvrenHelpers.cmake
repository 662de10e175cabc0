# Explicit instantiations of a two-type family, one translation unit per
# left-hand element type: configure_file runs TEMPLATE once for each of the
# twelve names, with @Y_LEFT@ set to the type and @Y_LEFT_ID@ to a file-safe name.
set(HALVREN_ELEMENT_TYPES
  "bool" "char" "signed char" "short" "int" "long long"
  "unsigned char" "unsigned short" "unsigned int" "unsigned long long"
  "float" "double")

function(halvren_instantiate_per_left OUT_VAR TEMPLATE PREFIX)
  set(files)
  foreach(Y_LEFT IN LISTS HALVREN_ELEMENT_TYPES)
    string(REPLACE " " "_" Y_LEFT_ID "${Y_LEFT}")
    set(out "${CMAKE_CURRENT_BINARY_DIR}/inst/${PREFIX}_${Y_LEFT_ID}.cpp")
    configure_file("${TEMPLATE}" "${out}" @ONLY)
    list(APPEND files "${out}")
  endforeach()
  set(${OUT_VAR} ${files} PARENT_SCOPE)
endfunction()

# Adds a GoogleTest executable and registers its tests with CTest under LABEL
# (corelib, imagelib, ...; the sanitizer run selects by label).
function(halvren_add_gtest NAME)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL corelib)
  endif()
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  # GoogleTest and the library headers are parsed once per library, into the
  # precompiled header of a holder executable (same flags as a test, so the
  # header is valid for all of them), not once per test file.
  if(YImage::YImage IN_LIST ARG_LIBS)
    _halvren_test_pch(${NAME} imagelib YImage::YImage [["YImage.h"]])
  elseif(Halvren::Halvren IN_LIST ARG_LIBS)
    _halvren_test_pch(${NAME} corelib Halvren::Halvren)
  endif()
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABEL}")
endfunction()

# The headers nearly every test file of a library includes. A test file still
# includes what it uses: the precompiled header only saves the parsing.
set(HALVREN_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <limits> <memory> <mutex> <random> <sstream> <string> <thread> <vector>
  [["YException.h"]] [["YDataTypes.h"]] [["YBasicImage.h"]])

function(_halvren_test_pch NAME FAMILY LIB)
  set(holder halvren_test_pch_${FAMILY})
  if(NOT TARGET ${holder})
    set(src ${CMAKE_BINARY_DIR}/test_pch/${FAMILY}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "// Holder of the ${FAMILY} tests' precompiled header.\n")
    add_executable(${holder} EXCLUDE_FROM_ALL ${src})
    target_link_libraries(${holder} PRIVATE ${LIB} GTest::gtest GTest::gtest_main)
    target_precompile_headers(${holder} PRIVATE ${HALVREN_TEST_PCH_HEADERS} ${ARGN})
  endif()
  target_precompile_headers(${NAME} REUSE_FROM ${holder})
endfunction()
