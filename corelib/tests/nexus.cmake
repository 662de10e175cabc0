# NeXus tree: nodes, values, the tree, its XML form (checked by python3 and
# xmllint), and trees in shared memory read by a second process.
set(_nexus ${CMAKE_CURRENT_LIST_DIR}/nexus)
add_executable(halvren_nexus_shm_helper ${_nexus}/nexus_shm_helper.cpp)
target_link_libraries(halvren_nexus_shm_helper PRIVATE Halvren::Halvren)
# Builds a tree from commands by the library's own calls and prints its XML
# form; the Python module's NeXus tests compare their trees with it.
add_executable(halvren_nexus_fill_helper ${_nexus}/nexus_fill_helper.cpp)
target_link_libraries(halvren_nexus_fill_helper PRIVATE Halvren::Halvren)
halvren_add_gtest(test_core_nexus
  SOURCES
    ${_nexus}/nexus_support.cpp
    ${_nexus}/test_nexus_node.cpp
    ${_nexus}/test_nexus_value.cpp
    ${_nexus}/test_nexus_tree.cpp
    ${_nexus}/test_nexus_xml.cpp
    ${_nexus}/test_nexus_shm.cpp
    ${_nexus}/test_nexus_liveness.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
target_compile_definitions(test_core_nexus PRIVATE
  HALVREN_NEXUS_SHM_HELPER="$<TARGET_FILE:halvren_nexus_shm_helper>"
  HALVREN_NEXUS_DATA_DIR="${_nexus}/data")
add_dependencies(test_core_nexus halvren_nexus_shm_helper)
