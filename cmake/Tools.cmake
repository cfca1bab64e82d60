# Small programs the tests and demos use: every tools/<name>/CMakeLists.txt.
file(GLOB tool_lists CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/*/CMakeLists.txt")
foreach(list ${tool_lists})
    get_filename_component(dir ${list} DIRECTORY)
    add_subdirectory(${dir})
endforeach()
