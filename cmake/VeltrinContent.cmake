# The factory content generator, built with the instrument: the install and run scripts
# write the content with it. Included once from the top-level CMakeLists.txt after the
# edition targets and the tests exist.
add_executable(cutwyn-content
    "${CMAKE_SOURCE_DIR}/tools/cutwyn-content/main.cpp"
    "${CMAKE_SOURCE_DIR}/tools/cutwyn-content/FactoryContent.cpp"
    "${CMAKE_SOURCE_DIR}/tools/cutwyn-content/FactoryContent.h"
    "${CMAKE_SOURCE_DIR}/tools/cutwyn-content/FactorySounds.cpp"
    "${CMAKE_SOURCE_DIR}/tools/cutwyn-content/FactorySounds.h")
veltrin_link_shared_code(cutwyn-content VeltrinCutwyn)
# At the top of the build tree, where the scripts look for it.
set_target_properties(cutwyn-content PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

if(TARGET content_tests)
    # The content tests run the generator program itself, as the scripts do.
    target_compile_definitions(content_tests PRIVATE VELTRIN_CONTENT_PROGRAM="$<TARGET_FILE:cutwyn-content>")
    add_dependencies(content_tests cutwyn-content)
endif()

if(VELTRIN_BUILD_TESTS)
    # The install script on this build, into a HOME of its own.
    add_test(NAME content_install
        COMMAND "${CMAKE_SOURCE_DIR}/tests/content/install_test.sh" "${CMAKE_SOURCE_DIR}/scripts/install.sh"
                "${CMAKE_BINARY_DIR}" "${CMAKE_BUILD_TYPE}")
    # About 40 s alone: a dozen installs, each copying and comparing the three plug-ins.
    veltrin_time_limit(install_timeout 40)
    set_tests_properties(content_install PROPERTIES LABELS content TIMEOUT ${install_timeout})
endif()

if(VELTRIN_BUILD_TESTS AND TARGET VeltrinCutwyn_Standalone)
    # The first start from a HOME without content: the run command's content step, then the
    # standalone program opens on its editor with the factory presets and plays one.
    add_test(NAME editor_standalone_first_start
        COMMAND "${CMAKE_SOURCE_DIR}/tests/editor/standalone_first_start_test.sh" "$<TARGET_FILE:veltrin_e2e_helper>"
                "${CMAKE_BINARY_DIR}/screenshots" "$<TARGET_FILE:VeltrinCutwyn_Standalone>"
                "${CMAKE_SOURCE_DIR}/scripts/install.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_BUILD_TYPE}")
    set_tests_properties(editor_standalone_first_start PROPERTIES LABELS editor TIMEOUT ${VELTRIN_E2E_TIMEOUT} RUN_SERIAL TRUE)
endif()
