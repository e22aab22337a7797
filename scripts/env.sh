# Build environment shared by the scripts: ccache outside the checkout, keyed to it.
VELTRIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/veltrin-ccache}"
export CCACHE_BASEDIR="$VELTRIN_ROOT"
# JUCE stamps __DATE__/__TIME__ into some files; without this no object is ever reused.
export CCACHE_SLOPPINESS="time_macros,include_file_mtime,include_file_ctime"
export CCACHE_NOHASHDIR=1  # debug builds hash the working folder otherwise: no reuse across clones
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
VELTRIN_BUILD_DIR="${VELTRIN_BUILD_DIR:-$VELTRIN_ROOT/build}"
VELTRIN_JOBS="${VELTRIN_JOBS:-$(nproc)}"

veltrin_configure() {
    cmake -S "$VELTRIN_ROOT" -B "$VELTRIN_BUILD_DIR" -G Ninja \
        -DCMAKE_BUILD_TYPE="${VELTRIN_BUILD_TYPE:-Release}" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        -DVELTRIN_SANITIZE="${VELTRIN_SANITIZE:-}" "$@"
}
