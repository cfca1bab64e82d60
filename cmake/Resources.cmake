# Embedded resources: fonts, icons, the application icon and the licence-agreement text, compiled into
# tavro_resources. A resource is found by a name made from its file name ("ellipsis-v.svg" is
# ellipsisv_svg), so the file names below are part of the program's interface.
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
    "${TAVRO_RESOURCE_DIR}/icons/tavro_logo.svg")

juce_add_binary_data(tavro_resources
    HEADER_NAME TavroBinaryData.h
    NAMESPACE TavroBinaryData
    SOURCES ${tavro_resource_files})

# The generator's rule depends only on its list of files; make an edited resource rebuild it too.
add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_tavro_resources/JuceLibraryCode/BinaryData1.cpp"
    DEPENDS ${tavro_resource_files}
    APPEND)

set_target_properties(tavro_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The flagship library clean-up's lists, which come with the flagship's content (shipped empty). Product
# management reads them, and links none of the user interface's resources.
set(tavro_product_data_files "${TAVRO_RESOURCE_DIR}/vintrel-cleanup.json")
juce_add_binary_data(tavro_product_data
    HEADER_NAME TavroProductData.h
    NAMESPACE TavroProductData
    SOURCES ${tavro_product_data_files})
add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_tavro_product_data/JuceLibraryCode/BinaryData1.cpp"
    DEPENDS ${tavro_product_data_files}
    APPEND)
set_target_properties(tavro_product_data PROPERTIES POSITION_INDEPENDENT_CODE ON)
