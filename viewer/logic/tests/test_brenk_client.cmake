# The per-view client runs against the detector simulator of the library tests.
target_link_libraries(test_viewer_brenk_client PRIVATE yimage_detector_sim)
