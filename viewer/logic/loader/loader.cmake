# The per-view image loader and its load task.
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageLoader.cpp ${CMAKE_CURRENT_LIST_DIR}/ImageLoaderThread.cpp
     ${CMAKE_CURRENT_LIST_DIR}/ReadAhead.cpp)
