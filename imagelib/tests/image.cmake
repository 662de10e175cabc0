halvren_add_gtest(test_imagelib_image
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_metadata.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_ops_sweep.cpp
  LIBS YImage::YImage
  LABEL imagelib)
