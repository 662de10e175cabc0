halvren_add_gtest(test_core_time
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/time/test_time.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
