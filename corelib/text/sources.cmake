# Numbers as text, read and written the same whatever the process locale.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND HALVREN_SOURCES ${_dir}/YNumberText.cpp)
list(APPEND HALVREN_PUBLIC_HEADERS ${_dir}/YNumberText.h)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
