# Shared by the end-to-end scripts of the standalone window; sourced, not run.
#
# e2e_on_display "$@": without a DISPLAY, runs the calling script again under a virtual
# X server. e2e_on_own_display "$@" always does: for scripts that press and move the mouse
# at fixed screen places, which must not happen on a user's desktop.
e2e_on_display() {
    if [ -z "${DISPLAY:-}" ]; then
        e2e_on_own_display "$@"
    fi
}

e2e_on_own_display() {
    if [ -z "${VELTRIN_E2E_OWN_DISPLAY:-}" ]; then
        VELTRIN_E2E_OWN_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
    fi
}

# e2e_begin <tools...>: checks the tools and makes a temporary HOME ($home) that goes at
# exit, together with every program started through e2e_track. Where the script has the
# helper program ($helper), the HOME has a sound card (e2e_paced_sound_card), as a user's
# machine does: a start that finds no audio output says so in a message over the editor.
e2e_begin() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup-debian.sh installs it)"; exit 1; }
    done

    home="$(mktemp -d /tmp/veltrin-e2e-home-XXXXXX)"
    # The program's temporary files (its drag-outs among them) stay inside it too.
    mkdir -m 700 "$home/tmp"
    # A content folder in its default place, so the program opens on its layout rather
    # than on the content locator.
    local content="$home/Documents/Veltrin Audio/Cutwyn"
    mkdir -p "$content/Preset Banks"
    printf '<Settings/>\n' > "$content/Settings.txt"
    e2e_pids=()
    trap e2e_cleanup EXIT
    [ -z "${helper:-}" ] || e2e_paced_sound_card
}

e2e_track() { e2e_pids+=("$1"); }

# e2e_paced_sound_card [HOME]: ALSA without a sound card for programs started with that HOME
# (the temporary one by default): the default device writes into the helper's ($helper) paced
# sink, so the audio thread runs at the pace of a real card (the null device alone never
# blocks); <HOME>/alsa.log says "playing" once audio flows into it.
e2e_paced_sound_card() {
    local dir="${1:-$home}"
    printf '#!/bin/sh\nhead -c 4096 >/dev/null && echo playing >>"%s"\nexec "%s" --paced-sink 176400\n' \
        "$dir/alsa.log" "$helper" >"$dir/alsa-sink"
    chmod +x "$dir/alsa-sink"
    cat >"$dir/.asoundrc" <<EOF
pcm.!default {
    type plug
    slave { pcm "veltrin_paced"; format S16_LE; rate 44100; channels 2 }
}
pcm.veltrin_paced {
    type file
    slave.pcm "null"
    file "|exec '$dir/alsa-sink'"
    format "raw"
}
EOF
}

# Every program the test started ends with it: asked first, then, after five seconds (a
# loaded machine), made to.
e2e_cleanup() {
    local p i
    for p in "${e2e_pids[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    for p in "${e2e_pids[@]}"; do
        for i in $(seq 50); do
            kill -0 "$p" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$home"
}

fail() { echo "FAIL: $*"; exit 1; }

# e2e_wait_window <variable> <pid> <title regex>: sets the variable to the id of the
# program's visible window. Polled rather than waited on: other programs' windows may
# come and go meanwhile, and a window that vanishes during one search makes that search fail.
e2e_wait_window() {
    local p="$2" title="$3" w=""
    for _ in $(seq 1 150); do
        w="$(xdotool search --onlyvisible --pid "$p" --name "$title" 2>/dev/null | head -n 1 || true)"
        [ -n "$w" ] && { printf -v "$1" '%s' "$w"; return 0; }
        kill -0 "$p" 2>/dev/null || fail "the program ended before its window appeared ($title)"
        sleep 0.2
    done
    fail "no window appeared ($title)"
}

