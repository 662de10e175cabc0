# The live monitor of a view runs against the detector simulator of the
# library tests.
target_link_libraries(test_viewer_brenk_monitor PRIVATE yimage_detector_sim)
