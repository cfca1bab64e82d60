# Benchmarks: scripts/bench NAME builds its own program in Release and measures at full size. A test
# build also builds every benchmark program, with the tests' flags, and runs each once on a small set
# (ctest label "bench"), so that no change breaks a benchmark unseen.
if(EXISTS "${PROJECT_SOURCE_DIR}/bench/CMakeLists.txt")
    if(TAVRO_BUILD_TESTS)
        add_subdirectory(bench)
    else()
        add_subdirectory(bench EXCLUDE_FROM_ALL)
    endif()
endif()
