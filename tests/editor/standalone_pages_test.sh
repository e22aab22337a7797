#!/usr/bin/env bash
# End-to-end check of the bass sequencer page and the playlist page of the standalone
# program, driven with xdotool: the program starts from a saved state that holds a bass
# tone, a bass pattern and a song that plays it; a click on "BASS SEQUENCER" shows the bass
# page with the tone on its sample pad; a click on "PLAYLIST" shows the song's blocks on
# the playlist grid; its "Bounce to Wav..." covers the window with the bounce overlay while
# the song and its stems are written to the desktop, then removes the overlay and shows
# the export folder in the file manager; "Drag Midi" drags the song out of the window as
# "<preset> Playlist.mid", "Clear All" empties the grid and that file dropped onto the grid
# brings the song back.
#
# usage: standalone_pages_test.sh <helper program> <screenshot folder> <standalone program>
# It always runs itself under a virtual X server of its own (xvfb-run): it moves the
# pointer and clicks.
set -euo pipefail

helper="$1"
shots="$2"
program="$3"

. "$(dirname "$0")/e2e_common.sh"
e2e_on_own_display "$@"
e2e_begin xdotool import
mkdir -p "$shots"

# The saved state, where the standalone program keeps it between runs.
preset="Night Song"
HOME="$home" TMPDIR="$home/tmp" "$helper" --write-song-state "$home/.config/Veltrin Cutwyn.settings" "$preset" \
    || fail "could not write the saved state"

# The file manager the program opens after a bounce: a stand-in that notes what it was given.
mkdir -p "$home/bin"
cat >"$home/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$home/revealed.log"
EOF
chmod +x "$home/bin/xdg-open"
export PATH="$home/bin:$PATH"

e2e_start_standalone "$program" "$shots/standalone_pages.log"

accent=73e6cd
block=cab364
# Design rectangles. The pages lie at (534, 660): the bass page's sample pad at (14, 106,
# 387, 130) in it; the playlist's visible grid at (6, 78, 2222, 986).
pad="$(area 548 766 387 130)"
playlist_grid="$(area 540 738 2200 960)"

shot pages_main
pad_before="$(count "$shots/pages_main.png" "$pad" $accent)"
blocks_before="$(count "$shots/pages_main.png" "$playlist_grid" $block)"

# "BASS SEQUENCER" at (1623, 590, 229, 58): the saved bass tone shows on the sample pad.
click_design $(( 1623 + 114 )) $(( 590 + 29 ))
shot_until_at_least pages_bass "$pad" $accent $(( pad_before + 200 )) 10
[ "$n" -ge $(( pad_before + 200 )) ] \
    || fail "no bass tone on the bass page's pad after the click on \"BASS SEQUENCER\" ($pad_before accent pixels before, $n after)"
echo "ok: the bass page shows the saved bass tone on its pad ($n accent pixels, $pad_before before)"

# "PLAYLIST" at (1982, 590, 289, 58): the saved song's two blocks on the grid.
click_design $(( 1982 + 144 )) $(( 590 + 29 ))
shot_until_at_least pages_playlist "$playlist_grid" $block $(( blocks_before + 2000 )) 10
[ "$n" -ge $(( blocks_before + 2000 )) ] \
    || fail "no blocks on the playlist grid after the click on \"PLAYLIST\" ($blocks_before block pixels before, $n after)"
echo "ok: the playlist page shows the saved song ($n block pixels, $blocks_before before)"
blocks_shown=$n
[ "$(count "$shots/pages_playlist.png" "$pad" $accent)" -le "$pad_before" ] || fail "the bass page still shows"
kill -0 "$pid" 2>/dev/null || fail "the program ended"

# "Bounce to Wav..." at (2242 - 420, 18, 230, 50) in the playlist page. The overlay darkens
# the whole window, the preset browser on the left among it.
browser="$(area 20 300 480 1300)"
folder="$home/Desktop/Veltrin Cutwyn Playlist Export/$preset"
click_design $(( 534 + 1822 + 115 )) $(( 660 + 18 + 25 ))
clicked=$(date +%s%N)
overlay=0
deadline=$(( SECONDS + 10 ))
while [ $SECONDS -lt $deadline ]; do
    shot pages_bouncing
    overlay="$(changed "$shots/pages_playlist.png" "$shots/pages_bouncing.png" "$browser")"
    [ "$overlay" -ge 100000 ] && break
    sleep 0.1
done
[ "$overlay" -ge 100000 ] || fail "no bounce overlay after the click on \"Bounce to Wav...\" ($overlay pixels changed)"
echo "ok: the bounce overlay covers the window ($overlay pixels changed)"

