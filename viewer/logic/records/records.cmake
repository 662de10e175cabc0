# The value records of a view and their synchronisation groups (Synchronizer.h,
# header only).
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewData.cpp ${CMAKE_CURRENT_LIST_DIR}/Synchronizer.h)
