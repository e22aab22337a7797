#!/usr/bin/env bash
# Installs the instrument for the user running it: the two VST3 plug-ins into ~/.vst3, the
# VST2 plug-in into ~/.vst and the factory content into the instrument's content folder
# (~/Documents/Veltrin Audio/Cutwyn, or the folder the content locator moved it to).
# Builds what is missing first (installing the Debian packages the build needs).
#
# Nothing that is already there is overwritten or deleted: a preset the user changed stays
# as it is, factory files that are missing are added. Prints what it installed where.
#
# usage: scripts/install.sh [--content-only] [--if-content-missing] [--no-build]
#   --content-only        the factory content alone, no plug-ins
#   --if-content-missing  the content only when the instrument would not find its content
#                         folder (the run command's first-start step)
#   --no-build            takes the build in VELTRIN_BUILD_DIR as it is
set -euo pipefail
source "$(dirname "$0")/env.sh"

content_only=0
if_missing=0
build=1
for arg in "$@"; do
    case "$arg" in
        --content-only) content_only=1 ;;
        --if-content-missing) if_missing=1 ;;
        --no-build) build=0 ;;
        *) echo "usage: $0 [--content-only] [--if-content-missing] [--no-build]" >&2; exit 2 ;;
    esac
done

artefacts="$VELTRIN_BUILD_DIR/VeltrinCutwyn_artefacts/${VELTRIN_BUILD_TYPE:-Release}"
multi_artefacts="$VELTRIN_BUILD_DIR/VeltrinCutwynMultiOutput_artefacts/${VELTRIN_BUILD_TYPE:-Release}"
generator="$VELTRIN_BUILD_DIR/cutwyn-content"

if [ "$build" = 1 ]; then
    bash "$VELTRIN_ROOT/scripts/setup-debian.sh"
    # A build folder that is configured already keeps its options (tests on or off).
    [ -f "$VELTRIN_BUILD_DIR/CMakeCache.txt" ] || veltrin_configure -DVELTRIN_BUILD_TESTS=OFF
    targets=(cutwyn-content)
    [ "$content_only" = 1 ] || targets+=(VeltrinCutwyn_VST3 VeltrinCutwynMultiOutput_VST3 VeltrinCutwynMultiOutput_VST)
    cmake --build "$VELTRIN_BUILD_DIR" --target "${targets[@]}" -j "$VELTRIN_JOBS"
fi

[ -x "$generator" ] || { echo "no content generator at $generator: build first" >&2; exit 1; }

# install_entry <source file or folder> <destination> <what>: copies the files that the
# destination lacks; a file that is there already is kept as it is.
install_entry() {
    local from="$1" to="$2" what="$3" rel note added=() kept=0 files=()
    [ -e "$from" ] || { echo "not built: $from" >&2; exit 1; }
    echo "$what -> $to"

    if [ -d "$from" ]; then
        mapfile -d '' files < <(cd "$from" && find . -type f -print0 | sort -z)
        files=("${files[@]#./}")
    else
        files=(.)
    fi

    for rel in "${files[@]}"; do
        local src="$from/$rel" dst="$to/$rel"
        if [ "$rel" = . ]; then
            src="$from" dst="$to" rel="$(basename "$to")"
        fi

        if [ -e "$dst" ] || [ -L "$dst" ]; then
            note=""
            cmp -s "$src" "$dst" || note=" (differs from the one this install brings: delete it to take that one)"
            echo "  kept  $rel$note"
            kept=$((kept + 1))
        else
            echo "  added $rel"
            added+=("$dst")
        fi
    done

    # One copy for all: --no-clobber never replaces a file, also not one that appeared
    # since the look above (newer cp versions then report a failure, hence the check after).
    if [ ${#added[@]} -gt 0 ]; then
        if [ -d "$from" ]; then
            mkdir -p "$to"
            cp -R --no-clobber -- "$from/." "$to/" || true
        else
            mkdir -p "$(dirname "$to")"
            cp --no-clobber -- "$from" "$to" || true
        fi
    fi

    for dst in "${added[@]}"; do
        [ -f "$dst" ] || { echo "could not install $dst" >&2; exit 1; }
    done

    echo "  ${#added[@]} added, $kept kept"
}

if [ "$content_only" = 0 ]; then
    install_entry "$artefacts/VST3/Veltrin Cutwyn.vst3" "$HOME/.vst3/Veltrin Cutwyn.vst3" "VST3 plug-in"
    install_entry "$multi_artefacts/VST3/Veltrin Cutwyn (Multi Output).vst3" \
        "$HOME/.vst3/Veltrin Cutwyn (Multi Output).vst3" "VST3 plug-in (multi output)"
    install_entry "$multi_artefacts/VST/Veltrin Cutwyn (Multi Output).so" \
        "$HOME/.vst/Veltrin Cutwyn (Multi Output).so" "VST2 plug-in (multi output)"
fi

# The instrument itself says where its content folder is ("found <folder>"), or where it
# belongs ("missing <default folder>").
read -r status folder < <("$generator" --locate)
[ -n "$folder" ] || { echo "the content generator did not name a content folder" >&2; exit 1; }

if [ "$if_missing" = 1 ] && [ "$status" = found ]; then
    exit 0
fi

# The content is written into a private temporary folder and only copied from there: a
# run of the generator never writes into the user's folder.
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
"$generator" "$staging/Cutwyn"
install_entry "$staging/Cutwyn" "$folder" "Factory content"
