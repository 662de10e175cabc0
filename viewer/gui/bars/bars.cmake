# Side bars and their containers, the view bar with the colour mode selector,
# the info bars and their field editor.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ColorModeSelector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContainerSideBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FieldEdit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InfoBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InfoBarCursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InfoBarImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InfoBarRaw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SideBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bars.qrc)
