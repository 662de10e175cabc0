list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/RoiComputer.cpp ${CMAKE_CURRENT_LIST_DIR}/RoiMaskRow.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/RoiMaskRow.cpp PROPERTIES
  COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")

# Until a family's dispatch (Roi<Family>.cpp) exists, a stand-in throws.
foreach(family Line Box Circle CentredCircle)
  if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/Roi${family}.cpp)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/roi_stub/Roi${family}Stub.cpp)
    file(CONFIGURE OUTPUT ${stub} CONTENT [[
#include <halvren/YException.h>
#include "RoiFamilies_p.h"
namespace ostrel {
RoiStatistics compute@family@(const RoiComputer&, const YImage&, const YImage&) {
    throw halvren::YNotImplementedException("region family @family@ is not built");
}
}  // namespace ostrel
]] @ONLY)
    list(APPEND OSTREL_LOGIC_SOURCES ${stub})
  endif()
endforeach()
