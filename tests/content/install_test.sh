#!/usr/bin/env bash
# The install script run as a user would, in a HOME of its own, on the build as it is
# (--no-build: the test never builds):
# - into an empty HOME it installs both VST3 bundles, the VST2 plug-in and every file of the
#   factory content, byte for byte as the generator writes them;
# - run again from a newer build (a byte of its VST3 binary changed) after the user changed a
#   factory preset, added a preset of their own, deleted a factory sample and replaced the
#   VST2 plug-in, and with a file in the installed bundle that the newer build lacks, it
#   replaces each plug-in that differs from the build whole ("updated": the VST3 bundle is
#   the newer build's, file for file, nothing else in it, no staged copy left beside it),
#   keeps the one that does not, keeps what the user has in the content as it is and adds
#   back only the deleted sample;
# - it replaces an installed bundle whole through the one-step swap and through the fallback
#   without it, and where the fallback cannot move the new bundle in, it fails and leaves
#   the old bundle in place;
# - the old bundle that a run killed between the fallback's two renames left aside is put
#   back where the plug-in is missing, and removed where the plug-in is in place;
# - an install killed while it copies a plug-in leaves its hidden copy; another install waits
#   while the first runs and leaves its copy alone, and removes it once the first was killed;
# - an install killed while it generates the content leaves the folder it stages the content
#   in, with the generator's private HOME; another install that runs meanwhile leaves it
#   alone, the next one removes it and leaves nothing in the temporary folder;
# - the run command's first-start step (--content-only --if-content-missing) installs
#   nothing while the instrument finds its content, also where the content locator moved
#   it, and installs the content into the default folder once the recorded folder is gone.
#
# usage: install_test.sh <install script> <build folder> <build type>
set -euo pipefail

script="$1"
build="$(cd "$2" && pwd)"
type="$3"

work="$(mktemp -d /tmp/veltrin-install-test-XXXXXX)"
first=""
# An install that the test holds in its copy ends with the test, however the test ends.
trap '[ -z "$first" ] || kill -KILL -- -"$first" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/home" "$work/tmp"

fail() { echo "FAIL: $*"; exit 1; }

# run_install <options...>: the script with the test's HOME; its output in $work/out.log.
run_install() {
    HOME="$work/home" TMPDIR="$work/tmp" VELTRIN_BUILD_DIR="$build" VELTRIN_BUILD_TYPE="$type" \
        bash "$script" --no-build "$@" >"$work/out.log" 2>&1 || { cat "$work/out.log"; fail "install.sh $* failed"; }
}

# A listing of every file under HOME with its size and time: what a run must leave alone.
listing() { (cd "$work/home" && find . -printf '%p %s %T@\n' | sort); }

content="$work/home/Documents/Veltrin Audio/Cutwyn"
vst3="$build/VeltrinCutwyn_artefacts/$type/VST3/Veltrin Cutwyn.vst3"
vst3_multi="$build/VeltrinCutwynMultiOutput_artefacts/$type/VST3/Veltrin Cutwyn (Multi Output).vst3"
vst2="$build/VeltrinCutwynMultiOutput_artefacts/$type/VST/Veltrin Cutwyn (Multi Output).so"

TMPDIR="$work/tmp" "$build/cutwyn-content" "$work/reference" || fail "the generator failed"

# Into an empty HOME: everything.
run_install
diff -r "$vst3" "$work/home/.vst3/Veltrin Cutwyn.vst3" || fail "the VST3 bundle differs from the build's"
diff -r "$vst3_multi" "$work/home/.vst3/Veltrin Cutwyn (Multi Output).vst3" || fail "the multi-output VST3 bundle differs"
cmp "$vst2" "$work/home/.vst/Veltrin Cutwyn (Multi Output).so" || fail "the VST2 plug-in differs"
diff -r "$work/reference" "$content" || fail "the installed content differs from the generator's"
grep -qF "Factory content -> $content" "$work/out.log" || fail "the output does not say where the content went: $(cat "$work/out.log")"
grep -qF "VST2 plug-in (multi output) -> $work/home/.vst/Veltrin Cutwyn (Multi Output).so" "$work/out.log" \
    || fail "the output does not say where the VST2 plug-in went"
