# Which vector instruction sets the kernels chosen at run time may use.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND HALVREN_SOURCES ${_dir}/YSimd.cpp)
list(APPEND HALVREN_PUBLIC_HEADERS ${_dir}/YSimd.h)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
