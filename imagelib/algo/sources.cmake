# Pixel algorithms of YImage: region statistics and median, window filters,
# interval counts, fill, slices and extraction. Kernels are written once as
# templates; their instances are spread over one file per element type.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
halvren_instantiate_per_left(_stat_inst ${_dir}/YRegionStatistics_inst.cpp.in regionStatistics)
halvren_instantiate_per_left(_filter_inst ${_dir}/YWindowFilters_inst.cpp.in windowFilters)
halvren_instantiate_per_left(_count_inst ${_dir}/YIntervalCount_inst.cpp.in intervalCount)
halvren_instantiate_per_left(_fill_inst ${_dir}/YRegionDataFill_inst.cpp.in fillRegion)
halvren_instantiate_per_left(_slice_inst ${_dir}/YRegionDataSlice_inst.cpp.in fillSlice)
set(_algo_kernels ${_stat_inst} ${_filter_inst} ${_count_inst} ${_fill_inst} ${_slice_inst}
  ${_dir}/YAlgoMask.cpp)
# Pixel loops: let the vectoriser work on them at -O2 as well.
set_source_files_properties(${_algo_kernels} PROPERTIES
  COMPILE_OPTIONS "-ftree-vectorize;$<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>")
list(APPEND YIMAGE_SOURCES
  ${_dir}/YImage_statistics.cpp
  ${_dir}/YImage_filter.cpp
  ${_dir}/YImage_npixint.cpp
  ${_dir}/YImage_region.cpp
  ${_dir}/YRegionStatistics.cpp
  ${_dir}/YWindowFilters.cpp
  ${_dir}/YMedianNetwork.cpp
  ${_dir}/YRegionData.cpp
  ${_dir}/YIntervalCount.cpp
  ${_algo_kernels})
list(APPEND YIMAGE_PUBLIC_HEADERS
  ${_dir}/YRegionStatistics.h ${_dir}/YWindowFilters.h ${_dir}/YIntervalCount.h ${_dir}/YRegionData.h)
list(APPEND YIMAGE_INCLUDE_DIRS ${_dir})
