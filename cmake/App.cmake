# The application: its sources in the static library tavro_app (the app tests link it too), the
# executable TavroPellar holding only the entry point.
file(GLOB_RECURSE tavro_app_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/app/*.cpp")
list(REMOVE_ITEM tavro_app_sources "${PROJECT_SOURCE_DIR}/app/Main.cpp")

add_library(tavro_app STATIC ${tavro_app_sources})
target_link_libraries(tavro_app PUBLIC tavro_products tavro_ui PkgConfig::WEBP)
target_include_directories(tavro_app PUBLIC "${PROJECT_SOURCE_DIR}/modules" "${PROJECT_SOURCE_DIR}")
target_compile_options(tavro_app PRIVATE -Wall -Wextra -Wno-unused-parameter)
tavro_use_shared_precompiled_headers(tavro_app TAVRO_PCH_LIBRARY)
tavro_use_unity_build(tavro_app)

add_executable(TavroPellar "${PROJECT_SOURCE_DIR}/app/Main.cpp")
target_link_libraries(TavroPellar PRIVATE tavro_app)
target_compile_options(TavroPellar PRIVATE -Wall -Wextra -Wno-unused-parameter)

# The app tests are made later, in tests/: once every directory is read, link them to tavro_app. The
# executable they start as a second process is built with everything else before ctest runs; a target
# dependency would make every app test compile wait for its link.
function(tavro_link_app_tests)
    if(NOT TARGET tavro_testsupport)
        return()
    endif()
    get_property(test_targets DIRECTORY "${PROJECT_SOURCE_DIR}/tests" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${test_targets})
        if(target STREQUAL "test_app")
            target_link_libraries(${target} PRIVATE tavro_app)
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tavro_link_app_tests)
