#!/usr/bin/env bash
# Installs what is missing, builds the standalone program and starts it. On a machine
# without the instrument's content it installs the factory content first.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$VELTRIN_ROOT/scripts/setup-debian.sh"
veltrin_configure -DVELTRIN_BUILD_TESTS=OFF
cmake --build "$VELTRIN_BUILD_DIR" --target VeltrinCutwyn_Standalone cutwyn-content -j "$VELTRIN_JOBS"
bash "$VELTRIN_ROOT/scripts/install.sh" --content-only --if-content-missing --no-build
exec "$VELTRIN_BUILD_DIR/VeltrinCutwyn_artefacts/${VELTRIN_BUILD_TYPE:-Release}/Standalone/Veltrin Cutwyn" "$@"
