# The message queue closed by one thread while others wait in it, objects of
# another kind than the one asked for, and data segments cut short while
# images go both ways (threads of its own and in the peer), beside SIGBUS
# handlers of others.
halvren_add_gtest(test_imagelib_msq_close THREADS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_msq_close.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_msq_cut.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_segment_guard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/msq_support.cpp
  LIBS YImage::YImage
  LABEL imagelib)
target_compile_definitions(test_imagelib_msq_close PRIVATE YIMAGE_MSQ_PEER="$<TARGET_FILE:yimage_msq_peer>")
add_dependencies(test_imagelib_msq_close yimage_msq_peer)
