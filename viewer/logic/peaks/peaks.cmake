# The peak finder: one translation unit per image element type, each
# instantiating the search for every mask element type.
halvren_instantiate_per_left(_peaks_inst ${CMAKE_CURRENT_LIST_DIR}/ImagePeaks_inst.cpp.in imagePeaks)
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagePeaks.cpp ${_peaks_inst})
