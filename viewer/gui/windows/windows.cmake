# The main window, its application event filter, its grid of sub-windows, the
# teardown of a closing view and the generator that makes main windows for
# the remote-control server; icons as resources.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MainWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/MainWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowEventControl.h
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowEventControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowGenerator.h
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowGenerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdiArea.h
  ${CMAKE_CURRENT_LIST_DIR}/MdiArea.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdiSplitter.h
  ${CMAKE_CURRENT_LIST_DIR}/MdiSplitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdiSplitterHandle.h
  ${CMAKE_CURRENT_LIST_DIR}/MdiSplitterHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewTeardown.h
  ${CMAKE_CURRENT_LIST_DIR}/ViewTeardown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows.qrc)
