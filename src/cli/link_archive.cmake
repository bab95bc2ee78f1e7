target_link_libraries(zorp PRIVATE zorp_archive)
# `zorp archive build` takes the archive program from beside `zorp`, else from the build tree.
add_dependencies(zorp zorp_extract)
target_compile_definitions(zorp PRIVATE ZORP_EXTRACT_BUILT="$<TARGET_FILE:zorp_extract>")
