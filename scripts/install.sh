#!/usr/bin/env bash
# Installs the instrument for the user running it: the two VST3 plug-ins into ~/.vst3, the
# VST2 plug-in into ~/.vst and the factory content into the instrument's content folder
# (~/Documents/Veltrin Audio/Cutwyn, or the folder the content locator moved it to).
# Builds what is missing first (installing the Debian packages the build needs).
#
# The plug-ins are build products: one that differs from the build is replaced whole, so
# running the install again after a pull updates them. In the content nothing that is
# already there is overwritten or deleted: a preset the user changed stays as it is,
# factory files that are missing are added. Prints what it installed where.
#
# usage: scripts/install.sh [--content-only] [--if-content-missing] [--no-build]
#   --content-only        the factory content alone, no plug-ins
#   --if-content-missing  the content only when the instrument would not find its content
#                         folder (the run command's first-start step)
#   --no-build            takes the build in VELTRIN_BUILD_DIR as it is
# VELTRIN_INSTALL_NO_SWAP=1 replaces a plug-in bundle without the one-step swap, as on a
# system or file system that lacks it (the tests take that way too).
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

# Paths that go when the script ends, however it ends: the staged copies of a run cut short.
cleanup=()
# An installed plug-in moved aside for its replacement, and where it came from: if the script
# ends before the replacement is in place, it goes back there.
aside=""
aside_from=""
on_exit() {
    if [ -n "$aside" ] && [ ! -e "$aside_from" ] && [ ! -L "$aside_from" ]; then
        if mv -T -- "$aside" "$aside_from"; then
            echo "the installed $(basename "$aside_from") is back in place" >&2
        else
            echo "the installed $(basename "$aside_from") is kept as $aside" >&2
        fi
    fi
    rm -rf -- "${cleanup[@]}"
}
trap on_exit EXIT

# exchange <a> <b>: swaps the two paths in one step (renameat2 with RENAME_EXCHANGE), so that
# anyone looking sees either the one or the other. Fails where the system or the file
# system cannot, or where perl lacks the system call's number.
exchange() {
    perl -e 'require "syscall.ph"; exit (syscall (&SYS_renameat2, -100, $ARGV[0], -100, $ARGV[1], 2) == 0 ? 0 : 1)' \
        "$1" "$2" 2>/dev/null
}

# replace_plugin <new> <old> <aside>: renames the old plug-in to the aside name, then the new
# one to the old one's name, the two renames one step of one process (two processes left
# milliseconds between them). It fails where the new one is not in place: the old one is
# then where it was, or where even the undoing of the first rename failed, at the aside name.
replace_plugin() {
    perl -e 'my ($new, $old, $aside) = @ARGV;
             rename ($old, $aside) or do { warn "$old: $!\n"; exit 1 };
             rename ($new, $old) and exit 0;
             warn "$new: $!\n";
             rename ($aside, $old);
             exit 1;' "$1" "$2" "$3"
}

# recover_aside <destination>: an install killed between the two renames of the fallback left
# the old plug-in at its aside name (.<name>.XXXXXX.old beside the destination): it goes back
# where the plug-in is missing and is removed where the plug-in is in place.
recover_aside() {
    local to="$1" left
    for left in "$(dirname "$to")/.$(basename "$to")."??????.old; do
        [ -e "$left" ] || [ -L "$left" ] || continue
        if [ -e "$to" ] || [ -L "$to" ]; then
            rm -rf -- "$left"
            echo "  removed $(basename "$left"), left aside by an install that was cut short"
        elif mv -T -- "$left" "$to"; then
            echo "  put back $(basename "$to"), left aside by an install that was cut short"
        else
            echo "could not put back $left as $to" >&2
            exit 1
        fi
    done
}

# remove_cut_short_copies <destination>: an install killed while it copied the plug-in left
# its hidden copy (.<name>.XXXXXX beside the destination). Called with the folder's lock held
# (install_plugin), when no running install has a copy there.
remove_cut_short_copies() {
    local to="$1" left
    for left in "$(dirname "$to")/.$(basename "$to")."??????; do
        [ -e "$left" ] || [ -L "$left" ] || continue
        rm -rf -- "$left"
        echo "  removed $(basename "$left"), a copy left by an install that was cut short"
    done
}

# The longest an install waits for another one that installs into the same folder.
lock_wait=600

# install_plugin <built bundle or file> <destination> <what>: installs of the plug-ins into
# one folder run one at a time, each holding a lock on the folder (flock on the folder
# itself, which the system lets go of when the install ends, however it ends, a kill
# included) from its look at what lies beside the plug-in until the plug-in is in place.
# What an install finds there under a hidden name belongs to none that still runs.
install_plugin() {
    local dir lock
    dir="$(dirname "$2")"
    mkdir -p "$dir"
    exec {lock}<"$dir"
    if ! flock -n "$lock"; then
        echo "waiting for another install into $dir to finish (at most $lock_wait seconds)"
        flock -w "$lock_wait" "$lock" || { echo "another install into $dir did not finish within $lock_wait seconds" >&2; exit 1; }
    fi
    replace_plugin_when_it_differs "$@"
    exec {lock}<&-
}

