# Benchmarks are built with the rest but run only by scripts/bench NAME.
if(EXISTS "${PROJECT_SOURCE_DIR}/bench/CMakeLists.txt")
    add_subdirectory(bench)
endif()
