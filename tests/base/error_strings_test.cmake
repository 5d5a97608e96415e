# error_strings_test runs from its own folder, beside a stand-in strings
# library, so that no other test finds that library.
set(_strings_dir ${CMAKE_CURRENT_BINARY_DIR}/strings_library)
add_library(vezuri32_stub MODULE ${d}/error_strings_stub.c)
set_target_properties(vezuri32_stub PROPERTIES OUTPUT_NAME vezuri32 PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${_strings_dir})
set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_strings_dir})
add_dependencies(${n} vezuri32_stub)
