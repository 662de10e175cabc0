# The control panel drives the detector simulator of the library tests.
target_link_libraries(test_viewer_gui_panels_detector PRIVATE yimage_detector_sim)
