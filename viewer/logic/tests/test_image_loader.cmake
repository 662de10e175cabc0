# The loader test relays the loader's signals through an object of its own.
set_target_properties(test_viewer_image_loader PROPERTIES AUTOMOC ON)
