# The region and peak side bars of a sub-window, the detector host form and
# the detector control panel.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RoiSideBar.h
  ${CMAKE_CURRENT_LIST_DIR}/RoiSideBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PeakTable.h
  ${CMAKE_CURRENT_LIST_DIR}/PeakTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PeakFinderBar.h
  ${CMAKE_CURRENT_LIST_DIR}/PeakFinderBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrenkWidget.h
  ${CMAKE_CURRENT_LIST_DIR}/BrenkWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrenkCtrlWidget.h
  ${CMAKE_CURRENT_LIST_DIR}/BrenkCtrlWidget.cpp)
