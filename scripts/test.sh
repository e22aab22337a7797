#!/usr/bin/env bash
# Installs what is missing, builds everything (standalone, VST3, tests, benchmarks)
# and runs every test through CTest.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$VELTRIN_ROOT/scripts/setup-debian.sh"
veltrin_configure -DVELTRIN_BUILD_TESTS=ON
cmake --build "$VELTRIN_BUILD_DIR" -j "$VELTRIN_JOBS"
cd "$VELTRIN_BUILD_DIR"
# GUI tests that need a display run under a virtual X server.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j "$VELTRIN_JOBS" "$@"
fi
exec ctest --output-on-failure -j "$VELTRIN_JOBS" "$@"
