#!/usr/bin/env bash
# End-to-end check of the standalone program on an X display: the window shows the
# editor at half its design size (plus the window's title bar and border), a screenshot
# lands in the build tree, the space bar toggles play and stop, and the window's Options menu
# and its Audio/MIDI Settings dialog are drawn at the scale of the instrument's own menus.
#
# usage: standalone_window_test.sh <standalone program> <screenshot folder> <helper program>
# Without a DISPLAY it runs itself under a virtual X server (xvfb-run).
set -euo pipefail

app="$1"
shots="$2"
helper="$3"

. "$(dirname "$0")/e2e_common.sh"
e2e_on_display "$@"
e2e_begin xdotool import convert compare
mkdir -p "$shots"

# "srgb(r,g,b)" or "srgba(r,g,b,a)" of one pixel of a PNG, as "r g b".
pixel() {
    convert "$1" -format "%[pixel:p{$2,$3}]" info: | sed -E 's/^srgba?\(([0-9]+),([0-9]+),([0-9]+).*$/\1 \2 \3/'
}

# Whether a pixel matches an expected "r g b" within a tolerance of 3 per channel.
pixel_is() {
    local file="$1" x="$2" y="$3" want="$4"
    read -r r g b <<< "$(pixel "$file" "$x" "$y")"
    read -r wr wg wb <<< "$want"
    for pair in "$r $wr" "$g $wg" "$b $wb"; do
        read -r have expected <<< "$pair"
        [ $(( have > expected ? have - expected : expected - have )) -le 3 ] || return 1
    done
}

# changed_pixels <a.png> <b.png> <x> <y> <w> <h>: pixels of the area that differ between the pictures.
changed_pixels() {
    convert "$1" -crop "${5}x${6}+${3}+${4}" +repage "$home/a.png"
    convert "$2" -crop "${5}x${6}+${3}+${4}" +repage "$home/b.png"
    compare -metric AE -fuzz 2% "$home/a.png" "$home/b.png" null: 2>&1 >/dev/null || true
}

expect_pixel() {
    local file="$1" x="$2" y="$3" want="$4" what="$5"
    pixel_is "$file" "$x" "$y" "$want" || fail "$what: pixel ($x, $y) is ($(pixel "$file" "$x" "$y")), expected ($want)"
    echo "ok: $what"
}

# Takes screenshots until the pixel shows the expected colour (the program may be slow
# on a busy machine), at most for about five seconds.
expect_pixel_soon() {
    local name="$1" x="$2" y="$3" want="$4" what="$5"
    for _ in $(seq 1 25); do
        shot "$name"
        pixel_is "$shots/$name.png" "$x" "$y" "$want" && { echo "ok: $what"; return 0; }
        sleep 0.2
    done
    expect_pixel "$shots/$name.png" "$x" "$y" "$want" "$what"
}

e2e_start_standalone "$app" "$shots/standalone.log"

shot standalone_window
echo "screenshot: $shots/standalone_window.png"

# Design points at half scale: the slicer panel and the pages area in the panel colour,
# the browser column in the window colour.
expect_pixel "$shots/standalone_window.png" $(( ox + 750 )) $(( oy + 75 )) "39 40 47" "slicer panel colour"
expect_pixel "$shots/standalone_window.png" $(( ox + 750 )) $(( oy + 600 )) "39 40 47" "pages colour"
expect_pixel "$shots/standalone_window.png" $(( ox + 50 )) $(( oy + 500 )) "20 20 20" "browser column colour"

# "P" and "S" at design (2646, 590) and (2706, 590): off at start. Probed in the middle
# of their symbols (play triangle, stop square): grey when off, orange when on.
px=$(( ox + 1337 )); py=$(( oy + 309 ))
sx=$(( ox + 1367 )); sy=$(( oy + 309 ))
off="185 187 190"
on="233 126 91"
expect_pixel "$shots/standalone_window.png" $px $py "$off" "play off at start"
expect_pixel "$shots/standalone_window.png" $sx $sy "$off" "stop off at start"

# A click on an empty part of the editor gives it the keyboard focus; then space plays.
# Events go to the window itself, whatever else is on the screen.
xdotool mousemove --window "$win" $(( ox + 700 )) $(( oy + 20 ))
xdotool click --window "$win" 1
sleep 0.3
xdotool key --window "$win" space
expect_pixel_soon standalone_space_play $px $py "$on" "space: play on"
expect_pixel "$shots/standalone_space_play.png" $sx $sy "$off" "space: stop off"

xdotool key --window "$win" space
expect_pixel_soon standalone_space_stop $sx $sy "$on" "space again: stop on"
expect_pixel "$shots/standalone_space_stop.png" $px $py "$off" "space again: play off"

