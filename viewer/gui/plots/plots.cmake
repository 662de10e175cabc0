# The histogram, the plotter, the result fields and the region plotter and
# selector: widgets painted with QPainter.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Plotter.h
  ${CMAKE_CURRENT_LIST_DIR}/Plotter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultField.h
  ${CMAKE_CURRENT_LIST_DIR}/ResultField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Histogram.h
  ${CMAKE_CURRENT_LIST_DIR}/Histogram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RoiSelector.h
  ${CMAKE_CURRENT_LIST_DIR}/RoiSelector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TuneRoi.h
  ${CMAKE_CURRENT_LIST_DIR}/TuneRoi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RoiPlotter.h
  ${CMAKE_CURRENT_LIST_DIR}/RoiPlotter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plots.qrc)
