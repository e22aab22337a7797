# Resources compiled into the editor, and the end-to-end test of the standalone window.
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

# The editions share it through their shared code.
target_link_libraries(VeltrinCutwynShared PRIVATE VeltrinBinaryData)

# The standalone program opened under a virtual X server: window size, a screenshot in
# the build tree and the space bar.
if(VELTRIN_BUILD_TESTS AND TARGET VeltrinCutwyn_Standalone)
    add_test(NAME editor_standalone_window
        COMMAND "${CMAKE_SOURCE_DIR}/tests/editor/standalone_window_test.sh"
                "$<TARGET_FILE:VeltrinCutwyn_Standalone>"
                "${CMAKE_BINARY_DIR}/screenshots" "$<TARGET_FILE:veltrin_e2e_helper>")
    set_tests_properties(editor_standalone_window PROPERTIES LABELS editor TIMEOUT ${VELTRIN_E2E_TIMEOUT} RUN_SERIAL TRUE)
endif()

# Drag source, drop target, test loop writer, paced audio sink and pixel counter for the
# end-to-end tests (kept out of the GoogleTest programs: it has a main of its own).
if(VELTRIN_BUILD_TESTS)
    add_executable(veltrin_e2e_helper "${CMAKE_SOURCE_DIR}/tests/editor/e2e/EndToEndHelper.cpp")
    veltrin_link_shared_code(veltrin_e2e_helper VeltrinCutwyn)

    # A real X11 drag and drop of a generated loop: first onto the helper's own drop target
    # (the drag itself), then onto the standalone's sample display, with its key and meter.
    set(VELTRIN_DROP_TEST "${CMAKE_SOURCE_DIR}/tests/editor/standalone_drop_test.sh")
    add_test(NAME editor_xdnd_harness
        COMMAND "${VELTRIN_DROP_TEST}" "$<TARGET_FILE:veltrin_e2e_helper>" "${CMAKE_BINARY_DIR}/screenshots" --harness)
    veltrin_time_limit(harness_timeout 20)
    set_tests_properties(editor_xdnd_harness PROPERTIES LABELS editor TIMEOUT ${harness_timeout} RUN_SERIAL TRUE)
    if(TARGET VeltrinCutwyn_Standalone)
        add_test(NAME editor_standalone_drop
            COMMAND "${VELTRIN_DROP_TEST}" "$<TARGET_FILE:veltrin_e2e_helper>" "${CMAKE_BINARY_DIR}/screenshots"
                    "$<TARGET_FILE:VeltrinCutwyn_Standalone>")
        set_tests_properties(editor_standalone_drop PROPERTIES LABELS editor TIMEOUT ${VELTRIN_E2E_TIMEOUT} RUN_SERIAL TRUE)

        # veltrin_standalone_e2e_test(<name>): tests/editor/standalone_<name>_test.sh driving
        # the standalone program with the helper, as test editor_standalone_<name>.
        function(veltrin_standalone_e2e_test name)
            add_test(NAME editor_standalone_${name}
                COMMAND "${CMAKE_SOURCE_DIR}/tests/editor/standalone_${name}_test.sh" "$<TARGET_FILE:veltrin_e2e_helper>"
                        "${CMAKE_BINARY_DIR}/screenshots" "$<TARGET_FILE:VeltrinCutwyn_Standalone>")
            set_tests_properties(editor_standalone_${name} PROPERTIES LABELS editor TIMEOUT ${VELTRIN_E2E_TIMEOUT} RUN_SERIAL TRUE)
        endfunction()

        # The slice sequencer page: its tab, a MIDI file dropped onto "Drag Midi" and the
        # pattern dragged out of the window as a MIDI file.
        veltrin_standalone_e2e_test(sequencer)
        # The preset browser: a bank zip dragged onto the bank list is installed and selected.
        veltrin_standalone_e2e_test(browser)
        # The sample browser: its bank's file shown, dragged out as a private copy and onto
        # the sample display; the content locator without content.
        veltrin_standalone_e2e_test(samples)
        # The drum sequencer page: its tab, a WAV dropped onto a track's pad and the pad
        # dragged out of the window as a file.
        veltrin_standalone_e2e_test(drum)
        # The bass and playlist pages shown by their tabs over a saved song, and the song
        # bounced from the playlist page under its overlay.
        veltrin_standalone_e2e_test(pages)
        # The main editor page at the start, the settings page opened and closed by clicks.
        veltrin_standalone_e2e_test(settings)
        # A JACK server running: a first start plays through it, a saved ALSA setup stays on
        # ALSA. Skipped (exit code 77) where the server cannot start.
        veltrin_standalone_e2e_test(jack)
        set_tests_properties(editor_standalone_jack PROPERTIES SKIP_RETURN_CODE 77)
    endif()
endif()
