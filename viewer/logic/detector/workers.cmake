# The worker base, the series monitor and local series writer of the detector
# service, the live monitor of a view, and the series file name.
list(APPEND OSTREL_LOGIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AbstractWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrenkMonitorWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrenkFileWriterWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrenkMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SeriesFileName.cpp)