# e2e_start_standalone <program> <log>: starts the program with the temporary HOME and
# sets pid, win, the window's screen position (wx, wy) and size (WIDTH, HEIGHT) and the
# editor's top left inside the window (ox, oy): the window adds a border on each side and
# a title bar on top.
e2e_start_standalone() {
    HOME="$home" XDG_CONFIG_HOME="$home/.config" TMPDIR="$home/tmp" "$1" >"$2" 2>&1 &
    pid=$!
    e2e_track "$pid"
    e2e_wait_window win "$pid" '^Veltrin Cutwyn$'
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "the program ended"

    eval "$(xdotool getwindowgeometry --shell "$win")"
    echo "window ${WIDTH}x${HEIGHT} at ($X, $Y)"
    wx=$X
    wy=$Y

    local border=$(( (WIDTH - editor_w) / 2 ))
    local title=$(( HEIGHT - editor_h - 2 * border ))
    [ $(( WIDTH - editor_w )) -ge 0 ] && [ $(( (WIDTH - editor_w) % 2 )) -eq 0 ] && [ "$border" -le 8 ] \
        || fail "window width $WIDTH does not hold a $editor_w wide editor"
    [ "$title" -ge 0 ] && [ "$title" -le 60 ] || fail "window height $HEIGHT does not hold an $editor_h high editor"
    ox=$border
    oy=$(( title + border ))
}

# The editor at half its design size.
editor_w=1388
editor_h=884

# The program reads its X connection only when input arrives on it (JUCE's event loop waits
# for the socket to become readable): an event that came in during one of the program's own
# round trips to the server (the pointer queries of its timers, which a loaded machine may
# hold up) waits in the program's queue until the next input. A click or a drop message
# stuck that way is handled at the next movement of the pointer, which a still pointer never
# sends. nudge_pointer moves it a pixel off and back, as a hand resting on the mouse does.
nudge_pointer() {
    xdotool mousemove_relative -- 1 0
    xdotool mousemove_relative -- -1 0
}

# shot <name>: a screenshot of the standalone window into the screenshot folder. Scripts
# take them again and again while they wait for what a click or a drop brings: the pointer
# is nudged each time.
shot() {
    nudge_pointer
    xdotool windowraise "$win"
    import -window "$win" "$shots/$1.png"
}

# message_window [<title>]: the id of the program's "Audio device stopped" message (or the one
# with that title), if it shows. (--all: a window that meets every criterion, not any one of them)
message_window() { xdotool search --all --onlyvisible --pid "$pid" --name "^${1:-Audio device stopped}\$" 2>/dev/null | head -n 1 || true; }

# close_from_title_bar: ends the program through its window's close button, as a user does
# (which saves its settings), and waits until it has ended.
close_from_title_bar() {
    local title_bar=$(( oy - ox ))
    xdotool mousemove --window "$win" $(( WIDTH - ox - title_bar * 3 / 5 )) $(( ox + title_bar / 2 ))
    xdotool click --window "$win" 1
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; nudge_pointer; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end from its close button"
    return 0
}

# start_without_output <folder> <log>: starts the program in a HOME of its own at the folder
# (the same content, no sound card) where ALSA has no output either: its configuration, read
# from an empty file (ALSA_CONFIG_PATH, exported for what follows too), makes no device,
# whatever cards there are.
start_without_output() {
    mkdir -p "$1/.config"
    mkdir -m 700 "$1/tmp"
    cp -R "$home/Documents" "$1/"
    : >"$1/alsa.conf"
    export ALSA_CONFIG_PATH="$1/alsa.conf"
    home="$1" e2e_start_standalone "$program" "$2"
}

# expect_no_output_message <screenshot> <what>: the program says that it found no audio output
# (its message, screenshot <screenshot>.png), else the test fails; sets alert to the message.
expect_no_output_message() {
    for _ in $(seq 1 100); do [ -n "$(message_window 'No audio output')" ] && break; sleep 0.1; done
    alert="$(message_window 'No audio output')"
    [ -n "$alert" ] || fail "$2: the program does not say that it found no audio output"
    import -window "$alert" "$shots/$1.png"
}

