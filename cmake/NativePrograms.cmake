# Installers and the setup that the content service delivers are Windows programs, run through wine.
# The emulator's installers and setup are "#!" scripts: only test and demo builds may run a native
# program, so that a shipped build runs nothing but Windows programs.
if(TAVRO_BUILD_TESTS OR TAVRO_DEMO)
    set(TAVRO_NATIVE_PROGRAMS 1)
else()
    set(TAVRO_NATIVE_PROGRAMS 0)
endif()

configure_file("${PROJECT_SOURCE_DIR}/cmake/NativePrograms.h.in"
               "${PROJECT_BINARY_DIR}/generated/NativePrograms.h" @ONLY)
