# The element types in dispatch order, read from the one C++ list: the X(...)
# entries of Y_INTEGER_TYPES and Y_FLOAT_TYPES in YDataTypes.h (Y_ALL_TYPES is
# the two in that order). Editing the header reruns this, so the instantiation
# files follow it; a header this cannot read stops the configuration.
function(halvren_read_element_types OUT_VAR HEADER)
  file(READ "${HEADER}" text)
  set(fail "cannot read the element types from ${HEADER}")
  if(NOT text MATCHES "#define Y_ALL_TYPES\\(X\\) Y_INTEGER_TYPES\\(X\\) Y_FLOAT_TYPES\\(X\\)\n")
    message(FATAL_ERROR "${fail}: Y_ALL_TYPES(X) is no longer Y_INTEGER_TYPES(X) Y_FLOAT_TYPES(X)")
  endif()
  set(types)
  foreach(list Y_INTEGER_TYPES Y_FLOAT_TYPES)
    # The definition runs to the first line without a continuation backslash.
    if(NOT text MATCHES "#define ${list}\\(X\\)(([^\n]*\\\\\n)*[^\n]*)\n")
      message(FATAL_ERROR "${fail}: no definition of ${list}(X)")
    endif()
    string(REPLACE "\\\n" " " body "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "X\\([^()]*\\)" entries "${body}")
    string(REGEX REPLACE "X\\([^()]*\\)" "" rest "${body}")
    if(NOT entries OR NOT rest MATCHES "^[ \t]*$")
      message(FATAL_ERROR "${fail}: ${list}(X) is not a plain list of X(type) entries")
    endif()
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^X\\([ \t]*(.*[^ \t])[ \t]*\\)$" "\\1" type "${entry}")
      string(REGEX REPLACE "[ \t]+" " " type "${type}")
      if(NOT type MATCHES "^[a-z][a-z ]*$")
        message(FATAL_ERROR "${fail}: \"${type}\" in ${list}(X) is not a fundamental type name")
      endif()
      # Every entry is an element type, with its (type, bits) pair.
      string(REPLACE " " "[ \t]+" pattern "${type}")
      if(NOT text MATCHES "\nY_ELEMENT\\(${pattern}, ")
        message(FATAL_ERROR "${fail}: \"${type}\" in ${list}(X) has no Y_ELEMENT pair")
      endif()
      list(APPEND types "${type}")
    endforeach()
  endforeach()
  set(${OUT_VAR} ${types} PARENT_SCOPE)
endfunction()

set(_halvren_types_header "${CMAKE_CURRENT_LIST_DIR}/../corelib/image/YDataTypes.h")
halvren_read_element_types(HALVREN_ELEMENT_TYPES "${_halvren_types_header}")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_halvren_types_header}")

