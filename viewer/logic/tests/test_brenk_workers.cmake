# The series monitor and the local series writer run against the detector
# simulator of the library tests.
target_link_libraries(test_viewer_brenk_workers PRIVATE yimage_detector_sim)
