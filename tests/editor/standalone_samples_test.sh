#!/usr/bin/env bash
# End-to-end check of the sample browser of the standalone program, driven with xdotool:
# a click on "SAMPLES" shows the bank "Factory" with its file; the file row dragged out of
# the window onto the helper's drop target hands over a copy from the private drag-out
# folder while the library file stays; the row dragged onto the sample display loads it.
# Then the program started in a HOME without content opens on the content locator.
#
# usage: standalone_samples_test.sh <helper program> <screenshot folder> <standalone program>
# It always runs itself under a virtual X server of its own (xvfb-run): it takes the
# pointer and presses its buttons.
set -euo pipefail

helper="$1"
shots="$2"
program="$3"

. "$(dirname "$0")/e2e_common.sh"
e2e_on_own_display "$@"
e2e_begin xdotool import
mkdir -p "$shots"

bank="$home/Documents/Veltrin Audio/Cutwyn/Samples/Factory"
mkdir -p "$bank"
"$helper" --write-test-wav "$bank/Kick.wav" || fail "could not write the test sample"
bytes="$(stat -c %s "$bank/Kick.wav")"

e2e_start_standalone "$program" "$shots/standalone_samples.log"

# The file tree lies at (0, 838, 531, 830) of the design space, 38-pixel rows drawn in
# 2a2a32; the sample display at (549, 96, 2212, 470).
row_cell=2a2a32
first_row="$(area 40 840 440 34)"
display="$(area 560 160 2190 380)"

shot samples_before
[ "$(count "$shots/samples_before.png" "$first_row" $row_cell)" -lt 200 ] || fail "file rows before \"SAMPLES\""

# "SAMPLES" at (268, 102, 244, 41).
xdotool mousemove "$(screen_x $(( 268 + 122 )))" "$(screen_y $(( 102 + 20 )))"
sleep 0.2
xdotool click 1
shot_until_at_least samples_tab "$first_row" $row_cell 2000 10
[ "$n" -ge 2000 ] || fail "no file row after the click on \"SAMPLES\" ($n pixels; screenshot samples_tab.png)"
echo "ok: \"SAMPLES\" shows the bank's file ($n row pixels)"

row_x="$(screen_x 200)"
row_y="$(screen_y $(( 838 + 19 )))"

# The row dragged out of the window: a copy in the private folder; the library file stays.
drag_out "$row_x" "$row_y"
[ "$(basename "$file")" = "Kick.wav" ] || fail "the dropped file is named $(basename "$file"), not Kick.wav"
[ "$(stat -c %s "$file")" = "$bytes" ] || fail "the copy $file differs in size from the library file"
[ "$(stat -c %s "$bank/Kick.wav")" = "$bytes" ] || fail "the library file changed or went"
echo "ok: the drop target got a private copy of Kick.wav; the library file stays"

# The row dragged onto the sample display loads the file there.
xdotool mousemove "$row_x" "$row_y"
sleep 0.2
xdotool mousedown 1
for i in $(seq 1 12); do
    xdotool mousemove $(( row_x + ( $(screen_x 1650) - row_x ) * i / 12 )) $(( row_y + ( $(screen_y 330) - row_y ) * i / 12 ))
    sleep 0.05
done
sleep 0.3
xdotool mouseup 1
# The display's picture changes over most of its area once the file is loaded.
deadline=$(( SECONDS + 20 ))
while :; do
    shot samples_loaded
    n="$(changed "$shots/samples_tab.png" "$shots/samples_loaded.png" "$display")"
    [ "$n" -ge 20000 ] || [ $SECONDS -ge $deadline ] && break
    sleep 0.2
done
[ "$n" -ge 20000 ] || fail "the sample display changed in $n pixels after the drag (screenshot samples_loaded.png)"
echo "ok: the dragged row loaded into the sample display ($n pixels changed)"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
kill "$pid"
wait "$pid" 2>/dev/null || true

# Without content the program opens on the locator, its page drawn in 0f0f0f.
rm -rf "$home/Documents"
e2e_start_standalone "$program" "$shots/standalone_locator.log"
shot_until_at_least content_locator_window "$(area 100 100 2500 80)" 0f0f0f 20000 10
[ "$n" -ge 20000 ] || fail "no content locator without content ($n pixels; screenshot content_locator_window.png)"
echo "ok: the locator covers the editor when the content is missing"
echo "PASS"