# Explicit instantiations of a two-type family, one file per left-hand
# element type: configure_file runs TEMPLATE once for each of the element
# types, with @Y_LEFT@ set to the type and @Y_LEFT_ID@ to a file-safe name.
# With HALVREN_UNITY_BUILD the family compiles as a few translation units, each
# including the files of six types (a template that defines a macro undefines
# it at its end): the family's header, most of a file's cost, is parsed once
# per batch. The caller's source properties (e.g. the vectoriser's options)
# apply to the files returned in OUT_VAR, the batches; these stay out of
# CMake's own batches, so that a family's instances are not all in one file.
set(HALVREN_INSTANTIATION_BATCH 6)
function(halvren_instantiate_per_left OUT_VAR TEMPLATE PREFIX)
  set(files)
  foreach(Y_LEFT IN LISTS HALVREN_ELEMENT_TYPES)
    string(REPLACE " " "_" Y_LEFT_ID "${Y_LEFT}")
    set(out "${CMAKE_CURRENT_BINARY_DIR}/inst/${PREFIX}_${Y_LEFT_ID}.cpp")
    configure_file("${TEMPLATE}" "${out}" @ONLY)
    list(APPEND files "${out}")
  endforeach()
  if(HALVREN_UNITY_BUILD)
    set(batches)
    list(LENGTH files count)
    set(first 0)
    while(first LESS count)
      list(SUBLIST files ${first} ${HALVREN_INSTANTIATION_BATCH} members)
      list(LENGTH batches index)
      set(content "// Generated: ${PREFIX} instantiations, batch ${index}.\n")
      foreach(member IN LISTS members)
        get_filename_component(name "${member}" NAME)
        string(APPEND content "#include \"${name}\"\n")
      endforeach()
      set(batch "${CMAKE_CURRENT_BINARY_DIR}/inst/${PREFIX}_batch${index}.cpp")
      file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}")
      list(APPEND batches "${batch}")
      math(EXPR first "${first} + ${HALVREN_INSTANTIATION_BATCH}")
    endwhile()
    set_source_files_properties(${batches} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set(files ${batches})
  endif()
  set(${OUT_VAR} ${files} PARENT_SCOPE)
endfunction()

# Compiles the sources of TARGET in batches (CMake's unity build): the headers
# its files share are parsed once per batch instead of once per file, which is
# most of a file's cost. The instantiation batches above (inst/<family>_batchN.cpp,
# each already six per-type files) are left out of these batches and compiled alone.
# Names at file scope (anonymous namespaces, static functions) must therefore
# differ between the files of one target. GCC's -Wsubobject-linkage, meant for
# a class in a header that holds a member of a file's own type, would take every
# included file of a batch for a header: it stays on for the header checks.
# HALVREN_UNITY_BUILD=OFF compiles every file alone, e.g. to check that each
# includes what it uses.
option(HALVREN_UNITY_BUILD "Compile the sources of a target in batches" ON)
function(halvren_unity_build)
  if(HALVREN_UNITY_BUILD)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endforeach()
  endif()
endfunction()

# Test programs are not optimised in Release: their own code is checks and
# small tables around calls into the libraries, which keep -O2; unoptimised
# they compile in about half the time and run about as fast.
set(HALVREN_TEST_OPTIMIZE $<$<CONFIG:Release>:-O0>)

# Adds a GoogleTest executable and registers its tests with CTest under LABEL
# (corelib, imagelib, ...; the sanitizer run selects by label). THREADS: the
# program starts threads (of its own or of the code it tests), so its tests
# also carry the label "threads" and run under ThreadSanitizer.
function(halvren_add_gtest NAME)
  cmake_parse_arguments(ARG "THREADS" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL corelib)
  endif()

  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_options(${NAME} PRIVATE ${HALVREN_TEST_OPTIMIZE})
  # A program of several test files compiles them in batches, as the libraries do.
  list(FILTER ARG_SOURCES INCLUDE REGEX "\\.cpp$")
  list(LENGTH ARG_SOURCES files)
  if(files GREATER 1)
    halvren_unity_build(${NAME})
  endif()
  # GoogleTest and the library headers are parsed once per library, into the
  # precompiled header of a holder executable (same flags as a test, so the
  # header is valid for all of them), not once per test file.
  if(YImage::YImage IN_LIST ARG_LIBS)
    halvren_test_pch(${NAME} imagelib "YImage::YImage;GTest::gtest"
      ${HALVREN_TEST_PCH_HEADERS} <yimage/YImage.h>)
  elseif(Halvren::Halvren IN_LIST ARG_LIBS)
    halvren_test_pch(${NAME} corelib "Halvren::Halvren;GTest::gtest" ${HALVREN_TEST_PCH_HEADERS})
  endif()
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABEL}")
  halvren_test_programs(${ARG_LABEL} ${NAME})
  if(ARG_THREADS)
    # A second label cannot pass through the discovery's properties (the list
    # is flattened): CTest reads this after the discovered tests, whose names
    # the discovery leaves in ${NAME}_TESTS.
    set(threads ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_threads.cmake)
    file(WRITE ${threads} "if(DEFINED ${NAME}_TESTS)\n"
         "  set_tests_properties(\${${NAME}_TESTS} PROPERTIES LABELS \"${ARG_LABEL};threads\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${threads})
    halvren_test_programs(threads ${NAME})
  endif()
endfunction()

# Registers the tests of the GoogleTest program NAME a second time, named
# "portable_simd.<test>", with HALVREN_SIMD=portable: the kernels chosen at run
# time then take their portable loops, so that both paths are tested on a
# processor with vector extensions.
function(halvren_test_portable_simd NAME LABEL)
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60 TEST_PREFIX "portable_simd."
    PROPERTIES LABELS "${LABEL}" ENVIRONMENT "HALVREN_SIMD=portable")
endfunction()

# Records the programs that the tests under LABEL run (a plain add_test names
# its program here; halvren_add_gtest does it for its executable). The target
# halvren_library_tests builds those of the labels corelib and imagelib.
function(halvren_test_programs LABEL)
  set_property(GLOBAL APPEND PROPERTY HALVREN_TEST_PROGRAMS_${LABEL} ${ARGN})
endfunction()

# A test that add_test registers (a script, a peer check) gets a target of its
# own name that builds the programs and the module it runs, so that
# "cmake --build build --target viewer_program.hostile_files" makes all that
# "ctest -R viewer_program.hostile_files" needs. A GoogleTest program's own
# target brings the helpers its tests start (add_dependencies beside it).
function(halvren_test_target TEST)
  add_custom_target(${TEST})
  add_dependencies(${TEST} ${ARGN})
endfunction()

