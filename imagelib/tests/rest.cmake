# Detector REST client, tested against the detector simulator (a child
# process on a free loopback port).
if(NOT TARGET JsonCpp::JsonCpp)
  find_package(jsoncpp CONFIG REQUIRED)
endif()
add_library(yimage_detector_sim STATIC ${CMAKE_CURRENT_LIST_DIR}/detector_sim/DetectorSim.cpp)
target_include_directories(yimage_detector_sim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/detector_sim)
target_compile_definitions(yimage_detector_sim PRIVATE
  DETECTOR_SIM_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/detector_sim/detector_sim.py")
target_link_libraries(yimage_detector_sim PUBLIC JsonCpp::JsonCpp)

halvren_add_gtest(test_rest
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_rest_http.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_rest_tools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_rest_clients.cpp
  LIBS YImage::YImage yimage_detector_sim JsonCpp::JsonCpp
  LABEL imagelib)
target_include_directories(test_rest PRIVATE ${CMAKE_CURRENT_LIST_DIR})