# The song and the stem of the row it plays, then the overlay goes and the folder shows.
for _ in $(seq 1 600); do
    [ -s "$home/revealed.log" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended during the bounce"
    sleep 0.1
done
[ -s "$home/revealed.log" ] || fail "the bounce did not end within a minute"
echo "the bounce took about $(( ($(date +%s%N) - clicked) / 1000000 )) ms"
for wav in "$preset.wav" "$preset Bass Stem.wav"; do
    [ -s "$folder/$wav" ] || fail "no $wav in $folder: $(ls "$folder" 2>&1 | tr '\n' ' ')"
    [ "$(head -c 4 "$folder/$wav")" = RIFF ] || fail "$wav is no WAV file"
done
echo "ok: the bounce wrote $(ls "$folder" | tr '\n' ',' | sed 's/,$//; s/,/, /g')"
grep -qF "$home/Desktop/Veltrin Cutwyn Playlist Export" "$home/revealed.log" \
    || fail "the file manager was shown $(cat "$home/revealed.log"), not the export folder"
echo "ok: the file manager was shown the export folder"

after=0
for _ in $(seq 1 25); do
    shot pages_bounced
    after="$(changed "$shots/pages_playlist.png" "$shots/pages_bounced.png" "$browser")"
    [ "$after" -le 2000 ] && break
    sleep 0.2
done
[ "$after" -le 2000 ] || fail "the bounce overlay stays after the bounce ($after pixels changed)"
echo "ok: the overlay is gone after the bounce"

# The view followed the bounce's playhead no further than the song: its blocks still show.
n="$(count "$shots/pages_bounced.png" "$playlist_grid" $block)"
[ "$n" -ge $(( blocks_shown / 2 )) ] || fail "the song's blocks are out of view after the bounce ($n block pixels, $blocks_shown before)"
echo "ok: the song stays in view ($n block pixels)"

# "Drag Midi" at (2242 - 600, 18, 160, 50) in the playlist page, dragged out of the window:
# the song as "<preset> Playlist.mid", its blocks as notes on their rows ("Bass 1" is row 8,
# "Slice 1" row 0, from bar 9).
drag_out "$(screen_x $(( 534 + 1642 + 80 )))" "$(screen_y $(( 660 + 18 + 25 )))"
[ "$(basename "$file")" = "$preset Playlist.mid" ] || fail "the dragged file is named $(basename "$file"), not \"$preset Playlist.mid\""
notes="$("$helper" --midi-notes "$file" | tr '\n' ' ')"
[ "$notes" = "960 1 8 0 0 30720 " ] || fail "the dragged file holds '$notes'"
echo "ok: \"Drag Midi\" dragged out $(basename "$file") holding the song ($notes)"
cp "$file" "$home/Song.mid"

# "Clear All" at (2242 - 180, 18, 160, 50) empties the grid.
click_design $(( 534 + 2062 + 80 )) $(( 660 + 18 + 25 ))
for _ in $(seq 1 25); do
    shot pages_cleared
    n="$(count "$shots/pages_cleared.png" "$playlist_grid" $block)"
    [ "$n" -le 50 ] && break
    sleep 0.2
done
[ "$n" -le 50 ] || fail "blocks stay on the grid after \"Clear All\" ($n block pixels)"
echo "ok: \"Clear All\" emptied the grid"

# The file dropped back onto the grid fills its rows again. The drag source lies over the
# grid just left of the point, so that every position the program hears of lies on it.
drop_x="$(screen_x 1600)"
drop_y="$(screen_y 1200)"
drag_file "$home/Song.mid" "$drop_x" "$drop_y" "" $(( drop_x - 60 - 160 )) $(( drop_y - 50 ))
shot_until_at_least pages_dropped "$playlist_grid" $block $(( blocks_shown / 2 )) 10
if [ "$n" -lt $(( blocks_shown / 2 )) ]; then
    # The grid shows nothing while a file is dragged over it, so the drag cannot wait for the
    # program to have heard of its positions; on a busy machine it may not have, and the
    # drop then lands nowhere. The same file dragged again.
    echo "the drop was not taken ($n block pixels): dragging again"
    drag_file "$home/Song.mid" "$drop_x" "$drop_y" "" $(( drop_x - 60 - 160 )) $(( drop_y - 50 ))
    shot_until_at_least pages_dropped "$playlist_grid" $block $(( blocks_shown / 2 )) 10
fi
[ "$n" -ge $(( blocks_shown / 2 )) ] || fail "the dropped song shows no blocks on the grid ($n block pixels)"
echo "ok: the song dropped on the grid shows again ($n block pixels)"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "PASS"
