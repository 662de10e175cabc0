# Dialogs of the main window and the sub-windows.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WriteHeaderToFilesDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WriteHeaderToFilesDialog_service.cpp)
