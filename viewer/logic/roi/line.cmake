# The line family: profile, statistics and spot search along a line.
halvren_instantiate_per_left(_line_inst ${CMAKE_CURRENT_LIST_DIR}/RoiLine_inst.cpp.in roiLine)
list(APPEND OSTREL_LOGIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RoiLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RoiLineLabelling.cpp
  ${_line_inst})
