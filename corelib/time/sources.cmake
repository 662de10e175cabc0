# The stopwatch (a header; its text comes from text/YNumberText).
set(_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND HALVREN_PUBLIC_HEADERS ${_dir}/YTime.h)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
