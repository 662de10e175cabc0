# libYImage core: the image, its metadata and modules, rectangles, overlays,
# the message queue, the timer, version and axis scales, per-pixel operations.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND YIMAGE_SOURCES
  ${_dir}/YRect.cpp
  ${_dir}/YDrawingList.cpp
  ${_dir}/YTimer.cpp
  ${_dir}/YVersion.cpp
  ${_dir}/YScale.cpp)
set_source_files_properties(${_dir}/YVersion.cpp PROPERTIES COMPILE_DEFINITIONS
  "YIMAGE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};YIMAGE_VERSION_MINOR=${PROJECT_VERSION_MINOR};YIMAGE_VERSION_PATCH=${PROJECT_VERSION_PATCH}")
list(APPEND YIMAGE_PUBLIC_HEADERS
  ${_dir}/YImageExport.h
  ${_dir}/YRect.h
  ${_dir}/YDrawingPrimitive.h ${_dir}/YDrawingPixel.h ${_dir}/YDrawingLine.h
  ${_dir}/YDrawingString.h ${_dir}/YDrawingEllipse.h ${_dir}/YDrawingList.h
  ${_dir}/YTimer.h
  ${_dir}/YVersion.h ${_dir}/YScale.h)
find_package(Threads REQUIRED)
list(APPEND YIMAGE_LIBS Threads::Threads)
