# Spline background fit: the B-spline routines, the fit against reference
# cases computed at build time by fit/spline_reference.py with scipy, and the
# checks of the entry.
set(_fit ${CMAKE_CURRENT_LIST_DIR}/fit)
set(_spline_table ${CMAKE_CURRENT_BINARY_DIR}/spline_reference_table.txt)
add_custom_command(OUTPUT ${_spline_table}
  COMMAND /usr/bin/python3 ${_fit}/spline_reference.py ${_spline_table}
  DEPENDS ${_fit}/spline_reference.py
  COMMENT "Computing the spline-fit reference cases with scipy")
add_custom_target(spline_reference_table DEPENDS ${_spline_table})
halvren_add_gtest(test_imagelib_fit
  SOURCES ${_fit}/test_spline_fit.cpp
  LIBS YImage::YImage
  LABEL imagelib)
target_compile_definitions(test_imagelib_fit PRIVATE SPLINE_REFERENCE_TABLE="${_spline_table}")
add_dependencies(test_imagelib_fit spline_reference_table)
