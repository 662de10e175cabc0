# The live series run a second time with HDF5's file locking off, for the
# writer and the reader processes alike (their helper takes the environment
# of the program's start).
gtest_discover_tests(test_viewer_live_series DISCOVERY_TIMEOUT 60 TEST_PREFIX "unlocked."
  TEST_LIST test_viewer_live_series_unlocked
  PROPERTIES LABELS viewer ENVIRONMENT "HDF5_USE_FILE_LOCKING=FALSE")
set(_unlocked ${CMAKE_CURRENT_BINARY_DIR}/test_viewer_live_series_unlocked_threads.cmake)
file(WRITE ${_unlocked} "if(DEFINED test_viewer_live_series_unlocked)\n"
     "  set_tests_properties(\${test_viewer_live_series_unlocked} PROPERTIES LABELS \"viewer;threads\")\n"
     "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_unlocked})