# open_menu <what> <x> <y> [<window>]: clicks the point of the window (the program's main window
# by default), waits for the pop-up menu (the program's window named "menu"), takes its
# screenshot and sets menu to its id, mx, my to its place on the screen, mw to its width and h
# to its height.
open_menu() {
    local w target="${4:-$win}"
    menu=""
    xdotool mousemove --window "$target" "$2" "$3"
    sleep 0.2
    xdotool click --window "$target" 1
    for _ in $(seq 1 50); do
        for w in $(xdotool search --onlyvisible --pid "$pid" '' 2>/dev/null); do
            [ "$(xdotool getwindowname "$w" 2>/dev/null)" = menu ] && menu=$w
        done
        [ -n "$menu" ] && break
        nudge_pointer
        sleep 0.1
    done
    [ -n "$menu" ] || fail "no menu opened from $1"
    import -window "$menu" "$shots/standalone_menu_$1.png"
    eval "$(xdotool getwindowgeometry --shell "$menu")"
    mx=$X
    my=$Y
    mw=$WIDTH
    h=$HEIGHT
}

# close_menu <what> [<window>]: shuts the open menu with Escape, pressed in the window it
# opened from (the main window by default).
close_menu() {
    xdotool key --window "${2:-$win}" Escape
    for _ in $(seq 1 50); do
        xdotool getwindowname "$menu" >/dev/null 2>&1 || return 0
        xdotool search --onlyvisible --pid "$pid" '' 2>/dev/null | grep -qx "$menu" || return 0
        nudge_pointer
        sleep 0.1
    done
    fail "the menu from $1 stayed open after Escape"
}

# The window's own Options menu (its button at the left of the title bar) is drawn as the
# instrument's own menus are, at the editor's scale: its six rows (four entries and two
# separators) are as tall as the twelve rows of an effect slot's "FX" menu (at design
# (730, 1174): "No Effect" and the eleven effects).
open_menu fx $(( ox + 365 )) $(( oy + 587 ))
fx_height=$h
close_menu fx
fx_row=$(( fx_height / 12 ))
shot standalone_before_options
open_menu options 30 $(( oy / 2 ))
options_height=$h
options_row=$(( options_height / 6 ))
[ $(( options_row - fx_row )) -le 1 ] && [ $(( fx_row - options_row )) -le 1 ] \
    || fail "the Options menu's rows are $options_row pixels tall, the FX menu's $fx_row (screenshots standalone_menu_*.png)"
echo "ok: the Options menu's rows are as tall as the FX menu's ($options_row and $fx_row pixels)"

# Its first entry opens the Audio/MIDI Settings dialog. Where the menu was, the editor shows
# again, with the pointer resting (no event of its own to repaint it by).
options_area="$(( mx - wx )) $(( my - wy + options_row )) $mw $(( options_height - options_row ))"
xdotool mousemove $(( mx + 40 )) $(( my + options_row / 2 ))
sleep 0.2
xdotool click 1
dialog=""
for _ in $(seq 1 50); do
    dialog="$(xdotool search --all --onlyvisible --pid "$pid" --name '^Audio/MIDI Settings$' 2>/dev/null | head -n 1 || true)"
    [ -n "$dialog" ] && break
    sleep 0.1
done
[ -n "$dialog" ] || fail "no Audio/MIDI Settings dialog opened from the Options menu"
for _ in $(seq 1 25); do
    import -window "$win" "$shots/standalone_settings_dialog_editor.png"
    left="$(changed_pixels "$shots/standalone_before_options.png" "$shots/standalone_settings_dialog_editor.png" $options_area)"
    [ "$left" -eq 0 ] && break
    sleep 0.2
done
[ "$left" -eq 0 ] || fail "the Options menu's picture stays on the editor under the dialog ($left pixels, standalone_settings_dialog_editor.png)"
echo "ok: the editor shows again where the Options menu was"

# The dialog's device type drop-down (the top row of JUCE's device selector: from 35 % of the
# width, 15 pixels down, 24 high at the editor's default scale) opens a menu of two rows, ALSA
# and JACK, as tall as the FX menu's rows. The menus' border is what the Options menu has
# beyond its six rows at the FX menu's row height.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
open_menu device_types $(( WIDTH * 65 / 100 )) 27 "$dialog"
border=$(( options_height - (fx_height - options_height) ))
types_row=$(( (h - border) / 2 ))
[ $(( types_row - fx_row )) -le 1 ] && [ $(( fx_row - types_row )) -le 1 ] \
    || fail "the device type menu's rows are $types_row pixels tall, the FX menu's $fx_row (screenshots standalone_menu_*.png)"
echo "ok: the settings dialog's device type menu's rows are as tall as the FX menu's ($types_row and $fx_row pixels)"
close_menu device_types "$dialog"
import -window "$dialog" "$shots/standalone_settings_dialog.png"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "PASS"
