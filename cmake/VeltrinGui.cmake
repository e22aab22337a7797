# Resources compiled into the editor.
# Included once from the top-level CMakeLists.txt after the edition targets exist.

# The product typeface. Debian's fonts-lato provides it (scripts/setup-debian.sh).
set(VELTRIN_LATO_REGULAR "/usr/share/fonts/truetype/lato/Lato-Regular.ttf" CACHE FILEPATH
    "TrueType file of the typeface Lato Regular, embedded into the editor")
if(NOT EXISTS "${VELTRIN_LATO_REGULAR}")
    message(FATAL_ERROR "Lato Regular not found at ${VELTRIN_LATO_REGULAR}: install fonts-lato")
endif()

juce_add_binary_data(VeltrinBinaryData
    HEADER_NAME VeltrinBinaryData.h
    NAMESPACE VeltrinBinaryData
    SOURCES "${VELTRIN_LATO_REGULAR}")
set_target_properties(VeltrinBinaryData PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Every edition links it (a second edition adds its own line).
target_link_libraries(VeltrinCutwyn PRIVATE VeltrinBinaryData)
