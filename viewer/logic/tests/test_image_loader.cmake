# The loader test relays the loader's signals through an object of the kit.
set_target_properties(test_viewer_image_loader PROPERTIES AUTOMOC ON)
target_sources(test_viewer_image_loader PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ImageLoaderTestKit.h)
