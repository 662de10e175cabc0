# The check of an HDF5 file in a child process before the viewer reads it.
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/Hdf5Probe.cpp)
