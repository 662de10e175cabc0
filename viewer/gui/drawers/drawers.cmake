# The OpenGL image views (image drawer, main view, thumbnail), their shaders
# (resources).
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ContextGlFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawer.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawerMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawerMain.h
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawerThumbnail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageDrawerThumbnail.h
  ${CMAKE_CURRENT_LIST_DIR}/drawers.qrc)
