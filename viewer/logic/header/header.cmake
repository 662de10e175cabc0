# The CBF header rewrite: one file's header lines, and the job that rewrites
# every file of a numbered series in a thread of its own.
list(APPEND OSTREL_LOGIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CbfHeaderWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WriteHeaderToFilesThread.cpp)