# close_keeping_no_setup <HOME>: the message's button takes it away; the window's close button
# ends the program as a user does, which saves its settings: no device setup among them.
close_keeping_no_setup() {
    xdotool key --window "$alert" Return
    for _ in $(seq 1 100); do [ -z "$(message_window 'No audio output')" ] && break; nudge_pointer; sleep 0.1; done
    [ -z "$(message_window 'No audio output')" ] || fail "the message stays after its button"
    close_from_title_bar
    local settings="$1/.config/Veltrin Cutwyn.settings"
    [ -f "$settings" ] || fail "the program saved no settings"
    grep -q '<DEVICESETUP' "$settings" && fail "the start without an output kept its setup: $(grep DEVICESETUP "$settings")"
    return 0
}

# count <png> <area> <rrggbb>: pixels of the colour in the area ("x y w h" in the window).
count() { "$helper" --count-colour "$1" $2 "$3"; }

# changed <a.png> <b.png> <area>: pixels of the area that differ between the two pictures.
changed() { "$helper" --count-changed "$1" "$2" $3; }

# area <x> <y> <w> <h>: a design rectangle as the window shows it at half scale ("x y w h"
# in window pixels); screen_x / screen_y: a design coordinate on the screen.
area() { echo "$(( ox + $1 / 2 )) $(( oy + $2 / 2 )) $(( $3 / 2 )) $(( $4 / 2 ))"; }
screen_x() { echo $(( wx + ox + $1 / 2 )); }
screen_y() { echo $(( wy + oy + $1 / 2 )); }

# click_design <x> <y>: a click at a design point of the editor, sent to its window.
click_design() {
    xdotool mousemove --window "$win" $(( ox + $1 / 2 )) $(( oy + $2 / 2 ))
    sleep 0.2
    xdotool click --window "$win" 1
}

# shot_until_at_least <name> <area> <rrggbb> <minimum> <seconds>: takes screenshot <name> again and
# again until the area holds at least that many pixels of the colour or the time is up;
# sets n to the last count.
shot_until_at_least() {
    local deadline=$(( SECONDS + $5 ))
    n=0
    while :; do
        shot "$1"
        n="$(count "$shots/$1.png" "$2" "$3")"
        [ "$n" -ge "$4" ] || [ $SECONDS -ge $deadline ] && break
        sleep 0.2
    done
}

# wait_for_line <regex> <file> <tenths of a second>: until a line of the file matches.
wait_for_line() {
    for _ in $(seq 1 "$3"); do
        grep -q "$1" "$2" && return 0
        sleep 0.1
    done
    return 1
}

# wait_for_line_moving <regex> <file> <tenths of a second> <screen x> <screen y>: as
# wait_for_line, with the pointer at the point, nudged every half second (see nudge_pointer):
# a drop whose last message is stuck in a program's queue finishes then.
wait_for_line_moving() {
    local i
    xdotool mousemove "$4" "$5"
    for i in $(seq 1 "$3"); do
        grep -q "$1" "$2" && return 0
        [ $(( i % 5 )) -eq 0 ] && nudge_pointer
        sleep 0.1
    done
    return 1
}

