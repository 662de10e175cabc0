# Series through the detector service run against the detector simulator of
# the library tests; h5py reads the local file back.
target_link_libraries(test_viewer_brenk_service_series PRIVATE yimage_detector_sim)
