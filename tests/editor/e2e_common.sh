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
# exit, together with every program started through e2e_track.
e2e_begin() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup-debian.sh installs it)"; exit 1; }
    done

    home="$(mktemp -d /tmp/veltrin-e2e-home-XXXXXX)"
    e2e_pids=()
    trap e2e_cleanup EXIT
}

e2e_track() { e2e_pids+=("$1"); }

e2e_cleanup() {
    local p
    for p in "${e2e_pids[@]}"; do
        if kill -0 "$p" 2>/dev/null; then
            kill "$p" 2>/dev/null || true
            wait "$p" 2>/dev/null || true
        fi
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
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$1" >"$2" 2>&1 &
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

# shot <name>: a screenshot of the standalone window into the screenshot folder.
shot() {
    xdotool windowraise "$win"
    import -window "$win" "$shots/$1.png"
}
