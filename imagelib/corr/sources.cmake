# Detector data corrections: the correction base with its attenuation table
# (YAttenuationTable.cpp is generated once by make_attenuation_table.py and
# committed), the efficiency correction, the count-rate correction with its
# simulation-file tables (table application instantiated per image element
# type) and the threshold-scan calibration.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
halvren_instantiate_per_left(_ratecorr_inst ${_dir}/YRateCorrection_inst.cpp.in rateCorrection)
list(APPEND YIMAGE_SOURCES
  ${_dir}/YDataCorrection.cpp
  ${_dir}/YAttenuationTable.cpp
  ${_dir}/YEfficiencyCorrection.cpp
  ${_dir}/YRateCorrection.cpp
  ${_dir}/YRateCorrectionLut.cpp
  ${_dir}/YGantrexCalibration.cpp
  ${_ratecorr_inst})
list(APPEND YIMAGE_PUBLIC_HEADERS
  ${_dir}/YDataCorrection.h
  ${_dir}/YEfficiencyCorrection.h
  ${_dir}/YRateCorrection.h
  ${_dir}/YGantrexCalibration.h)
list(APPEND YIMAGE_INCLUDE_DIRS ${_dir})
