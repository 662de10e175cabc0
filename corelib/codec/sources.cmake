# Compressed chunk format: LZ4 (liblz4) and our own bitshuffle, and
# YBasicImage::setFilter over it.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
find_package(PkgConfig REQUIRED)
pkg_check_modules(HALVREN_LZ4 REQUIRED IMPORTED_TARGET liblz4)
# Compiled once, in the object library halvren_codec that the library takes
# in (corelib/CMakeLists.txt); the tests link the library itself.
list(APPEND HALVREN_CODEC_SOURCES
  ${_dir}/YBitshuffleKernels.cpp
  ${_dir}/YBitshuffle.cpp
  ${_dir}/YCompression.cpp
  ${_dir}/YBasicImage_filter.cpp)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
# Linked into the library only: installed consumers need no LZ4 of their own.
list(APPEND HALVREN_LIBS $<BUILD_INTERFACE:PkgConfig::HALVREN_LZ4>)
