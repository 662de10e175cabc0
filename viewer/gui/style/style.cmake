# The style constants shared by the viewer's widgets, the witness that has the
# style-sheet style drop what it keeps for a tree of widgets about to go, and
# the icons every view's widgets share.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GlobalStyle.h
  ${CMAKE_CURRENT_LIST_DIR}/StyleSheetWitness.h
  ${CMAKE_CURRENT_LIST_DIR}/StyleSheetWitness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SharedIcons.h
  ${CMAKE_CURRENT_LIST_DIR}/SharedIcons.cpp)
