# Monitor mode runs against the detector simulator.
target_link_libraries(test_viewer_auto_loader PRIVATE yimage_detector_sim)
