#!/usr/bin/env bash
# End-to-end check of the standalone program on an X display: the window shows the
# editor at half its design size (plus the window's title bar and border), a screenshot
# lands in the build tree, the space bar toggles play and stop, and the window's Options menu
# is drawn at the scale of the instrument's own menus.
#
# usage: standalone_window_test.sh <standalone program> <screenshot folder>
# Without a DISPLAY it runs itself under a virtual X server (xvfb-run).
set -euo pipefail

app="$1"
shots="$2"

. "$(dirname "$0")/e2e_common.sh"
e2e_on_display "$@"
e2e_begin xdotool import convert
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

# menu_height <what> <x> <y>: clicks the point of the window, waits for the pop-up menu (the
# program's window named "menu"), sets h to its height on the screen and shuts it with Escape.
menu_height() {
    local m="" w
    xdotool mousemove --window "$win" "$2" "$3"
    sleep 0.2
    xdotool click --window "$win" 1
    for _ in $(seq 1 50); do
        for w in $(xdotool search --onlyvisible --pid "$pid" '' 2>/dev/null); do
            [ "$(xdotool getwindowname "$w" 2>/dev/null)" = menu ] && m=$w
        done
        [ -n "$m" ] && break
        nudge_pointer
        sleep 0.1
    done
    [ -n "$m" ] || fail "no menu opened from $1"
    import -window "$m" "$shots/standalone_menu_$1.png"
    eval "$(xdotool getwindowgeometry --shell "$m")"
    h=$HEIGHT
    xdotool key --window "$win" Escape
    for _ in $(seq 1 50); do
        xdotool getwindowname "$m" >/dev/null 2>&1 || return 0
        xdotool search --onlyvisible --pid "$pid" '' 2>/dev/null | grep -qx "$m" || return 0
        nudge_pointer
        sleep 0.1
    done
    fail "the menu from $1 stayed open after Escape"
}

# The window's own Options menu (its button at the left of the title bar) is drawn as the
# instrument's own menus are, at the editor's scale: its six rows (four entries and two
# separators) are as tall as the twelve rows of an effect slot's "FX" menu (at design
# (730, 1174): "No Effect" and the eleven effects).
menu_height fx $(( ox + 365 )) $(( oy + 587 ))
fx_row=$(( h / 12 ))
menu_height options 30 $(( oy / 2 ))
options_row=$(( h / 6 ))
[ $(( options_row - fx_row )) -le 1 ] && [ $(( fx_row - options_row )) -le 1 ] \
    || fail "the Options menu's rows are $options_row pixels tall, the FX menu's $fx_row (screenshots standalone_menu_*.png)"
echo "ok: the Options menu's rows are as tall as the FX menu's ($options_row and $fx_row pixels)"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "PASS"
