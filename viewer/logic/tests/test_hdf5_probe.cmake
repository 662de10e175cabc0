# The probe test finds ../shared/hostile-files beside the repository; it runs
# this program in its probe mode, and its own signals through a relay.
set_target_properties(test_viewer_hdf5_probe PROPERTIES AUTOMOC ON)
target_compile_definitions(test_viewer_hdf5_probe PRIVATE HALVREN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
