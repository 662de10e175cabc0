halvren_add_gtest(test_core_image
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_exceptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_datatypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_imagedata.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_astype.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_fill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_regular_file.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
