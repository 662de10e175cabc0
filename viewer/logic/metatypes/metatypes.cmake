# The library types of queued signals, registered under their full names.
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/MetaTypes.cpp)
