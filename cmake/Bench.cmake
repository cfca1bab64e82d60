# Benchmarks are built only when asked for (scripts/bench NAME builds its own target in Release).
if(EXISTS "${PROJECT_SOURCE_DIR}/bench/CMakeLists.txt")
    add_subdirectory(bench EXCLUDE_FROM_ALL)
endif()
