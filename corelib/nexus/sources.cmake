# NeXus tree: nodes, groups, data sets, attributes and values, the tree with
# its copy-on-write root, and its XML form (tinyxml2).
set(_dir ${CMAKE_CURRENT_LIST_DIR})
# tinyxml2 by its full path: no public header includes it, and the exported
# package needs no imported target for it.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TINYXML2 QUIET tinyxml2)
endif()
find_library(HALVREN_TINYXML2_LIBRARY NAMES tinyxml2 HINTS ${TINYXML2_LIBRARY_DIRS} REQUIRED)
list(APPEND HALVREN_SOURCES
  ${_dir}/YNeXusPath.cpp
  ${_dir}/YNeXusXml.cpp
  ${_dir}/YNeXusNode.cpp
  ${_dir}/YNeXusLiveness.cpp
  ${_dir}/YNeXusTree.cpp
  ${_dir}/YShmNeXusNode.cpp
  ${_dir}/YShmNeXusTree.cpp
  ${_dir}/YNeXusCrossForm.cpp)
list(APPEND HALVREN_PUBLIC_HEADERS
  ${_dir}/YNeXusNode.h ${_dir}/YNeXusGroup.h ${_dir}/YAbstractNeXusData.h
  ${_dir}/YNeXusData.h ${_dir}/YNeXusAttribute.h ${_dir}/YNeXusTree.h ${_dir}/YShmNeXus.h)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
list(APPEND HALVREN_LIBS ${HALVREN_TINYXML2_LIBRARY})