files="$(cd "$work/reference" && find . -type f | wc -l)"
grep -qF "$files added, 0 kept" "$work/out.log" || fail "the output does not count the $files content files added"
echo "ok: an empty HOME gets the plug-ins and all $files content files"

# A newer build, as after a pull: the plug-ins of this one with a byte of the VST3 binary
# changed (the build tree itself stays as it is).
newer="$work/newer-build"
new_vst3="$newer/VeltrinCutwyn_artefacts/$type/VST3/Veltrin Cutwyn.vst3"
mkdir -p "$(dirname "$new_vst3")" "$newer/VeltrinCutwynMultiOutput_artefacts/$type"
ln -s "$build/cutwyn-content" "$newer/cutwyn-content"
cp -R "$vst3" "$new_vst3"
cp -R "$build/VeltrinCutwynMultiOutput_artefacts/$type/VST3" "$build/VeltrinCutwynMultiOutput_artefacts/$type/VST" \
    "$newer/VeltrinCutwynMultiOutput_artefacts/$type/"
binary="$(find "$new_vst3" -name '*.so' | head -n 1)"
[ -n "$binary" ] || fail "no binary in $vst3"
byte="$(od -An -tu1 -j 4096 -N 1 "$binary" | tr -d ' ')"
printf "\\$(printf '%03o' $(( 255 - byte )))" | dd of="$binary" bs=1 seek=4096 conv=notrunc status=none
cmp -s "$binary" "$vst3/${binary#"$new_vst3/"}" && fail "the newer build's binary is the same as the build's"

# What the user did since; a file in the installed bundle that the newer build does not
# have (an older build's); then the install once more, from the newer build.
preset="$(find "$content/Preset Banks/Factory" -name '*.cutwyn' | sort | head -n 1)"
printf '<!-- my change -->\n' >>"$preset"
cp "$preset" "$work/changed-preset"
sample="$(find "$content/Samples/Factory" -name '*.wav' | sort | head -n 1)"
rm "$sample"
mkdir "$content/Preset Banks/Factory/Mine"
printf 'mine\n' >"$content/Preset Banks/Factory/Mine/Mine.cutwyn"
printf 'an older plug-in\n' >"$work/home/.vst/Veltrin Cutwyn (Multi Output).so"
printf 'an older build\n' >"$work/home/.vst3/Veltrin Cutwyn.vst3/Contents/x86_64-linux/old.so"

build="$newer" run_install   # the newer build for this run only
echo "--- the plug-ins of the second install:"
grep -i "plug-in\|\.vst3\|\.so" "$work/out.log"
echo "---"
diff -r "$new_vst3" "$work/home/.vst3/Veltrin Cutwyn.vst3" || fail "the VST3 bundle is not the newer build's"
grep -qxF "  updated Veltrin Cutwyn.vst3" "$work/out.log" || fail "the output does not say that the VST3 plug-in was updated"
diff -r "$vst3_multi" "$work/home/.vst3/Veltrin Cutwyn (Multi Output).vst3" || fail "the multi-output VST3 bundle changed"
grep -qF "  kept  Veltrin Cutwyn (Multi Output).vst3" "$work/out.log" || fail "the output does not say the multi-output VST3 was kept"
cmp "$vst2" "$work/home/.vst/Veltrin Cutwyn (Multi Output).so" || fail "the VST2 plug-in is not the build's"
grep -qxF "  updated Veltrin Cutwyn (Multi Output).so" "$work/out.log" || fail "the output does not say that the VST2 plug-in was updated"
[ "$(ls -A "$work/home/.vst3")" = "$(printf 'Veltrin Cutwyn (Multi Output).vst3\nVeltrin Cutwyn.vst3')" ] \
    || fail "more than the two bundles in ~/.vst3: $(ls -A "$work/home/.vst3")"
[ "$(ls -A "$work/home/.vst")" = "Veltrin Cutwyn (Multi Output).so" ] || fail "more than the plug-in in ~/.vst: $(ls -A "$work/home/.vst")"
echo "ok: a second run from a newer build replaces the plug-ins that differ whole and keeps the one that does not"

