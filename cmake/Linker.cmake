# lld links the large sanitizer-instrumented test programs several times faster than the default linker.
# Debug only: Release objects carry GCC's LTO code (JUCE's recommended flags), which lld cannot read.
include(CheckLinkerFlag)
option(TAVRO_USE_LLD "Link with lld when the compiler accepts it" ON)
if(TAVRO_USE_LLD)
    check_linker_flag(CXX "-fuse-ld=lld" TAVRO_HAVE_LLD)
    if(TAVRO_HAVE_LLD)
        add_link_options($<$<CONFIG:Debug>:-fuse-ld=lld>)
    endif()
endif()
