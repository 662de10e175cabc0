# The chunk codec. The internal stream and kernel functions are hidden in the
# library, so the tests compile their own copy of those two units.
set(_codec_dir ${CMAKE_CURRENT_LIST_DIR}/../codec)
halvren_add_gtest(test_codec
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codec/test_codec.cpp
    ${_codec_dir}/YBitshuffle.cpp
    ${_codec_dir}/YBitshuffleKernels.cpp
  LIBS Halvren::Halvren PkgConfig::HALVREN_LZ4
  LABEL corelib)

# Peer checks: Debian's bitshuffle module and python-lz4 read and write the
# same bytes as our codec, which runs in codec_peer_tool (never in Python).
# Labelled "peers", not "corelib": the sanitizer run leaves them out (the
# byte comparisons gain nothing there, and the plug-in check cannot load an
# instrumented library into Debian's Python).
add_executable(codec_peer_tool
  ${CMAKE_CURRENT_LIST_DIR}/codec/codec_peer_tool.cpp
  ${_codec_dir}/YBitshuffle.cpp
  ${_codec_dir}/YBitshuffleKernels.cpp)
target_link_libraries(codec_peer_tool PRIVATE Halvren::Halvren PkgConfig::HALVREN_LZ4)
add_test(NAME codec_peers
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/codec/test_codec_peers.py)
set_tests_properties(codec_peers PROPERTIES LABELS peers
  ENVIRONMENT "HALVREN_CODEC_TOOL=$<TARGET_FILE:codec_peer_tool>;OMP_NUM_THREADS=1"
  ENVIRONMENT_MODIFICATION "HDF5_PLUGIN_PATH=unset:")

# Chunks with hostile headers (kept in codec/data, named after their fault),
# through the codec, YCompression and the HDF5 filter's callback: each ends in
# an error or the right bytes, and nothing allocated is larger than the chunk.
halvren_add_gtest(test_codec_hostile
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codec/test_codec_hostile.cpp
    ${_codec_dir}/YBitshuffle.cpp
    ${_codec_dir}/YBitshuffleKernels.cpp
  LIBS Halvren::Halvren PkgConfig::HALVREN_LZ4
  LABEL corelib)
target_include_directories(test_codec_hostile PRIVATE ${HDF5_INCLUDE_DIRS})
target_link_libraries(test_codec_hostile PRIVATE ${HDF5_C_LIBRARIES})
target_compile_definitions(test_codec_hostile PRIVATE
  HALVREN_CODEC_DATA="${CMAKE_CURRENT_LIST_DIR}/codec/data")
# Over the tests' precompiled header, GCC 12 reports a false -Warray-bounds in
# std::string's operator+ (readData): this file is compiled without it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/codec/test_codec_hostile.cpp
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
