# The style constants shared by the viewer's widgets and the icons every
# view's widgets share.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GlobalStyle.h
  ${CMAKE_CURRENT_LIST_DIR}/SharedIcons.h
  ${CMAKE_CURRENT_LIST_DIR}/SharedIcons.cpp)
