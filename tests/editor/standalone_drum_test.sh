#!/usr/bin/env bash
# End-to-end check of the drum sequencer page of the standalone program, driven with
# xdotool through real X11 drags (XDND): a click on "DRUM SEQUENCER" shows the page; a
# generated WAV dragged from the helper's drag source onto track 3's pad loads it (its
# waveform and its name show on the pad); the pad dragged out of the window onto the
# helper's drop target hands it the pad's audio as a file from the private drag-out folder.
#
# usage: standalone_drum_test.sh <helper program> <screenshot folder> <standalone program>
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

wav="$home/Kick Drum.wav"
"$helper" --write-test-wav "$wav" || fail "could not write the test sample"

e2e_start_standalone "$program" "$shots/standalone_drum.log"

# The drum page lies at (534, 660) of the design space. In it: the "Velocity" switch at
# (437, 979, 100, 40), on at the start and drawn in the accent colour; track 3's pad at
# (90, 270, 180, 79), its picture above its name box (the last 20 pixels).
accent=73e6cd
velocity="$(area 971 1639 100 40)"
picture="$(area 628 934 172 54)"
name_box="$(area 628 990 172 18)"

shot drum_before
before="$(count "$shots/drum_before.png" "$velocity" $accent)"

# "DRUM SEQUENCER" at (1264, 590, 229, 58).
xdotool mousemove "$(screen_x $(( 1264 + 114 )))" "$(screen_y $(( 590 + 29 )))"
sleep 0.2
xdotool click 1
shot_until_at_least drum_page "$velocity" $accent $(( before + 300 )) 5
[ "$n" -ge $(( before + 300 )) ] \
    || fail "no drum page after the click on \"DRUM SEQUENCER\" ($before accent pixels on \"Velocity\" before, $n after)"
echo "ok: the drum page is shown (\"Velocity\" on: $n accent pixels, $before before)"
[ "$(count "$shots/drum_page.png" "$picture" $accent)" -lt 20 ] || fail "a waveform on track 3's pad before the drop"

# The pad shows a file dragged over it with a veil over its picture.
pad_shows_drag() {
    shot drum_dragging
    [ "$(changed "$shots/drum_page.png" "$shots/drum_dragging.png" "$picture")" -ge 1000 ]
}

# The WAV onto the middle of track 3's pad, released once the pad shows the drag; the drag
# source lies just left of the pad so that every position the program hears of lies on
# the page.
pad_x="$(screen_x $(( 624 + 90 )))"
pad_y="$(screen_y $(( 930 + 30 )))"
drag_file "$wav" "$pad_x" "$pad_y" pad_shows_drag $(( pad_x - 60 - 160 )) $(( pad_y - 50 ))
echo "ok: the pad showed the drag before the release"

shot_until_at_least drum_dropped "$picture" $accent 60 10
[ "$n" -ge 60 ] || fail "track 3's pad shows $n waveform pixels after the drop (screenshot drum_dropped.png)"
echo "ok: the dropped WAV is on track 3's pad ($n waveform pixels)"
text="$(changed "$shots/drum_page.png" "$shots/drum_dropped.png" "$name_box")"
[ "$text" -ge 20 ] || fail "the name box of track 3 shows no name after the drop ($text pixels changed)"
echo "ok: the name box shows the sample's name ($text pixels changed)"
kill -0 "$pid" 2>/dev/null || fail "the program ended"

# The pad dragged out of the window onto the helper's drop target.
drag_out "$pad_x" "$pad_y"
case "$(basename "$file")" in
    *"Kick Drum.wav") ;;
    *) fail "the dropped file is named $(basename "$file"), not after the pad's sample \"Kick Drum\"" ;;
esac
[ -s "$file" ] || fail "the dropped file $file is empty or gone"
echo "ok: the drop target got $(basename "$file") from the private folder"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
shot drum_after
echo "PASS"
