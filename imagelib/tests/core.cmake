halvren_add_gtest(test_imagelib_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_rect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_drawing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_timer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_scale.cpp
  LIBS YImage::YImage
  LABEL imagelib)
