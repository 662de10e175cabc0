# HDF5 access: file, group, data set and attribute handles over the HDF5
# C++ and high-level libraries (1.10 through its 1.8 interface), and our own
# LZ4 (32004) and bitshuffle (32008) filters with the plug-in entry points.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
find_package(HDF5 REQUIRED COMPONENTS C CXX HL)
set(_h5_sources
  ${_dir}/YH5Tools.cpp
  ${_dir}/YH5File.cpp
  ${_dir}/YH5Reread.cpp
  ${_dir}/YH5Group.cpp
  ${_dir}/YH5Data.cpp
  ${_dir}/YH5Attribute.cpp
  ${_dir}/H5Zlz4.cpp
  ${_dir}/H5Zbitshuffle.cpp)
# HDF5's headers only reach these units.
string(REPLACE "-D" "" _h5_definitions "${HDF5_DEFINITIONS}")
set_source_files_properties(${_h5_sources} PROPERTIES
  INCLUDE_DIRECTORIES "${HDF5_INCLUDE_DIRS}"
  COMPILE_DEFINITIONS "H5_USE_18_API;${_h5_definitions}")
list(APPEND HALVREN_SOURCES ${_h5_sources})
list(APPEND HALVREN_PUBLIC_HEADERS
  ${_dir}/YH5Tools.h ${_dir}/YH5File.h ${_dir}/YH5Reread.h ${_dir}/YH5Group.h ${_dir}/YH5Data.h ${_dir}/YH5Attribute.h ${_dir}/H5Zlz4.h)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
# Linked into the library only: installed consumers need no HDF5 of their own.
list(APPEND HALVREN_LIBS
  $<BUILD_INTERFACE:${HDF5_CXX_LIBRARIES}> $<BUILD_INTERFACE:${HDF5_HL_LIBRARIES}> $<BUILD_INTERFACE:${HDF5_C_LIBRARIES}>)
