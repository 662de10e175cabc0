# Core image model: pixel types, dispatch, buffer, image, conversion, paste.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
halvren_instantiate_per_left(_astype_inst ${_dir}/AsType_inst.cpp.in asType)
# Pixel loops: let the vectoriser work on them at -O2 as well.
set_source_files_properties(${_astype_inst} PROPERTIES
  COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")
list(APPEND HALVREN_SOURCES
  ${_dir}/YDataTypes.cpp
  ${_dir}/YBasicImageData.cpp
  ${_dir}/YBasicImage.cpp
  ${_dir}/YAsType.cpp
  ${_astype_inst})
list(APPEND HALVREN_PUBLIC_HEADERS
  ${_dir}/YDataTypes.h ${_dir}/YIndexView.h ${_dir}/YCompression.h
  ${_dir}/YBasicImageData.h ${_dir}/YBlockPool.h ${_dir}/YBasicImage.h
  ${_dir}/YConversionRules.h ${_dir}/YDispatch.h)
list(APPEND HALVREN_INCLUDE_DIRS ${_dir})
