# The process-wide table of held keys, below every widget that asks it.
list(APPEND OSTREL_GUI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeldKeys.h ${CMAKE_CURRENT_LIST_DIR}/HeldKeys.cpp)
