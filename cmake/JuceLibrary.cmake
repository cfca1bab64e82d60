# The JUCE modules are compiled once, here; every other target links this library
# instead of the module targets, which would compile the modules into each of them.
add_library(tavro_juce STATIC)

target_link_libraries(tavro_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_lto_flags
        PkgConfig::PNG JPEG::JPEG ZLIB::ZLIB)

target_compile_definitions(tavro_juce
    PUBLIC
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_USE_XRENDER=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

# Not juce_recommended_config_flags: its "-g -O0" for Debug would come after, and so override, the
# CMAKE_<LANG>_FLAGS_DEBUG that the test build chooses; the build type's own flags apply everywhere.

# Consumers need the module include paths and the JUCE_MODULE_AVAILABLE_* flags without the sources.
target_include_directories(tavro_juce INTERFACE $<TARGET_PROPERTY:tavro_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tavro_juce INTERFACE $<TARGET_PROPERTY:tavro_juce,COMPILE_DEFINITIONS>)

# JUCE's own sources are not ours to warn about.
target_compile_options(tavro_juce PRIVATE -w)

# In the test build the module files keep AddressSanitizer, so that a name or buffer of ours that makes
# JUCE read or write out of bounds fails the test that passed it, not a user's program later. That makes
# the module files compile in about 1.7 times the time; UndefinedBehaviorSanitizer's checks of JUCE's own
# arithmetic and casts would double that again (every link waits for juce_gui_basics) and find nothing
# of ours, so it stays off here.
if(TAVRO_SANITIZE)
    target_compile_options(tavro_juce PRIVATE -fno-sanitize=undefined)
endif()

# Nor, in the test build, ours to debug: without debug information the module files compile and link a
# little faster; stack traces still name JUCE's functions, only without their lines. (Compiling them
# unoptimised would save more, but every window test would then draw with unoptimised JUCE code.)
option(TAVRO_JUCE_DEBUG_INFO "Compile the JUCE modules with the build type's debug information" ON)
if(NOT TAVRO_JUCE_DEBUG_INFO)
    target_compile_options(tavro_juce PRIVATE -g0)
endif()
