# Spline background fit: B-spline least squares, the kernel over the detector
# module rectangles (one instantiation file per image element type) and the
# entry of YImage.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
halvren_instantiate_per_left(_spline_inst ${_dir}/YSplineFit_inst.cpp.in splineFit)
set_source_files_properties(${_spline_inst} PROPERTIES COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")
list(APPEND YIMAGE_SOURCES
  ${_dir}/YSplineFit.cpp
  ${_dir}/YImage_splinefit.cpp
  ${_spline_inst})
list(APPEND YIMAGE_INCLUDE_DIRS ${_dir})
