# HDF5 files read in reader processes: the viewer's side of the helper forked
# at the program's start, the helper's side, the reader's side and the
# viewer's end of a reader, and the series of the loaders.
list(APPEND OSTREL_LOGIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ReaderProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReaderHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReaderHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReaderServe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReaderProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoaderSeries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SeriesRun.cpp)
