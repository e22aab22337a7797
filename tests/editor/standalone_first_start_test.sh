#!/usr/bin/env bash
# End-to-end check of the first start on a fresh machine: from a HOME without any content,
# the run command's content step (the install script's --content-only --if-content-missing)
# puts the factory content in place; the standalone program then opens on its editor, not
# on the content locator, and prints nothing of a JACK server that does not run; the preset
# browser lists the presets of the bank "Factory"; a click on one loads it (its loop shows in
# the sample display) and "P" plays it: the output meter moves. A first start where no JACK
# server runs and ALSA has no output either opens no device and says that it found no audio
# output; ended from its window, it keeps no device setup.
#
# usage: standalone_first_start_test.sh <helper program> <screenshot folder> <standalone program>
#                                       <install script> <build folder> <build type>
# It always runs itself under a virtual X server of its own (xvfb-run): it takes the
# pointer and presses its buttons.
set -euo pipefail

helper="$1"
shots="$2"
program="$3"
install="$4"
build="$5"
type="$6"

. "$(dirname "$0")/e2e_common.sh"
e2e_on_own_display "$@"
e2e_begin xdotool import
mkdir -p "$shots"

# Not even the small content folder the other checks start from.
rm -rf "$home/Documents"
HOME="$home" TMPDIR="$home/tmp" VELTRIN_BUILD_DIR="$build" VELTRIN_BUILD_TYPE="$type" \
    bash "$install" --content-only --if-content-missing --no-build >"$home/install.log" 2>&1 \
    || fail "the content step failed: $(cat "$home/install.log")"
bank="$home/Documents/Veltrin Audio/Cutwyn/Preset Banks/Factory"
count="$(find "$bank" -mindepth 1 -maxdepth 1 -type d | wc -l)"
[ "$count" -ge 3 ] || fail "the content step put $count presets into the bank Factory"
echo "ok: the content step installed the bank Factory with $count presets"

# No JACK server runs under this name: the start looks for one and says nothing of it.
export JACK_DEFAULT_SERVER="veltrin-e2e-none-$$"
e2e_start_standalone "$program" "$shots/standalone_first_start.log"
! grep -E "Cannot connect to server|jack server is not running|JackShmReadWritePtr" "$shots/standalone_first_start.log" \
    || fail "the start without a JACK server printed libjack's messages (standalone_first_start.log)"
echo "ok: the start without a JACK server prints no message of libjack"

# The locator's page, drawn in 0f0f0f, would cover the top of the editor.
shot first_start
n="$(count "$shots/first_start.png" "$(area 100 100 2500 80)" 0f0f0f)"
[ "$n" -lt 2000 ] || fail "the content locator shows ($n pixels; screenshot first_start.png)"
echo "ok: the editor opens, not the content locator"

# The preset list lies at (0, 837, 531, 830) of the design space: one 38-pixel row per
# preset, drawn in 2a2a32 (412e2e when selected), and nothing below the last.
row_pixels() { # <png> <row>
    local a
    a="$(area 0 $(( 837 + 38 * $2 + 4 )) 500 30)"
    echo $(( $(count "$1" "$a" 2a2a32) + $(count "$1" "$a" 412e2e) ))
}
deadline=$(( SECONDS + 10 ))
while :; do
    shot first_start_presets
    [ "$(row_pixels "$shots/first_start_presets.png" $(( count - 1 )))" -ge 1500 ] || [ $SECONDS -ge $deadline ] && break
    sleep 0.2
done
for r in $(seq 0 $(( count - 1 ))); do
    n="$(row_pixels "$shots/first_start_presets.png" "$r")"
    [ "$n" -ge 1500 ] || fail "no preset in row $r of the preset list ($n pixels; screenshot first_start_presets.png)"
done
n="$(row_pixels "$shots/first_start_presets.png" "$count")"
[ "$n" -le 50 ] || fail "a row past the $count presets of the bank Factory ($n pixels)"
echo "ok: the preset browser lists the $count presets of the bank Factory"

# A click on the last preset loads it: its loop's waveform (68d1ba) fills the sample display.
display="$(( ox + 270 )) $(( oy + 76 )) 1115 227"
click_design 250 $(( 837 + 38 * (count - 1) + 19 ))
shot_until_at_least first_start_loaded "$display" 68d1ba 500 20
[ "$n" -ge 500 ] || fail "the sample display shows $n waveform pixels after the click on the preset (screenshot first_start_loaded.png)"
echo "ok: the preset's loop is loaded ($n waveform pixels)"

# "P" at design (2674, 618) plays its patterns: the output meter moves.
meter="$(( ox + 976 )) $(( oy + 15 )) 75 19"
shot first_start_quiet
click_design 2674 618
changed=0
deadline=$(( SECONDS + 15 ))
while [ "$changed" -lt 20 ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.1
    shot first_start_playing
    changed="$(changed "$shots/first_start_quiet.png" "$shots/first_start_playing.png" "$meter")"
done
[ "$changed" -ge 20 ] || fail "the output meter did not move after \"P\" ($changed pixels changed; screenshot first_start_playing.png)"
echo "ok: \"P\" plays the preset: the output meter moves ($changed pixels)"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
kill "$pid"

# --- A first start in a HOME of its own where ALSA has no output, still without a JACK server.
start_without_output "$home/no-output" "$shots/standalone_no_output.log"
expect_no_output_message standalone_no_output "the start without a JACK server and without an ALSA output"
echo "ok: without a JACK server and without an ALSA output, the first start says that it found no audio output"
close_keeping_no_setup "$home/no-output"
echo "ok: ended from its window, it keeps no device setup"
echo "PASS"
