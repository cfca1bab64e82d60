# Test-only ways into the picture process (requests that crash, hang, probe or answer for it, a hook
# on every request) are built into test builds, and into the benchmarks' own build, which measures with
# them (scripts/bench sets TAVRO_BENCH_HOOKS); a shipped build has none.
option(TAVRO_BENCH_HOOKS "Build the test-only hooks without the tests, for the benchmarks" OFF)
if(TAVRO_BUILD_TESTS OR TAVRO_BENCH_HOOKS)
    set(TAVRO_TEST_HOOKS 1)
else()
    set(TAVRO_TEST_HOOKS 0)
endif()

configure_file("${PROJECT_SOURCE_DIR}/cmake/TestHooks.h.in"
               "${PROJECT_BINARY_DIR}/generated/TestHooks.h" @ONLY)