# The headers nearly every test file of a library includes. A test file still
# includes what it uses: the precompiled header only saves the parsing.
set(HALVREN_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <limits> <memory> <mutex> <random> <sstream> <string> <thread> <vector>
  <halvren/YException.h> <halvren/YDataTypes.h> <halvren/YBasicImage.h>)

# Gives the test program NAME the precompiled header of FAMILY, made once by a
# holder executable with the same flags as a test (so that it is valid for all
# of them) from the headers after LIBS. LIBS: what the tests of FAMILY link;
# their compile definitions (e.g. Qt's QT_GUI_LIB) decide what a header
# declares, and a precompiled header made under other definitions than a
# file's would be passed over silently and the headers parsed again.
function(halvren_test_pch NAME FAMILY LIBS)
  set(holder halvren_test_pch_${FAMILY})
  if(NOT TARGET ${holder})
    set(src ${CMAKE_BINARY_DIR}/test_pch/${FAMILY}.cpp)
    file(CONFIGURE OUTPUT ${src}
      CONTENT "// Holder of the ${FAMILY} tests' precompiled header.\nint main() { return 0; }\n")
    add_executable(${holder} EXCLUDE_FROM_ALL ${src})
    target_compile_options(${holder} PRIVATE ${HALVREN_TEST_OPTIMIZE})
    target_link_libraries(${holder} PRIVATE ${LIBS})
    target_precompile_headers(${holder} PRIVATE ${ARGN})
  endif()
  target_precompile_headers(${NAME} REUSE_FROM ${holder})
  # AUTOMOC's collection file of a test holds nothing (a test file includes
  # its own .moc): loading the header for it would cost about 2 s per program.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${NAME}_autogen/mocs_compilation.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# The public headers of TARGET as they are installed, one folder per library:
# links in <build>/include/FOLDER, so that every target (the library itself
# included) writes #include <FOLDER/X.h>. The library's own source folders,
# with its private headers (_p.h, _impl.h), are not given to other targets.
# With HALVREN_HEADER_CHECKS, target FOLDER_header_check compiles each public
# header on its own, included as other targets include it.
function(halvren_stage_public_headers TARGET FOLDER)
  set(stage ${CMAKE_BINARY_DIR}/include/${FOLDER})
  file(MAKE_DIRECTORY ${stage})
  set(names)
  foreach(header IN LISTS ARGN)
    get_filename_component(name ${header} NAME)
    if(name MATCHES "_(p|impl)\\.h$")
      message(FATAL_ERROR "${header}: a private header cannot be public")
    endif()
    list(APPEND names ${name})
    get_filename_component(target ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(CREATE_LINK ${target} ${stage}/${name} SYMBOLIC)
  endforeach()
  # A header dropped from the list leaves no stale link behind.
  file(GLOB staged RELATIVE ${stage} ${stage}/*)
  foreach(name IN LISTS staged)
    if(NOT name IN_LIST names)
      file(REMOVE ${stage}/${name})
    endif()
  endforeach()
  target_include_directories(${TARGET} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

  if(HALVREN_HEADER_CHECKS AND names)
    set(checks)
    foreach(name IN LISTS names)
      get_filename_component(stem ${name} NAME_WE)
      set(check ${CMAKE_CURRENT_BINARY_DIR}/header_check/${stem}.cpp)
      file(CONFIGURE OUTPUT ${check} CONTENT "#include <${FOLDER}/${name}>\n")
      list(APPEND checks ${check})
    endforeach()
    add_library(${FOLDER}_header_check OBJECT ${checks})
    target_link_libraries(${FOLDER}_header_check PRIVATE ${TARGET})
  endif()
endfunction()

# Stops the configuration unless the Qt found (version FOUND) is the one that
# HEADER pins with "#define NAME QT_VERSION_CHECK(a, b, c)": code that relies
# on the internals of one Qt (WHAT) is never silently wrong on another.
# RECHECK says what to re-read in the other Qt's sources and which tests to
# run. A change of the header configures the tree again.
function(halvren_require_pinned_qt HEADER NAME FOUND WHAT RECHECK)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HEADER})
  file(STRINGS ${HEADER} _pinned REGEX "^#define ${NAME} ")
  if(NOT _pinned MATCHES "QT_VERSION_CHECK\\(([0-9]+), ([0-9]+), ([0-9]+)\\)")
    message(FATAL_ERROR "cannot read ${NAME} from ${HEADER}")
  endif()
  set(_pinned "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  if(NOT FOUND VERSION_EQUAL _pinned)
    message(FATAL_ERROR
      "${WHAT} (${HEADER}) relies on the internals of Qt ${_pinned}, this build finds Qt ${FOUND}. "
      "Re-check them against Qt ${FOUND}'s sources: ${RECHECK}; then set ${NAME} in ${HEADER}.")
  endif()
endfunction()
