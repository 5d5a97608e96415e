target_compile_definitions(sessions PRIVATE OLVANE_PATH="$<TARGET_FILE:olvane>")
add_dependencies(sessions olvane)
