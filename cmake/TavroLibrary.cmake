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
# The batch files name their sources relative to the checkout (found through its include path), unlike
# CMake's own UNITY_BUILD, whose absolute paths would keep a compiler cache from sharing a batch between
# checkouts in different folders. A source with SKIP_UNITY_BUILD_INCLUSION is compiled on its own.
option(TAVRO_UNITY_BUILD "Compile each library's sources in small batches" ON)
set(TAVRO_UNITY_BATCH_SIZE 6)
function(tavro_use_unity_build target)
    if(TAVRO_UNITY_BUILD)
        # Once the directory is read: its sources' properties are set after the library is made.
        cmake_language(EVAL CODE "cmake_language(DEFER CALL tavro_write_unity_batches [[${target}]])")
    endif()
endfunction()

function(tavro_write_unity_batches target)
    get_target_property(sources ${target} SOURCES)
    set(batched "")
    foreach(source IN LISTS sources)
        get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
        if(source MATCHES "\\.cpp$" AND NOT skip)
            list(APPEND batched "${source}")
        endif()
    endforeach()
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}")
    set(content "")
    set(count 0)
    set(index 0)
    list(LENGTH batched total)
    foreach(source IN LISTS batched)
        file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR count "${count} + 1")
        math(EXPR total "${total} - 1")
        if(count EQUAL TAVRO_UNITY_BATCH_SIZE OR total EQUAL 0)
            # Written only when the list changed, so that a configure rebuilds nothing by itself.
            file(CONFIGURE OUTPUT "${folder}/batch_${index}.cpp" CONTENT "${content}" @ONLY)
            target_sources(${target} PRIVATE "${folder}/batch_${index}.cpp")
            set(content "")
            set(count 0)
            math(EXPR index "${index} + 1")
        endif()
    endforeach()
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# Precompiled JUCE headers: nearly every source includes them, yet on this project's machines using one
# costs more than the parsing it saves. GCC maps the 250 MB header and copies each page that the compile
# then writes to; in the virtual machines those page faults are dear (a test file compiled twice as fast
# without, the libraries' batches a seventh faster). Off by default; with TAVRO_CCACHE, ccache caches a
# compile that uses one (CompilerCache.cmake relaxes its checks when both are on). The build without them
# is also what finds a missing include.
option(TAVRO_PRECOMPILE_HEADERS "Precompile the JUCE (and test) headers" OFF)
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
