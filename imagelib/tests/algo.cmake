# Pixel algorithms: region statistics and median, window filters, interval
# counts, fill, slices and extraction. The reference table is computed at
# build time by algo/algo_reference.py with numpy and scipy.
set(_algo ${CMAKE_CURRENT_LIST_DIR}/algo)
set(_algo_table ${CMAKE_CURRENT_BINARY_DIR}/algo_reference_table.txt)
add_custom_command(OUTPUT ${_algo_table}
  COMMAND /usr/bin/python3 ${_algo}/algo_reference.py ${_algo_table}
  DEPENDS ${_algo}/algo_reference.py
  COMMENT "Computing the pixel-algorithm reference table with numpy and scipy")
add_custom_target(algo_reference_table DEPENDS ${_algo_table})
halvren_add_gtest(test_imagelib_algo
  SOURCES
    ${_algo}/test_algo_table.cpp
    ${_algo}/test_algo_fast_paths.cpp
    ${_algo}/test_algo_median_filter.cpp
    ${_algo}/test_algo_cases.cpp
    ${_algo}/test_algo_image.cpp
  LIBS YImage::YImage
  LABEL imagelib)
target_include_directories(test_imagelib_algo PRIVATE ${_algo} ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_imagelib_algo PRIVATE ALGO_REFERENCE_TABLE="${_algo_table}")
add_dependencies(test_imagelib_algo algo_reference_table)
halvren_test_portable_simd(test_imagelib_algo imagelib)
