# Whole-image statistics, the integrated histogram and the thumbnails: one
# translation unit per image element type for each typed family.
halvren_instantiate_per_left(_histogram_inst ${CMAKE_CURRENT_LIST_DIR}/IntegratedHistogram_inst.cpp.in integratedHistogram)
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/IntegratedHistogram.cpp ${_histogram_inst})
halvren_instantiate_per_left(_statistics_inst ${CMAKE_CURRENT_LIST_DIR}/ImageStatistics_inst.cpp.in imageStatistics)
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageStatistics.cpp ${_statistics_inst})
halvren_instantiate_per_left(_thumbnail_inst ${CMAKE_CURRENT_LIST_DIR}/Thumbnail_inst.cpp.in thumbnail)
list(APPEND OSTREL_LOGIC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/Thumbnail.cpp ${_thumbnail_inst})
