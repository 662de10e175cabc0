# Image file input and output: header text, MD5 and the byte-offset codec,
# the readers and writers, series, the pixel mask every image carries; peer checks with fabio, pycbf, PIL,
# tiffinfo and h5py run in io_peer_tool's files (never in the Python process).
set(_io ${CMAKE_CURRENT_LIST_DIR}/io)
if(NOT TARGET TIFF::TIFF)
  find_package(TIFF REQUIRED)
endif()
halvren_add_gtest(test_imagelib_io
  SOURCES
    ${_io}/test_io_header.cpp
    ${_io}/test_io_cbf.cpp
    ${_io}/test_io_formats.cpp
    ${_io}/test_io_series.cpp
    ${_io}/test_io_pixel_mask.cpp
  LIBS YImage::YImage TIFF::TIFF
  LABEL imagelib)
target_include_directories(test_imagelib_io PRIVATE ${_io} ${CMAKE_CURRENT_LIST_DIR})
# Small damaged and crafted files, named after their fault.
target_compile_definitions(test_imagelib_io PRIVATE HALVREN_IO_DATA_DIR="${_io}/data")

# Peer checks: our readers and writers run in io_peer_tool.
add_executable(io_peer_tool ${_io}/io_peer_tool.cpp)
target_link_libraries(io_peer_tool PRIVATE YImage::YImage)
add_test(NAME io_peers
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${_io}/test_io_peers.py)
set_tests_properties(io_peers PROPERTIES LABELS imagelib
  ENVIRONMENT "HALVREN_IO_TOOL=$<TARGET_FILE:io_peer_tool>"
  ENVIRONMENT_MODIFICATION "HDF5_PLUGIN_PATH=unset:")
halvren_test_programs(imagelib io_peer_tool)
halvren_test_target(io_peers io_peer_tool)

# The looks of series reads at the table of locks, counted by the program's
# own open() (so a program of its own); the lock holder of the HDF5 tests.
halvren_add_gtest(test_imagelib_io_locks
  SOURCES ${_io}/test_io_lock_table.cpp
  LIBS YImage::YImage Halvren::Halvren
  LABEL imagelib)
target_include_directories(test_imagelib_io_locks PRIVATE ${_io} ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/corelib/tests/hdf5)
