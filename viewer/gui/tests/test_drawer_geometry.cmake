# The regions of the logic tests' kit.
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../../logic/tests)
