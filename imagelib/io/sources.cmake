# Image file input and output: the CBF, TIFF and EDF readers behind readImage,
# the "#" header text, the CBF and TIFF writer and the file replacement
# they write through, MD5, the detector layout by
# image size, the pixel mask every image carries, image stacks, numbered
# file series, HDF5 master and data files and the series facade.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
if(NOT TARGET TIFF::TIFF)
  find_package(TIFF REQUIRED)
endif()
list(APPEND YIMAGE_SOURCES
  ${_dir}/YMd5.cpp
  ${_dir}/YFollowingDigest.cpp
  ${_dir}/YImageUtils.cpp
  ${_dir}/YHalvrenHeader.cpp
  ${_dir}/YCbfCodec.cpp
  ${_dir}/YDetector.cpp
  ${_dir}/YPixelMask.cpp
  ${_dir}/YAbstractImageReader.cpp
  ${_dir}/YCbfReader.cpp
  ${_dir}/YTifReader.cpp
  ${_dir}/YEdfReader.cpp
  ${_dir}/YReplacingFile.cpp
  ${_dir}/YImageFormats.cpp
  ${_dir}/YImageWriter.cpp
  ${_dir}/YReadImage.cpp
  ${_dir}/YImageStack.cpp
  ${_dir}/YFileSeriesIterator.cpp
  ${_dir}/YHdf5Iterator.cpp
  ${_dir}/YHdf5Table.cpp
  ${_dir}/YHdf5Writer.cpp
  ${_dir}/YImageSeries.cpp)
list(APPEND YIMAGE_PUBLIC_HEADERS
  ${_dir}/YMd5.h
  ${_dir}/YImageUtils.h
  ${_dir}/YDetector.h
  ${_dir}/YPixelMask.h
  ${_dir}/YAbstractImageReader.h
  ${_dir}/YCbfReader.h
  ${_dir}/YTifReader.h
  ${_dir}/YEdfReader.h
  ${_dir}/YImageWriter.h
  ${_dir}/YReadImage.h
  ${_dir}/YImageFormats.h
  ${_dir}/YAbstractImageIterator.h
  ${_dir}/YImageStack.h
  ${_dir}/YFileSeriesIterator.h
  ${_dir}/YHdf5Iterator.h
  ${_dir}/YHdf5Writer.h
  ${_dir}/YImageSeries.h)
# Pixel loops: let the vectoriser work on them at -O2 as well.
set_source_files_properties(${_dir}/YDetector.cpp ${_dir}/YCbfCodec.cpp PROPERTIES
  COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")
list(APPEND YIMAGE_INCLUDE_DIRS ${_dir})
list(APPEND YIMAGE_LIBS $<BUILD_INTERFACE:TIFF::TIFF>)
