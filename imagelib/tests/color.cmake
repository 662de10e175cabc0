halvren_add_gtest(test_color
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_color_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_color_kernel.cpp
  LIBS YImage::YImage
  LABEL imagelib)
