# tavro_add_library(name folder DEPS ...): one static library per source folder. Sources are found by
# glob so that work in one folder never edits another's build file.
function(tavro_add_library name folder)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${PROJECT_SOURCE_DIR}/${folder}/*.cpp" "${PROJECT_SOURCE_DIR}/${folder}/*.c")
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
        tavro_use_shared_precompiled_headers(${name} TAVRO_PCH_LIBRARY)
        tavro_use_unity_build(${name})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    get_target_property(kind ${name} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
        set(scope INTERFACE)
    else()
        set(scope PUBLIC)
    endif()
    target_include_directories(${name} ${scope}
        "${PROJECT_SOURCE_DIR}/modules" "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
endfunction()

# Unity builds: a library's sources compiled in batches of a few files, which share the parsing of the
# headers they all include (the test build's largest cost after the tests themselves); small batches keep
# the build parallel. File-local names must therefore differ between the files of one library.
option(TAVRO_UNITY_BUILD "Compile each library's sources in small batches" ON)
function(tavro_use_unity_build target)
    if(TAVRO_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    endif()
endfunction()

# Precompiled JUCE headers: nearly every source includes them, and parsing them costs more than most of
# our files. Off by default under ccache, which cannot cache a compile that uses one; the build without
# them is what finds a missing include.
if(DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER} OR CMAKE_CXX_COMPILER_LAUNCHER)
    set(tavro_pch_default OFF)
else()
    set(tavro_pch_default ON)
endif()
option(TAVRO_PRECOMPILE_HEADERS "Precompile the JUCE (and test) headers" ${tavro_pch_default})
set(TAVRO_PCH_HEADERS juce_core/juce_core.h juce_events/juce_events.h juce_graphics/juce_graphics.h
    juce_gui_basics/juce_gui_basics.h)

# tavro_use_shared_precompiled_headers(target group [EXTRA headers...]): targets with the same compile
# flags share one precompiled header, made by a small object library of the group's own (the first
# target's flags), so that reusers wait for the header only, never for another program to link.
function(tavro_use_shared_precompiled_headers target group)
    cmake_parse_arguments(ARG "" "" "EXTRA" ${ARGN})
    if(NOT TAVRO_PRECOMPILE_HEADERS)
        return()
    endif()
    string(TOLOWER "${group}" donor)
    if(NOT TARGET ${donor})
        add_library(${donor} OBJECT "${PROJECT_SOURCE_DIR}/cmake/pch.cpp")
        # The header is valid only for compiles with the same flags: take the first target's.
        foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
            set_property(TARGET ${donor} PROPERTY ${property} "$<TARGET_PROPERTY:${target},${property}>")
        endforeach()
        get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
        set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE "${pic}")
        set(headers "")
        foreach(h ${TAVRO_PCH_HEADERS} ${ARG_EXTRA})
            list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${h}$<ANGLE-R>>")
        endforeach()
        target_precompile_headers(${donor} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()
