# What tests put in place of the outside world is built only where something sets it: the tests, the
# demo's harness and the benchmarks (scripts/bench turns it on). That is the product manager's hooks and
# the test-only ways into the picture process (requests that crash, hang, probe or answer for it, a hook
# on every request). A shipped build (tests and demo off) has none: its jobs reach no test seam.
if(TAVRO_BUILD_TESTS OR TAVRO_DEMO)
    set(tavro_test_hooks_default ON)
else()
    set(tavro_test_hooks_default OFF)
endif()
option(TAVRO_TEST_HOOKS "Build the test hooks" ${tavro_test_hooks_default})

if(TAVRO_TEST_HOOKS)
    set(TAVRO_TEST_HOOKS_VALUE 1)
else()
    set(TAVRO_TEST_HOOKS_VALUE 0)
endif()

configure_file("${PROJECT_SOURCE_DIR}/cmake/TestHooks.h.in"
               "${PROJECT_BINARY_DIR}/generated/TestHooks.h" @ONLY)
