# The circle family: disc and background-ring statistics with the diameter
# profile; one instance file per image element type.
halvren_instantiate_per_left(_roi_circle_inst ${CMAKE_CURRENT_LIST_DIR}/RoiCircle_inst.cpp.in roiCircle)
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/RoiCircle.cpp ${_roi_circle_inst})
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/RoiCircleGeometry.cpp)
