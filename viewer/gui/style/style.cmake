# The style constants shared by the viewer's widgets, and the witness that has
# the style-sheet style drop what it keeps for a tree of widgets about to go.
list(APPEND OSTREL_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GlobalStyle.h
  ${CMAKE_CURRENT_LIST_DIR}/StyleSheetWitness.h
  ${CMAKE_CURRENT_LIST_DIR}/StyleSheetWitness.cpp)
