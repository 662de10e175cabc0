# The histogram, the plotter, the result fields and the region plotter and
# selector: widgets painted with QPainter.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GlobalStyle.h
  ${CMAKE_CURRENT_LIST_DIR}/Plotter.h
  ${CMAKE_CURRENT_LIST_DIR}/Plotter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultField.h
  ${CMAKE_CURRENT_LIST_DIR}/ResultField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plots.qrc)