# replace_plugin_when_it_differs <built bundle or file> <destination> <what>: a plug-in that
# is missing is added, one that differs from the build in any file is replaced whole. The
# build is copied beside the destination under a hidden name that no host scans for, checked
# byte for byte, synced, and only then moved over the old one: a host that scans meanwhile
# finds the old plug-in or the new, never a mix of the two.
replace_plugin_when_it_differs() {
    local from="$1" to="$2" what="$3" name dir staged verb=added
    name="$(basename "$to")"
    dir="$(dirname "$to")"
    [ -e "$from" ] || { echo "not built: $from" >&2; exit 1; }
    echo "$what -> $to"
    remove_cut_short_copies "$to"
    recover_aside "$to"

    if [ -e "$to" ] || [ -L "$to" ]; then
        if diff -r -q -- "$from" "$to" >/dev/null 2>&1; then
            echo "  kept  $name (the same as this build's)"
            return
        fi
        verb=updated
    fi

    if [ -d "$from" ]; then
        staged="$(mktemp -d "$dir/.$name.XXXXXX")"
        cleanup+=("$staged")
        cp -R --preserve=mode -- "$from/." "$staged/"
    else
        staged="$(mktemp "$dir/.$name.XXXXXX")"
        cleanup+=("$staged")
        cp --preserve=mode -- "$from" "$staged"
    fi

    chmod --reference="$from" -- "$staged"
    diff -r -q -- "$from" "$staged" >/dev/null || { echo "could not copy $from to $dir" >&2; exit 1; }
    find "$staged" -type f -exec sync -- {} +

    if [ "$verb" = added ] || [ ! -d "$staged" ]; then
        # A rename replaces a file (or takes a free name) in one step.
        mv -f -T -- "$staged" "$to"
    elif [ "${VELTRIN_INSTALL_NO_SWAP:-0}" = 1 ] || ! exchange "$staged" "$to"; then
        # Without the swap the old bundle steps aside and the new one takes its place, two
        # renames in one step: a host scanning in between may find no plug-in for that
        # instant, never half of one. The old bundle is deleted only once the new one is in
        # place; where the new one cannot move in, the old one goes back (the exit trap
        # tries again where that failed too).
        aside="$staged.old"
        aside_from="$to"
        replace_plugin "$staged" "$to" "$aside" || { echo "could not move the new $name into $dir" >&2; exit 1; }
        cleanup+=("$aside")
        aside=""
    fi

    # After a swap the staged name holds the old plug-in.
    rm -rf -- "$staged" "$staged.old"
    echo "  $verb $name"
}

# install_content <source folder> <destination> <what>: copies the files that the
# destination lacks; a file that is there already is kept as it is.
install_content() {
    local from="$1" to="$2" what="$3" rel note added=() kept=0 files=()
    echo "$what -> $to"
    mapfile -d '' files < <(cd "$from" && find . -type f -print0 | sort -z)
    files=("${files[@]#./}")

    for rel in "${files[@]}"; do
        if [ -e "$to/$rel" ] || [ -L "$to/$rel" ]; then
            note=""
            cmp -s "$from/$rel" "$to/$rel" || note=" (differs from the one this install brings: delete it to take that one)"
            echo "  kept  $rel$note"
            kept=$((kept + 1))
        else
            echo "  added $rel"
            added+=("$to/$rel")
        fi
    done

    # One copy for all: --no-clobber never replaces a file, also not one that appeared
    # since the look above (newer cp versions then report a failure, hence the check after).
    if [ ${#added[@]} -gt 0 ]; then
        mkdir -p "$to"
        cp -R --no-clobber -- "$from/." "$to/" || true
    fi

    local dst
    for dst in "${added[@]}"; do
        [ -f "$dst" ] || { echo "could not install $dst" >&2; exit 1; }
    done

    echo "  ${#added[@]} added, $kept kept"
}

if [ "$content_only" = 0 ]; then
    install_plugin "$artefacts/VST3/Veltrin Cutwyn.vst3" "$HOME/.vst3/Veltrin Cutwyn.vst3" "VST3 plug-in"
    install_plugin "$multi_artefacts/VST3/Veltrin Cutwyn (Multi Output).vst3" \
        "$HOME/.vst3/Veltrin Cutwyn (Multi Output).vst3" "VST3 plug-in (multi output)"
    install_plugin "$multi_artefacts/VST/Veltrin Cutwyn (Multi Output).so" \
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
# run of the generator never writes into the user's folder. The generator makes its own
# private HOME (cutwyn-content-XXXXXX) in that folder too, so what a generation killed part
# way leaves goes with the folder. Each install holds a lock on its folder (flock, which the
# system lets go of when the install and its generator end, however they end); a folder that
# nobody holds is what an install cut short left, and goes. Installs look for such folders
# and make their own one at a time (under a lock on the temporary folder itself), so that
# none takes another's new folder for a left one.
tmp_root="${TMPDIR:-/tmp}"
exec {tmp_lock}<"$tmp_root"
flock "$tmp_lock"
for left in "$tmp_root"/veltrin-content.??????; do
    [ -d "$left" ] || continue
    exec {left_lock}<"$left" || continue
    if flock -n "$left_lock"; then
        rm -rf -- "$left"
        echo "removed $left, left by an install that was cut short"
    fi
    exec {left_lock}<&-
done
staging="$(mktemp -d "$tmp_root/veltrin-content.XXXXXX")"
cleanup+=("$staging")
exec {staging_lock}<"$staging"
flock "$staging_lock"
exec {tmp_lock}<&-
TMPDIR="$staging" "$generator" "$staging/Cutwyn"
install_content "$staging/Cutwyn" "$folder" "Factory content"
