# The drawer's timing program (bench/gl_drawers_timing.cpp, run by
# bench/viewer_drawers_vs_numpy.py) needs the GUI library, which the bench
# folder's timing programs do not link; it is built here beside the tests.
add_executable(gl_drawers_timing ${PROJECT_SOURCE_DIR}/bench/gl_drawers_timing.cpp)
target_include_directories(gl_drawers_timing PRIVATE ${PROJECT_SOURCE_DIR}/bench)
target_link_libraries(gl_drawers_timing PRIVATE ostrel_gui Qt6::Test)
set_target_properties(gl_drawers_timing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
