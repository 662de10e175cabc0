# Colour tables, colour mapping, automatic contrast and the random generator.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
halvren_instantiate_per_left(_rgb_inst ${_dir}/Rgb_inst.cpp.in rgb)
halvren_instantiate_per_left(_contrast_inst ${_dir}/ComputeContrast_inst.cpp.in contrast)
set_source_files_properties(${_dir}/MaskMarks.cpp PROPERTIES
  COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")
list(APPEND YIMAGE_SOURCES
  ${_dir}/YColorTable.cpp
  ${_dir}/YMersenneTwister.cpp
  ${_dir}/MaskMarks.cpp
  ${_dir}/Rgb.cpp
  ${_dir}/ComputeContrast.cpp
  ${_dir}/YColorMap.cpp
  ${_dir}/YContrast.cpp
  ${_rgb_inst}
  ${_contrast_inst})
list(APPEND YIMAGE_PUBLIC_HEADERS
  ${_dir}/YColorTable.h
  ${_dir}/YMersenneTwister.h
  ${_dir}/YColorMap.h
  ${_dir}/YContrast.h)
list(APPEND YIMAGE_INCLUDE_DIRS ${_dir})
