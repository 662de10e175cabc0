include(${CMAKE_CURRENT_LIST_DIR}/ServiceFixture.cmake)
