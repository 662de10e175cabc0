# Shared memory: segment images, the spin mutex and notification chain that
# work inside a segment, and the guarded create-or-open of named segments and
# message queues.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND HALVREN_SOURCES
  ${_dir}/YShmImageData.cpp
  ${_dir}/YShmImage.cpp)
list(APPEND HALVREN_PUBLIC_HEADERS
  ${_dir}/YShmImageData.h ${_dir}/YShmImage.h)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
