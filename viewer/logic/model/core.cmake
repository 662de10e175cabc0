# The registry of views and synchronisation groups, the object generator, the
# automatic loader of movie and watch-series modes, and small utilities.
list(APPEND OSTREL_LOGIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/OstrelCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ObjectGenerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AutoLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DebugMutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestSharedPointer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MersenneTwister.h)
