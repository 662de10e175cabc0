# The detector service runs against the detector simulator of the library tests.
target_link_libraries(test_viewer_brenk_service PRIVATE yimage_detector_sim)
