# The preloader: its server, cache and filling thread, and the viewer's
# client end of its channel.
list(APPEND OSTREL_LOGIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PreloaderCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Preloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreloaderService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreloaderClient.cpp)
