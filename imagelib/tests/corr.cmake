# Detector corrections. corr/corr_reference.py writes the simulation and
# quantum-efficiency files and the numpy reference results at build time.
set(_corr ${CMAKE_CURRENT_LIST_DIR}/corr)
set(_corr_ref ${CMAKE_CURRENT_BINARY_DIR}/corr_reference)
set(_corr_table ${CMAKE_CURRENT_SOURCE_DIR}/../corr/YAttenuationTable.cpp)
add_custom_command(OUTPUT ${_corr_ref}/ratecorr.txt
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_corr_ref}
  COMMAND /usr/bin/python3 ${_corr}/corr_reference.py ${_corr_table} ${_corr_ref}
  DEPENDS ${_corr}/corr_reference.py ${_corr_table}
  COMMENT "Writing correction test files and numpy reference results")
add_custom_target(corr_reference DEPENDS ${_corr_ref}/ratecorr.txt)
halvren_add_gtest(test_imagelib_corr
  SOURCES ${_corr}/test_corrections.cpp
  LIBS YImage::YImage
  LABEL imagelib)
target_compile_definitions(test_imagelib_corr PRIVATE CORR_REFERENCE_DIR="${_corr_ref}")
add_dependencies(test_imagelib_corr corr_reference)
