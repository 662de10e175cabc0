# The widget tests drive a view model, and the widgets of ostrel_gui call it.
# Until the view model's sources are in the logic library, a stand-in of it
# (same header, images taken at once) is compiled into each widget test.
if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/../../logic/model/OstrelService.cpp)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FakeOstrelService.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/../../logic/model/OstrelService.h)
  target_compile_definitions(${target} PRIVATE OSTREL_FAKE_SERVICE)
endif()