cmp "$preset" "$work/changed-preset" || fail "the changed preset $(basename "$preset") was overwritten"
grep -q "kept  .*$(basename "$preset") (differs" "$work/out.log" || fail "the output does not name the kept preset"
cmp "$sample" "$work/reference/${sample#"$content/"}" || fail "the deleted sample $(basename "$sample") did not come back"
[ "$(cat "$content/Preset Banks/Factory/Mine/Mine.cutwyn")" = mine ] || fail "the user's own preset changed"
grep -qF "1 added, $((files - 1)) kept" "$work/out.log" || fail "the second run did not add just the one missing file"
echo "ok: a second run keeps the changed preset and the user's preset, and restores the deleted sample"

# Replacing the installed VST3 bundle with the newer build's, each way the script can take:
# the one-step swap, the fallback without it (VELTRIN_INSTALL_NO_SWAP=1: the old bundle steps
# aside, then the new one moves in), and that fallback with the second rename failing (perl,
# which makes the renames, started with its rename refusing to move a staged copy of the
# bundle), which must leave the old bundle in place. Each case starts from the older bundle
# installed, with a file of its own.
installed="$work/home/.vst3/Veltrin Cutwyn.vst3"
mkdir -p "$work/bin"
cat >"$work/bin/perl" <<'EOF'
#!/bin/sh
exec /usr/bin/perl -e 'BEGIN { *CORE::GLOBAL::rename = sub {
    if ($_[0] =~ m{/\.Veltrin Cutwyn\.vst3\.[A-Za-z0-9]{6}$}) { $! = 13; return 0 }
    return CORE::rename ($_[0], $_[1]);
} }' "$@"
EOF
chmod +x "$work/bin/perl"
mkdir "$work/swap-a" "$work/swap-b"
if perl -e 'require "syscall.ph"; exit (syscall (&SYS_renameat2, -100, $ARGV[0], -100, $ARGV[1], 2) == 0 ? 0 : 1)' \
        "$work/swap-a" "$work/swap-b" 2>/dev/null; then
    swap=available
else
    swap="not available here (this case takes the fallback too)"
fi

# <case> | <environment> | <expected: new or old>
while IFS='|' read -r what env expected; do
    rm -rf "$installed"
    cp -R "$vst3" "$installed"
    printf 'an older build\n' >"$installed/Contents/x86_64-linux/old.so"
    cp -R "$installed" "$work/old-bundle"
    status=0
    env $env HOME="$work/home" TMPDIR="$work/tmp" VELTRIN_BUILD_DIR="$newer" VELTRIN_BUILD_TYPE="$type" \
        bash "$script" --no-build >"$work/out.log" 2>&1 || status=$?
    if [ "$expected" = new ]; then
        [ $status -eq 0 ] || { cat "$work/out.log"; fail "$what: the install failed"; }
        diff -r "$new_vst3" "$installed" || fail "$what: the installed bundle is not the newer build's"
        grep -qxF "  updated Veltrin Cutwyn.vst3" "$work/out.log" || fail "$what: the output does not say \"updated\""
    else
        [ $status -ne 0 ] || fail "$what: the install succeeded: $(cat "$work/out.log")"
        diff -r "$work/old-bundle" "$installed" || fail "$what: the old bundle is not in place as it was: $(cat "$work/out.log")"
        grep -qF "could not move the new Veltrin Cutwyn.vst3" "$work/out.log" \
            || fail "$what: the output does not say what failed: $(cat "$work/out.log")"
    fi
    [ "$(ls -A "$work/home/.vst3")" = "$(printf 'Veltrin Cutwyn (Multi Output).vst3\nVeltrin Cutwyn.vst3')" ] \
        || fail "$what: more than the two bundles in ~/.vst3: $(ls -A "$work/home/.vst3")"
    rm -rf "$work/old-bundle"
    echo "ok: $what: the $expected bundle is installed, whole, with nothing beside it"
done <<CASES
one-step swap ($swap)|VELTRIN_INSTALL_NO_SWAP=0|new
fallback without the swap|VELTRIN_INSTALL_NO_SWAP=1|new
fallback whose second rename fails|VELTRIN_INSTALL_NO_SWAP=1 PATH=$work/bin:$PATH|old
CASES

