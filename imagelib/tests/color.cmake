halvren_add_gtest(test_color
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_color_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_color_kernel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_color_map.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_contrast.cpp
  LIBS YImage::YImage
  LABEL imagelib)
halvren_test_portable_simd(test_color imagelib)

# The colour map and the contrast estimate against an independent numpy model.
add_executable(color_probe ${CMAKE_CURRENT_LIST_DIR}/color_probe.cpp)
target_link_libraries(color_probe PRIVATE YImage::YImage)
add_test(NAME color_numpy_model
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/color_numpy_model.py $<TARGET_FILE:color_probe>)
set_tests_properties(color_numpy_model PROPERTIES LABELS imagelib)
halvren_test_programs(imagelib color_probe)
halvren_test_target(color_numpy_model color_probe)
