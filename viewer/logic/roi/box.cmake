# The box family: statistics and the X and Y projections of a rectangle, one
# translation unit per image element type (each instantiating all mask types).
halvren_instantiate_per_left(_box_inst ${CMAKE_CURRENT_LIST_DIR}/RoiBox_inst.cpp.in roiBox)
set_source_files_properties(${_box_inst} PROPERTIES
  COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/RoiBox.cpp ${_box_inst})
