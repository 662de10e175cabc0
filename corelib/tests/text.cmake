halvren_add_gtest(test_core_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text/test_number_text.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
