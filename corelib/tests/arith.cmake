# Image arithmetic. The reference table of all pixel-type pairs is computed at
# build time by arith/arith_reference.py (Python integers and numpy); the
# shared-memory tests use the segment support of shm/.
set(_arith ${CMAKE_CURRENT_LIST_DIR}/arith)
set(_arith_table ${CMAKE_CURRENT_BINARY_DIR}/arith_table.txt)
add_custom_command(OUTPUT ${_arith_table}
  COMMAND /usr/bin/python3 ${_arith}/arith_reference.py ${_arith_table}
  DEPENDS ${_arith}/arith_reference.py
  COMMENT "Computing the arithmetic reference table with numpy")
add_custom_target(arith_reference_table DEPENDS ${_arith_table})
halvren_add_gtest(test_core_arith
  SOURCES
    ${_arith}/test_arith_table.cpp
    ${_arith}/test_arith_rules.cpp
    ${_arith}/test_arith_shm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shm/shm_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shm/shm_environment.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
target_include_directories(test_core_arith PRIVATE ${_arith} ${CMAKE_CURRENT_LIST_DIR}/shm)
target_compile_definitions(test_core_arith PRIVATE
  HALVREN_ARITH_TABLE="${_arith_table}"
  HALVREN_SHM_HELPER="$<TARGET_FILE:halvren_shm_helper>")
add_dependencies(test_core_arith arith_reference_table halvren_shm_helper)
halvren_test_portable_simd(test_core_arith corelib)
