# Image arithmetic: + - * / of images with images and scalars.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
# One translation unit per left (or image) element type for each loop family.
halvren_instantiate_per_left(_binary_inst ${_dir}/BinaryOperate_inst.cpp.in binaryOperate)
halvren_instantiate_per_left(_unary_inst ${_dir}/UnaryOperate_inst.cpp.in unaryOperate)
# Pixel loops: let the vectoriser work on them at -O2 as well.
set_source_files_properties(${_binary_inst} ${_unary_inst} PROPERTIES
  COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")
# The heap and shared-memory forms define the image's arithmetic members and
# instantiate them. In one batch with the image class's own explicit
# instantiation (image/YBasicImage.cpp, shm/YShmImage.cpp), which instantiates
# every member defined before it, each member would be instantiated twice:
# ill-formed, rejected by clang though not by g++. They compile alone.
set_source_files_properties(${_dir}/YHeapImageArithmetic.cpp ${_dir}/YShmImageArithmetic.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND HALVREN_SOURCES
  ${_dir}/YArithmetic.cpp
  ${_dir}/YHeapImageArithmetic.cpp
  ${_dir}/YShmImageArithmetic.cpp
  ${_binary_inst}
  ${_unary_inst})
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
