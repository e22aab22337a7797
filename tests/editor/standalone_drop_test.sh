#!/usr/bin/env bash
# End-to-end check of a file drop onto the standalone program through a real X11 drag
# (XDND), driven with xdotool: a generated drum loop is dragged from the helper's drag
# source onto the sample display, which then shows the waveform and the Start/End
# handles; the key of slice 0 then plays it and the output meter moves.
#
# usage: standalone_drop_test.sh <helper program> <screenshot folder> <standalone program>
#        standalone_drop_test.sh <helper program> <screenshot folder> --harness
# --harness drops onto the helper's own drop target instead, which checks the drag itself
# (pointer grab, XDND messages, file list and drop position) without the product.
# It always runs itself under a virtual X server of its own (xvfb-run): it takes the
# pointer and presses its buttons.
set -euo pipefail

helper="$1"
shots="$2"
target="$3"

. "$(dirname "$0")/e2e_common.sh"
e2e_on_own_display "$@"
e2e_begin xdotool import
mkdir -p "$shots"

# The name gives the tempo: one bar of kicks on 1 and 3 is as much 60 BPM as 120 to the
# estimator, and the checks below count on the slices of 120 BPM.
wav="$home/Drum Loop 120 BPM.wav"
"$helper" --write-test-wav "$wav" || fail "could not write the test loop"

if [ "$target" = "--harness" ]; then
    tx=200 ty=150
    "$helper" --drop-target $tx $ty >"$home/drop.log" 2>&1 &
    target_pid=$!
    e2e_track $target_pid
    e2e_wait_window target_win $target_pid '^Veltrin drop target$'
    drag_file "$wav" $(( tx + 150 )) $(( ty + 100 ))
    wait_for_line '^dropped ' "$home/drop.log" 20 || true
    dropped="$(grep '^dropped ' "$home/drop.log" || true)"
    [ "$dropped" = "dropped $wav at 150 100" ] || fail "drop target got '$dropped', expected 'dropped $wav at 150 100'"
    echo "ok: $dropped"
    # The drag leaves no pointer grab behind: the next click reaches the target.
    xdotool mousemove $(( tx + 40 )) $(( ty + 30 ))
    sleep 0.1
    xdotool click 1
    wait_for_line '^pressed ' "$home/drop.log" 20 || true
    grep -q '^pressed at 40 30$' "$home/drop.log" || fail "a click after the drop did not reach the target: $(cat "$home/drop.log")"
    echo "ok: a click after the drop reaches the target"
    echo "PASS"
    exit 0
fi

e2e_start_standalone "$target" "$shots/standalone_drop.log"

# Design rectangles at half scale, in window pixels: the sample display, a little wider
# for handles drawn on its edges; the output meter; the key of the loop's default start
# note, C at MIDI 24, which plays slice 0: the keys start one pixel into the key strip
# (design x 534) and are 2239/42 design pixels wide, so that C starts 14 keys in.
display="$(( ox + 270 )) $(( oy + 76 )) 1115 227"
meter="$(( ox + 976 )) $(( oy + 15 )) 75 19"
key_design_x=$(( 534 + 1 + (2239 * 14 + 21) / 42 + 26 ))
key_x=$(( wx + ox + key_design_x / 2 ))
key_y=$(( wy + oy + (1510 + 190) / 2 ))

waveform=68d1ba
handles=d37252

shot standalone_drop_before

# The main layout before anything is loaded, at half its design bounds: the "PRESETS" tab on
# in the browser column, the four mixer knobs' rings, the "Settings..." button and the meter.
accent=73e6cd
at_least() { # <count> <minimum> <what>
    [ "$1" -ge "$2" ] || fail "$3: $1 pixels, expected at least $2"
    echo "ok: $3 ($1 pixels)"
}
before="$shots/standalone_drop_before.png"
at_least "$(count "$before" "$(( ox + 11 )) $(( oy + 51 )) 122 20" $accent)" 1500 "\"PRESETS\" tab on"
for knob in "1092 Sample" "1142 Drums" "1193 Bass" "1243 Master"; do
    set -- $knob
    at_least "$(count "$before" "$(( ox + $1 )) $(( oy + 6 )) 26 26" $accent)" 5 "\"$2\" knob ring"
