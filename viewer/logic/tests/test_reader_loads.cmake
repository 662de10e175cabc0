# The loads through reader processes find ../shared/hostile-files beside the
# repository; the loader's signals come through a relay.
set_target_properties(test_viewer_reader_loads PROPERTIES AUTOMOC ON)
target_sources(test_viewer_reader_loads PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ImageLoaderTestKit.h)
target_compile_definitions(test_viewer_reader_loads PRIVATE HALVREN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
