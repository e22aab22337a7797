#!/usr/bin/env bash
# End-to-end check of the standalone program's pages, driven with xdotool: the window
# opens on the main editor page; a click on "Settings..." shows the settings page over
# the layout and a click on "< Cancel/Back" hides it again.
#
# usage: standalone_settings_test.sh <helper program> <screenshot folder> <standalone program>
# It always runs itself under a virtual X server of its own (xvfb-run): it moves the
# pointer and clicks.
set -euo pipefail

helper="$1"
shots="$2"
app="$3"

. "$(dirname "$0")/e2e_common.sh"
e2e_on_own_display "$@"
e2e_begin xdotool import
mkdir -p "$shots"

# count <png> <design x y w h> <rrggbb>: pixels of the colour in a design rectangle, which
# the window shows at half scale.
count() {
    local png="$1" colour="$3"
    set -- $2
    "$helper" --count-colour "$png" $(( ox + $1 / 2 )) $(( oy + $2 / 2 )) $(( $3 / 2 )) $(( $4 / 2 )) "$colour"
}

at_least() { # <count> <minimum> <what>
    [ "$1" -ge "$2" ] || fail "$3: $1 pixels, expected at least $2"
    echo "ok: $3 ($1 pixels)"
}

at_most() { # <count> <maximum> <what>
    [ "$1" -le "$2" ] || fail "$3: $1 pixels, expected at most $2"
    echo "ok: $3 ($1 pixels)"
}

# shot_until <name> <design rect> <colour> <minimum> <maximum>: screenshots until the
# count of the colour in the rectangle lies in the range, for about five seconds.
shot_until() {
    local n=0
    for _ in $(seq 1 25); do
        shot "$1"
        n="$(count "$shots/$1.png" "$2" "$3")"
        [ "$n" -ge "$4" ] && [ "$n" -le "$5" ] && break
        sleep 0.2
    done
    echo "$n"
}

e2e_start_standalone "$app" "$shots/standalone_settings.log"

accent=73e6cd
title=ff7f50
# Design rectangles: the main editor page's "Preserve Formants" toggle (on by default,
# drawn in the accent colour), the settings page's title.
formants="1024 759 154 58"
title_area="968 104 833 72"

n="$(shot_until standalone_main_page "$formants" $accent 800 100000)"
at_least "$n" 800 "main editor page: \"Preserve Formants\" on"
at_most "$(count "$shots/standalone_main_page.png" "$title_area" $title)" 10 "no settings title on the main page"

# "Settings..." at design (2601, 22, 152, 52).
click_design 2677 48
n="$(shot_until standalone_settings_page "$title_area" $title 200 100000)"
at_least "$n" 200 "settings page: \"Global Settings\" title"
at_most "$(count "$shots/standalone_settings_page.png" "$formants" $accent)" 50 "the main page lies under the settings page"

# "< Cancel/Back" at design (1968, 64, 568, 104).
click_design 2252 116
n="$(shot_until standalone_settings_closed "$title_area" $title 0 10)"
at_most "$n" 10 "back: the settings title is gone"
at_least "$(count "$shots/standalone_settings_closed.png" "$formants" $accent)" 800 "back: the main editor page shows again"
at_most "$(count "$shots/standalone_settings_closed.png" "2601 22 152 52" $accent)" 50 "back: \"Settings...\" is off again"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "PASS"
