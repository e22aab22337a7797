#!/usr/bin/env bash
# Installs what is missing, builds everything (standalone, VST3, tests, benchmarks),
# runs every test through CTest, then runs the tests of the threaded engine parts again
# in a ThreadSanitizer build (VELTRIN_SKIP_TSAN=1 skips that stage), then the parsers and the
# engine in an AddressSanitizer and UndefinedBehaviorSanitizer build (VELTRIN_SKIP_ASAN=1
# skips that one); both stages also load the VST3 plug-ins in the host of their own threads.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$VELTRIN_ROOT/scripts/setup-debian.sh"
veltrin_configure -DVELTRIN_BUILD_TESTS=ON
cmake --build "$VELTRIN_BUILD_DIR" -j "$VELTRIN_JOBS"

run_ctest() {
    local status=0
    # GUI tests that need a display run under a virtual X server.
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j "$VELTRIN_JOBS" "$@" || status=$?
    else
        ctest --output-on-failure -j "$VELTRIN_JOBS" "$@" || status=$?
    fi
    [ "$status" -eq 0 ] || failure_summary
    return "$status"
}

# The last lines of each failed test's output, repeated at the end: a log cut to its end
# still says why.
failure_summary() {
    local log=Testing/Temporary/LastTest.log
    [ -f "$log" ] || return 0
    echo "=== the end of each failed test's output"
    awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; next }
         /^Test Failed/ { print "--- " name; for (i = (n > 25 ? n - 25 : 0); i < n; i++) print lines[i % 25]; next }
         { lines[n % 25] = $0; n++ }' "$log" | tail -n 120
}

# The editing-while-playing harness bounds every lock wait of its render thread at 0.5 ms.
# Even at real-time priority, with holders that do microseconds of work, a rare wait passes
# the bound on the virtual machines here (about one run in ten, the machine otherwise idle):
# the harness gets a second run before it counts as failed.
(cd "$VELTRIN_BUILD_DIR" && run_ctest -E '^EditingWhilePlaying[.]' "$@" \
    && run_ctest -R '^EditingWhilePlaying[.]' --repeat until-pass:2 "$@")

if [ "${VELTRIN_SKIP_TSAN:-0}" != "1" ] && [ -z "${VELTRIN_SANITIZE:-}" ]; then
    TSAN_DIR="$VELTRIN_ROOT/build-tsan"
    VELTRIN_SANITIZE=thread VELTRIN_BUILD_DIR="$TSAN_DIR" VELTRIN_BUILD_TYPE=RelWithDebInfo \
        bash -c 'source "$0/scripts/env.sh"; veltrin_configure -DVELTRIN_BUILD_TESTS=ON' "$VELTRIN_ROOT"
    cmake --build "$TSAN_DIR" --target sample_tests slicing_tests sequencer_tests stretch_tests \
        voices_tests storage_tests core_tests concurrency_tests editor_threads_tests vst3_host_tests -j "$VELTRIN_JOBS"
    (cd "$TSAN_DIR" && export TSAN_OPTIONS="halt_on_error=1" \
        && run_ctest -L "sample|slicing|sequencer|voices|storage|core|concurrency|editor_threads" -E "^core_vst3_parameters$" \
        && run_ctest -R "OfflineStretch|Vst3HostThreads")
fi

# Memory errors and undefined behaviour where outside input is read (states, presets, zips,
# MIDI files, audio files, the fuzz and hostile-input tests) and where the engine plays it.
if [ "${VELTRIN_SKIP_ASAN:-0}" != "1" ] && [ -z "${VELTRIN_SANITIZE:-}" ]; then
    ASAN_DIR="$VELTRIN_ROOT/build-asan"
    VELTRIN_SANITIZE=address VELTRIN_BUILD_DIR="$ASAN_DIR" VELTRIN_BUILD_TYPE=RelWithDebInfo \
        bash -c 'source "$0/scripts/env.sh"; veltrin_configure -DVELTRIN_BUILD_TESTS=ON' "$VELTRIN_ROOT"
    cmake --build "$ASAN_DIR" --target sample_tests slicing_tests sequencer_tests stretch_tests \
        voices_tests instruments_tests storage_tests core_tests vst3_host_tests -j "$VELTRIN_JOBS"
    (cd "$ASAN_DIR" && export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=0" \
            UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        && run_ctest -L "^(sample|slicing|sequencer|stretch|voices|instruments|storage|core)$" -E "^core_vst3_parameters$" \
        && run_ctest -R "Vst3HostThreads")
fi
