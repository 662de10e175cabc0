# The library's number texts under a process locale with a decimal comma:
# corrections, readers and writers, NeXus XML and the detector clients give
# what they give in the C locale.
halvren_add_gtest(test_imagelib_locale
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_locale.cpp
  LIBS YImage::YImage yimage_detector_sim JsonCpp::JsonCpp
  LABEL imagelib)
target_include_directories(test_imagelib_locale PRIVATE ${CMAKE_CURRENT_LIST_DIR})
