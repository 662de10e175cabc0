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

# The About box names the version and, unless it is a release build, the
# build type.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _ostrel_build)
if(_ostrel_build STREQUAL "")
  set(_ostrel_build RELEASE)
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/About.cpp PROPERTIES COMPILE_DEFINITIONS
  "OSTREL_VERSION=\"${PROJECT_VERSION}\";OSTREL_BUILD=\"${_ostrel_build}\"")
