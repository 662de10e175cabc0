# The radial profile around the powder centre: untyped steps and dispatch, and
# one instantiation file per image element type.
halvren_instantiate_per_left(_radial_inst ${CMAKE_CURRENT_LIST_DIR}/RoiCentredCircle_inst.cpp.in roiCentredCircle)
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/RoiCentredCircle.cpp ${_radial_inst})
