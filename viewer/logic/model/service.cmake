# The view model behind one image view: records and groups, opening, modes,
# geometry, saving and export (painted with QtGui), the region report, and the
# cursor information.
find_package(Qt6 COMPONENTS Gui REQUIRED)
list(APPEND OSTREL_LOGIC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/OstrelService.h
  ${CMAKE_CURRENT_LIST_DIR}/NewestJobRunner.h
  ${CMAKE_CURRENT_LIST_DIR}/NewestJobRunner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OstrelService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OstrelService_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OstrelService_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OstrelService_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OstrelService_header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CursorInfo.cpp)
