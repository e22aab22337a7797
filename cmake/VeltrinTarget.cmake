# One function builds an edition of the instrument from the same sources; the
# multi-output edition differs only by a compile definition.
file(GLOB_RECURSE VELTRIN_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/*.cpp"
    "${CMAKE_SOURCE_DIR}/src/*.h")

function(veltrin_add_edition target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;PLUGIN_CODE;MULTI_OUTPUT" "" ${ARGN})

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Veltrin Audio"
        BUNDLE_ID "com.veltrinaudio.${target}"
        PLUGIN_MANUFACTURER_CODE Vtrn
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        IS_SYNTH TRUE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        COPY_PLUGIN_AFTER_BUILD FALSE
        VST3_CATEGORIES Instrument Sampler
        FORMATS Standalone VST3)

    juce_generate_juce_header(${target})
    target_sources(${target} PRIVATE ${VELTRIN_SOURCES})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")

    target_compile_definitions(${target}
        PUBLIC
            VELTRIN_MULTI_OUTPUT=${ARG_MULTI_OUTPUT}
            JUCE_USE_FLAC=1
            JUCE_USE_OGGVORBIS=1
            JUCE_INCLUDE_FLAC_CODE=0
            JUCE_INCLUDE_OGGVORBIS_CODE=0
            JUCE_USE_MP3AUDIOFORMAT=1
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_VST3_CAN_REPLACE_VST2=0
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0
            JUCE_MODAL_LOOPS_PERMITTED=1
            JUCE_STRICT_REFCOUNTEDPOINTER=1)

    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_formats
            juce::juce_dsp
            juce::juce_opengl
            juce::juce_cryptography
        PUBLIC
            PkgConfig::AUBIO
            PkgConfig::RUBBERBAND
            PkgConfig::CODECS
            juce::juce_recommended_config_flags)
endfunction()

# Test and benchmark programs link the shared code of an edition. JUCE links its
# modules privately, so the include paths and definitions are copied over.
function(veltrin_link_shared_code target shared)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${shared},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${shared},COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE ${shared})
endfunction()