done
at_least "$(count "$before" "$(( ox + 1300 )) $(( oy + 11 )) 76 26" 2b2c33)" 1000 "\"Settings...\" button"
at_least "$(count "$before" "$meter" 171717)" 1000 "output meter"
[ "$(count "$shots/standalone_drop_before.png" "$display" $waveform)" -lt 50 ] \
    || fail "waveform colour in the sample display before the drop"

# The sample display shows a file dragged over it by darkening: most of its area then
# differs from the picture before the drag.
drag_shown() {
    shot standalone_drop_dragging
    [ "$("$helper" --count-changed "$before" "$shots/standalone_drop_dragging.png" $display)" -ge $(( 1115 * 227 / 2 )) ]
}

# The middle of the sample display, in screen pixels; released once the display shows the drag.
drag_file "$wav" $(( wx + ox + 274 + 553 )) $(( wy + oy + 78 + 111 )) drag_shown
echo "ok: the sample display showed the drag before the release"

# Loading, slicing and drawing take a moment, longer on a busy machine: up to twenty seconds.
shot_until_at_least standalone_drop_loaded "$display" $waveform 500 20
[ "$n" -ge 500 ] || fail "the sample display shows $n waveform pixels after the drop (screenshot standalone_drop_loaded.png)"
echo "ok: waveform after the drop ($n pixels)"

h="$(count "$shots/standalone_drop_loaded.png" "$display" $handles)"
[ "$h" -ge 20 ] || fail "Start/End handle colour in the sample display: $h pixels"
echo "ok: Start/End handles ($h pixels)"
kill -0 "$pid" 2>/dev/null || fail "the program ended"

# The loop is stretched to the project tempo once it is loaded: until the stretched audio is
# in place the sample display shows "Offline Processing..." over its progress, in white, at
# its top right (design 1912, 78, 300 x 57). The stretch starts with the load's notice,
# before the waveform is drawn, so a screenshot with the waveform and without the notice
# comes after the stretch.
stretch_notice="$(( ox + 274 + 956 )) $(( oy + 78 + 39 )) 150 28"
deadline=$(( SECONDS + 30 ))
while :; do
    shot standalone_drop_meter_quiet
    notice="$(count "$shots/standalone_drop_meter_quiet.png" "$stretch_notice" ffffff)"
    [ "$notice" -eq 0 ] && break
    [ $SECONDS -lt $deadline ] || fail "the stretch notice still shows after 30 seconds ($notice pixels, screenshot standalone_drop_meter_quiet.png)"
    sleep 0.2
done
echo "ok: the stretch has finished"

# Slice 0 from its key: the output meter moves while the key is held.
# The window has not had a click yet: the first press on the key must already play (a key
# that took the focus lost its note to the window's own focus change).
changed=0
presses=0
deadline=$(( SECONDS + 10 ))
while [ "$changed" -lt 20 ] && [ $SECONDS -lt $deadline ]; do
    presses=$(( presses + 1 ))
    xdotool mousemove "$key_x" "$key_y"
    sleep 0.1
    xdotool mousedown 1
    for _ in 1 2 3 4 5; do
        sleep 0.1
        shot standalone_drop_meter_playing
        changed="$("$helper" --count-changed "$shots/standalone_drop_meter_quiet.png" "$shots/standalone_drop_meter_playing.png" $meter)"
        [ "$changed" -ge 20 ] && break
    done
    xdotool mouseup 1
    sleep 0.2
done
[ "$changed" -ge 20 ] || fail "the output meter did not move while the key of slice 0 was held ($changed pixels changed)"
[ "$presses" -eq 1 ] || fail "the first press on the key of slice 0 played nothing (it took $presses presses)"
echo "ok: output meter moves while slice 0 plays ($changed pixels, press $presses)"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "PASS"
