# The style constants shared by the viewer's widgets (header only).
list(APPEND OSTREL_GUI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/GlobalStyle.h)