# What a run killed between the fallback's two renames leaves: the old bundle aside under the
# staged copy's name with ".old", the plug-in missing, or already replaced where the run ended
# just after the second rename. The next run puts the old bundle back or removes it; here it
# runs from the build the old bundle came from, so it keeps what it finds in place.
aside="$work/home/.vst3/.Veltrin Cutwyn.vst3.AbC123.old"
# <case> | <the plug-in in place: yes or no> | <what the run says about the old bundle>
while IFS='|' read -r what present said; do
    rm -rf "$installed"
    cp -R "$vst3" "$aside"
    if [ "$present" = yes ]; then
        cp -R "$vst3" "$installed"
        printf 'an older build\n' >"$aside/Contents/x86_64-linux/old.so"
    fi
    run_install
    diff -r "$vst3" "$installed" || fail "$what: the installed bundle is not the build's"
    grep -qxF "  $said" "$work/out.log" || fail "$what: the output does not say \"$said\": $(cat "$work/out.log")"
    grep -qxF "  kept  Veltrin Cutwyn.vst3 (the same as this build's)" "$work/out.log" \
        || fail "$what: the output does not say \"kept\": $(cat "$work/out.log")"
    [ "$(ls -A "$work/home/.vst3")" = "$(printf 'Veltrin Cutwyn (Multi Output).vst3\nVeltrin Cutwyn.vst3')" ] \
        || fail "$what: more than the two bundles in ~/.vst3: $(ls -A "$work/home/.vst3")"
    echo "ok: $what: $said"
done <<CASES
killed between the renames, the plug-in missing|no|put back Veltrin Cutwyn.vst3, left aside by an install that was cut short
killed after the renames, the plug-in in place|yes|removed .Veltrin Cutwyn.vst3.AbC123.old, left aside by an install that was cut short
CASES

# An install killed while it copies a plug-in (its whole process group, as a closed terminal
# ends it) leaves its hidden copy beside the plug-in. Its copy here goes on until the test
# kills it: a cp that copies the VST3 bundle, says so and then waits. Another install started
# meanwhile waits for the running one and leaves its copy alone; once the first is killed, it
# removes the copy and installs.
real_cp="$(command -v cp)"
mkdir "$work/stalling"
mkfifo "$work/never"
cat >"$work/stalling/cp" <<STALLING
#!/bin/sh
case "\$*" in
    *"/.Veltrin Cutwyn.vst3."*) "$real_cp" "\$@" && echo copied >"$work/copying" && read -r _ <"$work/never" ;;
    *) exec "$real_cp" "\$@" ;;
esac
STALLING
chmod +x "$work/stalling/cp"
hidden() { find "$work/home/.vst3" "$work/home/.vst" -mindepth 1 -maxdepth 1 -name '.*' -printf '%f\n'; }

# wait_while_running <what> <command...>: until the command succeeds; an install of the test's
# ending before that fails the test.
second=""
wait_while_running() {
    local what="$1" pid
    shift
    until "$@"; do
        for pid in $first $second; do
            kill -0 "$pid" 2>/dev/null || fail "an install ended before $what: $(cat "$work"/*.log)"
        done
        sleep 0.1
    done
}

HOME="$work/home" TMPDIR="$work/tmp" VELTRIN_BUILD_DIR="$newer" VELTRIN_BUILD_TYPE="$type" PATH="$work/stalling:$PATH" \
    setsid bash "$script" --no-build >"$work/first.log" 2>&1 &
first=$!
wait_while_running "its copy" test -e "$work/copying"
copy="$(hidden)"
printf '%s\n' "$copy" | grep -qx '\.Veltrin Cutwyn\.vst3\.[A-Za-z0-9]\{6\}' \
    || fail "the first install's copy is not the one hidden entry: '$copy'"

HOME="$work/home" TMPDIR="$work/tmp" VELTRIN_BUILD_DIR="$build" VELTRIN_BUILD_TYPE="$type" \
    bash "$script" --no-build >"$work/second.log" 2>&1 &
second=$!
wait_while_running "the second install waited" grep -q "^waiting for another install into $work/home/.vst3 " "$work/second.log"
[ "$(hidden)" = "$copy" ] || fail "the second install changed what the running one holds: '$(hidden)'"
echo "ok: an install started while another copies waits for it and leaves its copy alone"

kill -KILL -- -"$first"
wait "$first" 2>/dev/null || true
wait "$second" || { cat "$work/second.log"; fail "the install after the killed one failed"; }
grep -qxF "  removed $copy, a copy left by an install that was cut short" "$work/second.log" \
    || fail "the install after the killed one does not say that it removed $copy: $(cat "$work/second.log")"
