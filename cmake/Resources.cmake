# Embedded resources: fonts, icons, the application icon, the licence-agreement text and the library
# licences, compiled into
# tavro_resources. A resource is found by a name made from its file name ("ellipsis-v.svg" is
# ellipsisv_svg), so the file names below are part of the program's interface.
# tavro_add_binary_data(target NAMESPACE ns HEADER_NAME h SOURCES files...): JUCE's binary-data generator
# behind a rule that leaves unchanged outputs untouched. JUCE's own juce_add_binary_data rewrites its file
# list at every configure, which regenerates and recompiles every resource; here the list is written only
# when it changes, the generator writes into a staging folder, and only outputs whose bytes differ are
# copied over, so that nothing that includes the header rebuilds for nothing.
function(tavro_add_binary_data target)
    cmake_parse_arguments(ARG "" "NAMESPACE;HEADER_NAME" "SOURCES" ${ARGN})
    add_library(${target} STATIC)
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/binarydata_${target}")
    set(staging "${folder}/staging")
    set(outputs)
    set(staged)
    list(LENGTH ARG_SOURCES count)
    foreach(index RANGE 1 ${count})
        list(APPEND outputs "${folder}/BinaryData${index}.cpp")
        list(APPEND staged "${staging}/BinaryData${index}.cpp")
    endforeach()
    list(APPEND outputs "${folder}/${ARG_HEADER_NAME}")
    list(APPEND staged "${staging}/${ARG_HEADER_NAME}")

    list(JOIN ARG_SOURCES "\n" listing)
    file(CONFIGURE OUTPUT "${folder}/input_file_list" CONTENT "${listing}\n" @ONLY)

    add_custom_command(OUTPUT ${outputs}
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${staging}"
        COMMAND juce::juceaide binarydata "${ARG_NAMESPACE}" "${ARG_HEADER_NAME}" "${staging}" "${folder}/input_file_list"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${staged} "${folder}"
        DEPENDS "${folder}/input_file_list" ${ARG_SOURCES}
        VERBATIM)
    target_sources(${target} PRIVATE ${outputs})
    target_include_directories(${target} INTERFACE "${folder}")
    target_compile_features(${target} PRIVATE cxx_std_17)
endfunction()

set(TAVRO_RESOURCE_DIR "${PROJECT_SOURCE_DIR}/resources")
set(TAVRO_STAGED_RESOURCE_DIR "${PROJECT_BINARY_DIR}/resources")

# The Inter faces are OpenType (CFF) files; the program looks them up under the names of the TrueType
# files it was designed with. FreeType reads either, so the bytes are staged under those names.
set(tavro_font_files)
foreach(weight Light Regular Medium SemiBold Bold)
    set(staged "${TAVRO_STAGED_RESOURCE_DIR}/Inter-${weight}.ttf")
    configure_file("${TAVRO_RESOURCE_DIR}/fonts/Inter-${weight}.otf" "${staged}" COPYONLY)
    list(APPEND tavro_font_files "${staged}")
endforeach()

set(tavro_resource_files
    "${TAVRO_RESOURCE_DIR}/eula.md"
    ${tavro_font_files}
    "${TAVRO_RESOURCE_DIR}/icons/app-icon.png"
    "${TAVRO_RESOURCE_DIR}/icons/arrow-down-arrow-up-solid.svg"
    "${TAVRO_RESOURCE_DIR}/icons/caret-down-solid.svg"
    "${TAVRO_RESOURCE_DIR}/icons/check-circle-duotone.svg"
    "${TAVRO_RESOURCE_DIR}/icons/check-circle-solid.svg"
    "${TAVRO_RESOURCE_DIR}/icons/download.svg"
    "${TAVRO_RESOURCE_DIR}/icons/cog.svg"
    "${TAVRO_RESOURCE_DIR}/icons/ellipsis-v.svg"
    "${TAVRO_RESOURCE_DIR}/icons/exclamation-triangle-solid.svg"
    "${TAVRO_RESOURCE_DIR}/icons/layer-group.svg"
    "${TAVRO_RESOURCE_DIR}/icons/light_times.svg"
    "${TAVRO_RESOURCE_DIR}/icons/question-circle.svg"
    "${TAVRO_RESOURCE_DIR}/icons/times-circle.svg"
    "${TAVRO_RESOURCE_DIR}/icons/tavro_logo.svg"
    # The licensing information: the licence of every library the program links or contains.
    "${TAVRO_RESOURCE_DIR}/licenses/JUCE-GPLv3.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/Inter-OFL.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/bootstrap-icons-MIT.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libpng16-16.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libjpeg62-turbo.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/zlib1g.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libcurl4.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libnghttp2-14.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libssl3.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libwebp7.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libisal2.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libfreetype6.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libglib2.0-0.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libgdk-pixbuf-2.0-0.copyright.txt"
    "${TAVRO_RESOURCE_DIR}/licenses/debian/libnotify4.copyright.txt")

tavro_add_binary_data(tavro_resources
    HEADER_NAME TavroBinaryData.h
    NAMESPACE TavroBinaryData
    SOURCES ${tavro_resource_files})
set_target_properties(tavro_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The flagship library clean-up's lists, which come with the flagship's content (shipped empty). Product
# management reads them, and links none of the user interface's resources.
set(tavro_product_data_files "${TAVRO_RESOURCE_DIR}/vintrel-cleanup.json")
tavro_add_binary_data(tavro_product_data
    HEADER_NAME TavroProductData.h
    NAMESPACE TavroProductData
    SOURCES ${tavro_product_data_files})
set_target_properties(tavro_product_data PROPERTIES POSITION_INDEPENDENT_CODE ON)
