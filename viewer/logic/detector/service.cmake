# The detector service: state record, request tickets, the service with its
# three request workers, the per-view client and the access permission.
list(APPEND OSTREL_LOGIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BrenkState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrenkService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrenkAsync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrenkClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlobalSettings.cpp)