[ -z "$(hidden)" ] || fail "hidden entries stay beside the plug-ins: $(hidden)"
diff -r "$vst3" "$installed" || fail "the installed bundle is not the build's after the killed install"
echo "ok: the install after one killed during its copy removes the copy ($copy) and leaves nothing hidden"

# An install killed while it generates the content (its whole process group) leaves the
# temporary folder it stages the content in, about as large as the content. Its generator here
# writes the content, leaves a private HOME where the generator makes its own (as a generation
# killed part way leaves it), says so and then waits until the test kills it. Another install
# that runs meanwhile ends whole and leaves that folder alone; the next one, once the first was
# killed, removes it, and nothing of the killed one stays in the temporary folder.
folders() { find "$work/tmp" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort; }
staged() { comm -13 "$work/folders-before" <(folders); }
stalled="$work/stalled-build"
mkdir "$stalled"
ln -s "$build/VeltrinCutwyn_artefacts" "$build/VeltrinCutwynMultiOutput_artefacts" "$stalled/"
cat >"$stalled/cutwyn-content" <<STALLING
#!/bin/sh
case "\$1" in
    --locate) exec "$build/cutwyn-content" "\$@" ;;
    *) "$build/cutwyn-content" "\$@" && mktemp -d "\${TMPDIR:-/tmp}/cutwyn-content-XXXXXX" >/dev/null \
           && echo generated >"$work/generated" && read -r _ <"$work/never" ;;
esac
STALLING
chmod +x "$stalled/cutwyn-content"
rm -rf "$content"
folders >"$work/folders-before"
HOME="$work/home" TMPDIR="$work/tmp" VELTRIN_BUILD_DIR="$stalled" VELTRIN_BUILD_TYPE="$type" \
    setsid bash "$script" --no-build --content-only >"$work/first.log" 2>&1 &
first=$!
second=""
wait_while_running "its content" test -e "$work/generated"
left="$(staged)"
[ -n "$left" ] && [ "$(printf '%s\n' "$left" | wc -l)" -eq 1 ] || fail "the generating install stages in one new folder: '$left'"
[ "$(du -sm "$work/tmp/$left" | cut -f1)" -ge 1 ] || fail "the staging folder $left holds no content"

run_install --content-only
diff -r "$work/reference" "$content" || fail "the install beside a generating one did not install the content"
[ -d "$work/tmp/$left" ] || fail "the install beside a generating one removed its folder $left"
grep -q "^removed " "$work/out.log" && fail "the install beside a generating one removed a folder: $(cat "$work/out.log")"
echo "ok: an install beside one that generates the content ends whole and leaves the other's folder alone"

kill -KILL -- -"$first"
wait "$first" 2>/dev/null || true
first=""
[ -d "$work/tmp/$left" ] || fail "the killed install's folder $left went with it"
run_install --content-only
[ -z "$(staged)" ] || fail "folders of the killed install stay in the temporary folder: $(staged)"
grep -qxF "removed $work/tmp/$left, left by an install that was cut short" "$work/out.log" \
    || fail "the install after the killed one does not say that it removed $left: $(cat "$work/out.log")"
echo "ok: the install after one killed during its generation removes the folder it left ($left)"

# The first-start step: nothing while the content is found.
before="$(listing)"
run_install --content-only --if-content-missing
[ "$(listing)" = "$before" ] || fail "the first-start step changed a HOME that has its content"

# Nor when the content locator recorded a moved folder that exists.
moved="$work/home/Music/Cutwyn"
mkdir -p "$work/home/Music"
mv "$content" "$moved"
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<Data Location="%s"/>\n' "$moved" \
    >"$work/home/Documents/Veltrin Audio/Cutwyn Data Location.txt"
before="$(listing)"
run_install --content-only --if-content-missing
[ "$(listing)" = "$before" ] || fail "the first-start step changed a HOME whose content was moved"

# The recorded folder gone: the content goes to the default folder.
rm -rf "$moved"
run_install --content-only --if-content-missing
diff -r "$work/reference" "$content" || fail "the first-start step did not install the content"
echo "ok: the first-start step installs only when the instrument would not find its content"
echo "PASS"
