#!/usr/bin/env bash
# End-to-end check of the preset browser of the standalone program, driven with xdotool
# through a real X11 drag (XDND): a bank zip named "Drums (1).zip" dragged from the helper's
# drag source onto the bank list is installed by the zip job as the bank "Drums", which
# then shows as the selected row of the list.
#
# usage: standalone_browser_test.sh <helper program> <screenshot folder> <standalone program>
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

zip="$home/Drums (1).zip"
"$helper" --write-test-bank-zip "$zip" Drums || fail "could not write the test bank zip"

e2e_start_standalone "$program" "$shots/standalone_browser.log"

# The bank list lies at (0, 246, 531, 492) of the design space, 38-pixel rows; the
# selected row is drawn in 412e2e.
selected=412e2e
list="$(area 0 246 531 492)"
first_row="$(area 0 246 512 38)"

shot browser_before
[ "$(count "$shots/browser_before.png" "$first_row" $selected)" -lt 20 ] || fail "a selected bank before the drop"

# The list darkens while a file is dragged over it.
list_shows_drag() {
    shot browser_dragging
    [ "$(changed "$shots/browser_before.png" "$shots/browser_dragging.png" "$list")" -ge 10000 ]
}

list_x="$(screen_x 265)"
list_y="$(screen_y 492)"
drag_file "$zip" "$list_x" "$list_y" list_shows_drag
echo "ok: the bank list showed the drag before the release"

shot_until_at_least browser_zip_installed "$first_row" $selected 1000 10
[ "$n" -ge 1000 ] || fail "no selected bank row after the drop ($n pixels; screenshot browser_zip_installed.png)"
echo "ok: the installed bank is the selected row ($n pixels)"

preset="$(find "$home" -path '*/Preset Banks/Drums/Kick/Kick.cutwyn' | head -n 1)"
[ -n "$preset" ] || fail "the bank \"Drums\" was not installed under \"Preset Banks\""
echo "ok: installed as $preset"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "PASS"
