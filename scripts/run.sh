#!/usr/bin/env bash
# Installs what is missing, builds the standalone program and starts it.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$VELTRIN_ROOT/scripts/setup-debian.sh"
veltrin_configure -DVELTRIN_BUILD_TESTS=OFF
cmake --build "$VELTRIN_BUILD_DIR" --target VeltrinCutwyn_Standalone -j "$VELTRIN_JOBS"
exec "$VELTRIN_BUILD_DIR/VeltrinCutwyn_artefacts/${VELTRIN_BUILD_TYPE:-Release}/Standalone/Veltrin Cutwyn" "$@"
