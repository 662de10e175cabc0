# Detector REST client: the HTTP transport over libcurl, the JSON request
# functions and errors, and the control, monitor and file-writer clients.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
find_package(CURL REQUIRED)
if(NOT TARGET JsonCpp::JsonCpp)
  find_package(jsoncpp CONFIG REQUIRED)
endif()
list(APPEND YIMAGE_SOURCES
  ${_dir}/YHttpClient.cpp
  ${_dir}/YHttpException.cpp
  ${_dir}/YTerminateException.cpp
  ${_dir}/YBrenkTools.cpp
  ${_dir}/YBrenkDetector.cpp
  ${_dir}/YBrenkMonitor.cpp
  ${_dir}/YBrenkFileWriter.cpp)
list(APPEND YIMAGE_PUBLIC_HEADERS
  ${_dir}/YHttpClient.h
  ${_dir}/YHttpException.h
  ${_dir}/YTerminateException.h
  ${_dir}/YBrenkTools.h
  ${_dir}/YBrenkDetector.h
  ${_dir}/YBrenkMonitor.h
  ${_dir}/YBrenkFileWriter.h)
list(APPEND YIMAGE_INCLUDE_DIRS ${_dir})
# Only the library's own sources see these: no public header includes them.
list(APPEND YIMAGE_LIBS
  $<BUILD_INTERFACE:CURL::libcurl> $<BUILD_INTERFACE:JsonCpp::JsonCpp>)
