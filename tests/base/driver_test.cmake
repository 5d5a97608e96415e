# The test loads a library that must lie beside its own executable.
add_library(olvdrvtest MODULE ${d}/driver_test_lib.c)
set_target_properties(olvdrvtest PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:driver_test>)
add_dependencies(driver_test olvdrvtest)
