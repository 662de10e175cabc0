# HDF5 handles. The tests reach the internal type functions and make odd
# files through the C interface, so they see HDF5's headers.
halvren_add_gtest(test_hdf5
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdf5/test_hdf5.cpp ${CMAKE_CURRENT_LIST_DIR}/hdf5/test_hdf5_reread.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
target_include_directories(test_hdf5 PRIVATE ${HDF5_INCLUDE_DIRS})
target_compile_definitions(test_hdf5 PRIVATE H5_USE_18_API)
target_link_libraries(test_hdf5 PRIVATE ${HDF5_CXX_LIBRARIES} ${HDF5_C_LIBRARIES})

# The handles on several threads at once (a few seconds). scripts/test.sh runs
# it once more in a ThreadSanitizer build (HALVREN_TSAN), built alone.
halvren_add_gtest(test_hdf5_threads THREADS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdf5/test_hdf5_threads.cpp
  LIBS Halvren::Halvren
  LABEL corelib)

# Peer checks with h5py and h5dump; our side runs in hdf5_peer_tool (label
# "peers": see codec.cmake).
add_executable(hdf5_peer_tool ${CMAKE_CURRENT_LIST_DIR}/hdf5/hdf5_peer_tool.cpp)
target_link_libraries(hdf5_peer_tool PRIVATE Halvren::Halvren)
add_test(NAME hdf5_peers
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/hdf5/test_hdf5_peers.py)
set_tests_properties(hdf5_peers PROPERTIES LABELS peers
  ENVIRONMENT "HALVREN_HDF5_TOOL=$<TARGET_FILE:hdf5_peer_tool>;HALVREN_LIBRARY=$<TARGET_FILE:Halvren>"
  ENVIRONMENT_MODIFICATION "HDF5_PLUGIN_PATH=unset:")
halvren_test_target(hdf5_peers hdf5_peer_tool Halvren)
