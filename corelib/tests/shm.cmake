# Shared memory: the tests start a second process, the helper below, and
# drive it over a pipe.
set(_shm ${CMAKE_CURRENT_LIST_DIR}/shm)
add_executable(halvren_shm_helper ${_shm}/shm_helper.cpp ${_shm}/shm_support.cpp)
target_link_libraries(halvren_shm_helper PRIVATE Halvren::Halvren)
target_compile_definitions(halvren_shm_helper PRIVATE HALVREN_SHM_HELPER="$<TARGET_FILE:halvren_shm_helper>")
halvren_add_gtest(test_core_shm
  SOURCES
    ${_shm}/shm_support.cpp
    ${_shm}/shm_environment.cpp
    ${_shm}/test_shm_image.cpp
    ${_shm}/test_shm_sync.cpp
    ${_shm}/test_shm_guard.cpp
    ${_shm}/test_shm_users.cpp
    ${_shm}/test_shm_check.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
target_compile_definitions(test_core_shm PRIVATE HALVREN_SHM_HELPER="$<TARGET_FILE:halvren_shm_helper>")
add_dependencies(test_core_shm halvren_shm_helper)
