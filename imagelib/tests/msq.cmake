# The message queue: the tests start the peer below as the other process.
add_executable(yimage_msq_peer ${CMAKE_CURRENT_LIST_DIR}/msq_peer.cpp)
target_include_directories(yimage_msq_peer PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(yimage_msq_peer PRIVATE YImage::YImage)
halvren_add_gtest(test_imagelib_msq
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_msq.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_msq_kill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_msq_users.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_msq_damage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_msq_digest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/msq_support.cpp
  LIBS YImage::YImage
  LABEL imagelib)
target_include_directories(test_imagelib_msq PRIVATE ${PROJECT_SOURCE_DIR}/corelib/tests/shm)
target_compile_definitions(test_imagelib_msq PRIVATE YIMAGE_MSQ_PEER="$<TARGET_FILE:yimage_msq_peer>")
add_dependencies(test_imagelib_msq yimage_msq_peer)
