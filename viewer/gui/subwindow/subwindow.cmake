# The image sub-window: its frame and title bar, gestures, export and save-as
# dialogs, and the icons of its title bar.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AbstractSubWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AbstractSubWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/TitleLabel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TitleLabel.h
  ${CMAKE_CURRENT_LIST_DIR}/SubWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/SubWindowHost.h
  ${CMAKE_CURRENT_LIST_DIR}/SubWindowEventControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubWindowEventControl.h
  ${CMAKE_CURRENT_LIST_DIR}/SaveFileDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SaveFileDialog.h
  ${CMAKE_CURRENT_LIST_DIR}/ExportDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExportDialog.h
  ${CMAKE_CURRENT_LIST_DIR}/subwindow.qrc)
