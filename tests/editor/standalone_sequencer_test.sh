#!/usr/bin/env bash
# End-to-end check of the slice sequencer page of the standalone program, driven with
# xdotool through real X11 drags (XDND): a click on "SLICE SEQUENCER" shows the slice
# roll; a generated ".mid" dragged from the helper's drag source onto "Drag Midi" fills
# pattern 1, whose notes then show on the grid; "Drag Midi" dragged out of the window onto
# the helper's drop target hands it "<preset> Slice 1.mid" from the private drag-out
# folder, holding those notes.
#
# usage: standalone_sequencer_test.sh <helper program> <screenshot folder> <standalone program>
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

mid="$home/Groove.mid"
"$helper" --write-test-mid "$mid" || fail "could not write the test MIDI file"

e2e_start_standalone "$program" "$shots/standalone_sequencer.log"

# The slice roll's grid at half scale, in window pixels (design (614, 800) to (2772, 1560)):
# its lighter rows, and the notes.
grid="$(( ox + 307 )) $(( oy + 400 )) 1079 380"
light_row=37373e
note=cab364

shot sequencer_before
before_rows="$(count "$shots/sequencer_before.png" "$grid" $light_row)"

# "SLICE SEQUENCER" at (905, 590, 289, 58).
xdotool mousemove "$(screen_x $(( 905 + 144 )))" "$(screen_y $(( 590 + 29 )))"
sleep 0.2
xdotool click 1
# The page is built on its first showing, which a slow machine may take a while over.
shot_until_at_least sequencer_slice_page "$grid" $light_row $(( before_rows + 20000 )) 10
rows=$n
[ "$rows" -ge $(( before_rows + 20000 )) ] \
    || fail "no roll after the click on \"SLICE SEQUENCER\" ($before_rows lighter-row pixels before, $rows after)"
echo "ok: the slice roll is shown ($rows lighter-row pixels, $before_rows before)"
[ "$(count "$shots/sequencer_slice_page.png" "$grid" $note)" -lt 50 ] || fail "notes on the grid before the drop"

# "Drag Midi": the roll lies at (534, 660) of the design space, the button at (690, 18, 140, 50) in it.
drag_x="$(screen_x $(( 534 + 690 + 70 )))"
drag_y="$(screen_y $(( 660 + 18 + 25 )))"

# The button outlines itself while a MIDI file is dragged over it (its top edge, in window
# pixels, right of the drag source). The release waits for that outline.
outline_shown() {
    shot sequencer_dragging
    [ "$("$helper" --count-changed "$shots/sequencer_slice_page.png" "$shots/sequencer_dragging.png" \
          $(( ox + 616 )) $(( oy + 339 )) 62 1)" -ge 40 ]
}

# The drag source lies over the window just left of the button, so that every position
# the program hears of lies on the button: on a loaded machine the drag's position messages
# may stop short of the end of the way, and the drop then lands where the last one was.
drag_file "$mid" "$drag_x" "$drag_y" outline_shown $(( drag_x - 33 - 160 )) $(( drag_y - 50 ))
echo "ok: \"Drag Midi\" outlined itself while the file was over it"

shot_until_at_least sequencer_midi_dropped "$grid" $note 300 5
[ "$n" -ge 300 ] || fail "pattern 1 shows $n note pixels after the drop (screenshot sequencer_midi_dropped.png)"
echo "ok: the dropped file fills pattern 1 ($n note pixels)"
kill -0 "$pid" 2>/dev/null || fail "the program ended"

# "Drag Midi" dragged out of the window onto the helper's drop target.
drag_out "$drag_x" "$drag_y"
case "$(basename "$file")" in
    *" Slice 1.mid") ;;
    *) fail "the dropped file is named $(basename "$file"), not \"<preset> Slice 1.mid\"" ;;
esac
echo "ok: the drop target got $(basename "$file") from the private folder"

# The file holds the four notes at the pattern's times, one track at 960 ticks per quarter.
notes="$("$helper" --midi-notes "$file" | tr '\n' ' ')"
[ "$notes" = "960 1 26 0 29 960 31 1920 33 2880 " ] || fail "the dropped file holds '$notes'"
echo "ok: it holds the pattern ($notes)"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
shot sequencer_after
echo "PASS"
