# The preloader tests run a host of the server and a byte-protocol client as
# processes of their own.
foreach(program preloader_host preloader_peer)
  add_executable(ostrel_${program} ${CMAKE_CURRENT_SOURCE_DIR}/${program}.cpp)
  target_link_libraries(ostrel_${program} PRIVATE ostrel_logic)
endforeach()
target_compile_definitions(test_viewer_preloader PRIVATE
  OSTREL_PRELOADER_HOST="$<TARGET_FILE:ostrel_preloader_host>"
  OSTREL_PRELOADER_PEER="$<TARGET_FILE:ostrel_preloader_peer>")
add_dependencies(test_viewer_preloader ostrel_preloader_host ostrel_preloader_peer)