# drag_file <file> <screen x> <screen y> [<ready check> [<source x> <source y>]]: presses the
# mouse in the drag source of the helper program ($helper), moves in steps to the point,
# lingers there and releases. The 160 x 100 source window lies at the given screen place,
# by default at the bottom right, clear of the standalone window (which the server centres).
# The source sends a position only for a move made after the target answered the one
# before, so a busy target may not have heard of the last moves of the way, and the drop
# lands where the target last heard of (or nowhere, when it has not answered at all). Small
# moves over the point, ending on it, keep the positions coming. With a ready check (a
# command that succeeds once the target shows the drag over the point; "" for none) they
# go on until it succeeds, for up to 20 seconds; without one, six moves.
drag_file() {
    local file="$1" tx="$2" ty="$3" ready="${4:-}" sx="${5:-1740}" sy="${6:-1080}" log="$home/drag.log"
    "$helper" --drag-source "$file" $sx $sy >"$log" 2>&1 &
    local source=$!
    e2e_track "$source"
    local source_win
    e2e_wait_window source_win "$source" '^Veltrin drag source$'
    sleep 0.3

    local x0=$(( sx + 80 )) y0=$(( sy + 50 )) steps=16
    xdotool mousemove $x0 $y0
    sleep 0.2
    xdotool mousedown 1
    sleep 0.2
    for i in $(seq 1 $steps); do
        xdotool mousemove $(( x0 + (tx - x0) * i / steps )) $(( y0 + (ty - y0) * i / steps ))
        sleep 0.05
    done
    local rounds=0 deadline=$(( SECONDS + 20 ))
    while :; do
        for d in 4 0; do
            xdotool mousemove $(( tx + d )) $(( ty + d ))
            sleep 0.2
        done
        rounds=$(( rounds + 1 ))
        if [ -z "$ready" ]; then
            [ $rounds -ge 3 ] && break
        else
            "$ready" && break
            if [ $SECONDS -ge $deadline ]; then
                xdotool mouseup 1
                fail "the target never showed the drag over ($tx, $ty)"
            fi
        fi
    done
    sleep 0.2
    xdotool mouseup 1

    # The target finishes the drop on its message thread, which a loaded machine may keep busy.
    wait_for_line_moving '^drag ended$' "$log" 300 "$tx" "$ty" || true
    grep -q '^drag started$' "$log" || fail "the drag did not start: $(cat "$log")"
    grep -q '^drag ended$' "$log" || fail "the drag did not end: $(cat "$log")"
    echo "ok: dragged $(basename "$file") to ($tx, $ty)"
}

# drag_out <screen x> <screen y>: presses the mouse at the point and drags out of the
# standalone window onto the helper's drop target, which it opens at the top right of the
# screen, clear of the standalone window (which the server centres); then releases. Sets
# file to the path the target got, which must lie in the program's private drag-out folder.
drag_out() {
    local x="$1" y="$2" tx=1680 ty=60
    "$helper" --drop-target $tx $ty >"$home/drop.log" 2>&1 &
    local target_pid=$!
    e2e_track $target_pid
    local target_win
    e2e_wait_window target_win $target_pid '^Veltrin drop target$'
    sleep 0.3

    xdotool mousemove "$x" "$y"
    sleep 0.2
    xdotool mousedown 1
    sleep 0.2
    # Out of the control and the window in steps; past the window the drag becomes the
    # system's, once the pointer has been over nothing of the program for a moment.
    local i d steps=16
    for i in $(seq 1 $steps); do
        xdotool mousemove $(( x + (tx + 100 - x) * i / steps )) $(( y + (ty + 100 - y) * i / steps ))
        sleep 0.05
    done
    for i in $(seq 1 20); do
        d=$(( i % 2 == 1 ? 4 : 0 ))
        xdotool mousemove $(( tx + 100 + d )) $(( ty + 100 + d ))
        sleep 0.2
    done
    xdotool mouseup 1

    # The program, the drag's source, hands the file over on its message thread: the hand
    # goes back to it.
    wait_for_line_moving '^dropped ' "$home/drop.log" 200 "$x" "$y" || true
    local dropped folder="$home/tmp/veltrin-cutwyn-drag-$(id -u)"
    dropped="$(grep '^dropped ' "$home/drop.log" || true)"
    file="$(printf '%s\n' "$dropped" | sed -n 's/^dropped \(.*\) at [0-9]* [0-9]*$/\1/p')"
    [ -n "$file" ] || fail "the drop target got '$dropped'"
    [ "$(dirname "$file")" = "$folder" ] || fail "the dropped file $file is not in the private drag-out folder $folder"
}
