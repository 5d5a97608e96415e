target_compile_definitions(key_latency PRIVATE OLVANE_PATH="$<TARGET_FILE:olvane>")
add_dependencies(key_latency olvane)
