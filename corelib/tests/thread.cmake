# The thread setting and the pool.
halvren_add_gtest(test_core_thread THREADS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread/test_thread_pool.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
