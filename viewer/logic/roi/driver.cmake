list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/RoiComputer.cpp ${CMAKE_CURRENT_LIST_DIR}/RoiMaskRow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RoiPixels.cpp ${CMAKE_CURRENT_LIST_DIR}/RoiResultFields.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/RoiMaskRow.cpp PROPERTIES
  COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")

