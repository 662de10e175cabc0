# The reader tests start the helper first in their own main, and run a
# program that reads as the viewer does, to kill it from outside.
add_executable(ostrel_reader_peer ${CMAKE_CURRENT_SOURCE_DIR}/reader_peer.cpp)
target_include_directories(ostrel_reader_peer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ostrel_reader_peer PRIVATE ostrel_logic)
target_compile_definitions(test_viewer_reader_process PRIVATE
  OSTREL_READER_PEER="$<TARGET_FILE:ostrel_reader_peer>")
add_dependencies(test_viewer_reader_process ostrel_reader_peer)
