# The chunk codec, tested in the library itself: its stream and kernel
# functions (YBitshuffle_p.h) are exported for these programs.
halvren_add_gtest(test_codec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/test_codec.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
halvren_test_portable_simd(test_codec corelib)

# Peer checks: Debian's bitshuffle module and python-lz4 read and write the
# same bytes as our codec, which runs in codec_peer_tool (never in Python).
# Labelled "peers", not "corelib": the sanitizer run leaves them out (the
# byte comparisons gain nothing there, and the plug-in check cannot load an
# instrumented library into Debian's Python).
add_executable(codec_peer_tool ${CMAKE_CURRENT_LIST_DIR}/codec/codec_peer_tool.cpp)
target_link_libraries(codec_peer_tool PRIVATE Halvren::Halvren)
add_test(NAME codec_peers
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/codec/test_codec_peers.py)
set_tests_properties(codec_peers PROPERTIES LABELS peers
  ENVIRONMENT "HALVREN_CODEC_TOOL=$<TARGET_FILE:codec_peer_tool>;OMP_NUM_THREADS=1"
  ENVIRONMENT_MODIFICATION "HDF5_PLUGIN_PATH=unset:")
halvren_test_target(codec_peers codec_peer_tool)

# Chunks with hostile headers (kept in codec/data, named after their fault),
# through the codec, YCompression and the HDF5 filter's callback: each ends in
# an error or the right bytes, and nothing allocated is larger than the chunk.
halvren_add_gtest(test_codec_hostile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/test_codec_hostile.cpp
  LIBS Halvren::Halvren
  LABEL corelib)
target_include_directories(test_codec_hostile PRIVATE ${HDF5_INCLUDE_DIRS})
target_link_libraries(test_codec_hostile PRIVATE ${HDF5_C_LIBRARIES})
target_compile_definitions(test_codec_hostile PRIVATE
  HALVREN_CODEC_DATA="${CMAKE_CURRENT_LIST_DIR}/codec/data")
# Over the tests' precompiled header, GCC 12 reports a false -Warray-bounds in
# std::string's operator+ (readData): this file is compiled without it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/codec/test_codec_hostile.cpp
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
