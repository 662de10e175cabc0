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

# The image, its metadata and modules, and the per-pixel operations. The
# pixel loops are instantiated in one generated file per pixel type.
halvren_instantiate_per_left(_yimage_cuts_inst ${_dir}/YImage_cuts_inst.cpp.in yimage_cuts)
halvren_instantiate_per_left(_yimage_data_inst ${_dir}/YImage_data_inst.cpp.in yimage_data)
halvren_instantiate_per_left(_yimage_operators_inst ${_dir}/YImage_operators_inst.cpp.in yimage_operators)
set_source_files_properties(${_yimage_cuts_inst} ${_yimage_data_inst} ${_yimage_operators_inst} PROPERTIES
  COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")
list(APPEND YIMAGE_SOURCES
  ${_dir}/YImage.cpp
  ${_dir}/YImage_constructors.cpp
  ${_dir}/YImage_cuts.cpp
  ${_dir}/YImage_data.cpp
  ${_dir}/YImage_operators.cpp
  ${_yimage_cuts_inst} ${_yimage_data_inst} ${_yimage_operators_inst})
list(APPEND YIMAGE_PUBLIC_HEADERS
  ${_dir}/YImage.h ${_dir}/YBasicImageOptionalData.h ${_dir}/YBasicImageModule.h)

# The message queue between two processes, with the shared-memory forms of
# the image, the drawing list and the pixel list.
list(APPEND YIMAGE_SOURCES
  ${_dir}/YArray.cpp
  ${_dir}/YMessageQueueException.cpp
  ${_dir}/YShmYImage.cpp
  ${_dir}/YTransferDigest.cpp
  ${_dir}/YSegmentGuard.cpp
  ${_dir}/YMessageQueue.cpp)
list(APPEND YIMAGE_PUBLIC_HEADERS
  ${_dir}/YPixel.h ${_dir}/YArray.h ${_dir}/YMessageQueueException.h ${_dir}/YShmYImage.h
  ${_dir}/YMessageQueue.h)
find_library(YIMAGE_RT_LIBRARY rt)
if(YIMAGE_RT_LIBRARY)
  list(APPEND YIMAGE_LIBS ${YIMAGE_RT_LIBRARY})
endif()
