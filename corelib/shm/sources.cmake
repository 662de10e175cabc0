# Shared memory: segment images, the spin mutex and notification chain that
# work inside a segment, and the guarded create-or-open of named segments and
# message queues.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND HALVREN_SOURCES
  ${_dir}/YShmImageData.cpp
  ${_dir}/YShmImage.cpp
  ${_dir}/YRecursiveMutex.cpp
  ${_dir}/YNotificationChain.cpp
  ${_dir}/YTempDirectory.cpp
  ${_dir}/YFileLock.cpp
  ${_dir}/YProcessIdentity.cpp
  ${_dir}/YShmNameGuard.cpp
  ${_dir}/YShmInitializer.cpp
  ${_dir}/YShmMessageQueueInitializer.cpp
  ${_dir}/YShmSegmentCheck.cpp)
list(APPEND HALVREN_PUBLIC_HEADERS
  ${_dir}/YShmImageData.h ${_dir}/YShmImage.h ${_dir}/YRecursiveMutex.h ${_dir}/YNotificationChain.h
  ${_dir}/YTempDirectory.h ${_dir}/YShmNameGuard.h ${_dir}/YSafeResourceAccessor.h ${_dir}/YShmInitializer.h
  ${_dir}/YShmMessageQueueInitializer.h ${_dir}/YInterprocessSettings.h ${_dir}/YShmSegmentCheck.h
  ${_dir}/YProcessIdentity.h)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
