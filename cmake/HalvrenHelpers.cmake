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
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABEL}")
  halvren_test_programs(${ARG_LABEL} ${NAME})
endfunction()

# Records the programs that the tests under LABEL run (a plain add_test names
# its program here; halvren_add_gtest does it for its executable). The target
# halvren_library_tests builds those of the labels corelib and imagelib.
function(halvren_test_programs LABEL)
  set_property(GLOBAL APPEND PROPERTY HALVREN_TEST_PROGRAMS_${LABEL} ${ARGN})
endfunction()
