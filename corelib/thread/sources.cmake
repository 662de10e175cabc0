# The process-wide thread setting and the one pool of worker threads the
# libraries share.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND HALVREN_SOURCES ${_dir}/YThreads.cpp)
list(APPEND HALVREN_PUBLIC_HEADERS ${_dir}/YThreads.h ${_dir}/YThreadPool.h)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
find_package(Threads REQUIRED)
list(APPEND HALVREN_LIBS Threads::Threads)
