# The small widgets of the windows: ribbon and popup button, About and error
# dialogs, drop-down and contrast strip, go-to button, SVG logo, delayed line
# edit and the floating container.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/About.h
  ${CMAKE_CURRENT_LIST_DIR}/About.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DelayedLineEdit.h
  ${CMAKE_CURRENT_LIST_DIR}/DelayedLineEdit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DropDownWidget.h
  ${CMAKE_CURRENT_LIST_DIR}/DropDownWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorDialog.h
  ${CMAKE_CURRENT_LIST_DIR}/ErrorDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FastContrastControl.h
  ${CMAKE_CURRENT_LIST_DIR}/FastContrastControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FloatingContainer.h
  ${CMAKE_CURRENT_LIST_DIR}/FloatingContainer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FloatingWidget.h
  ${CMAKE_CURRENT_LIST_DIR}/FloatingWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GotoButton.h
  ${CMAKE_CURRENT_LIST_DIR}/GotoButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GotoWidget.h
  ${CMAKE_CURRENT_LIST_DIR}/GotoWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PopupButton.h
  ${CMAKE_CURRENT_LIST_DIR}/PopupButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RibbonInterface.h
  ${CMAKE_CURRENT_LIST_DIR}/RibbonInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SvgWidget.h
  ${CMAKE_CURRENT_LIST_DIR}/SvgWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets.qrc)
