# lld links the large sanitizer-instrumented test programs several times faster than the default linker.
include(CheckLinkerFlag)
option(TAVRO_USE_LLD "Link with lld when the compiler accepts it" ON)
if(TAVRO_USE_LLD)
    check_linker_flag(CXX "-fuse-ld=lld" TAVRO_HAVE_LLD)
    if(TAVRO_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()
