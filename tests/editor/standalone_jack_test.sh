#!/usr/bin/env bash
# End-to-end check of the standalone program with a JACK server running (the dummy backend at
# 48 kHz and 256 frames, under a server name of its own), driven with xdotool:
# - a first start in a fresh HOME (no saved device setup) on a machine that has an ALSA sound
#   card too opens the server: the program's two outputs are on it, connected to the
#   server's playback ports, silent until the space bar plays the saved bass pattern, then
#   not (recorded from the ports);
# - the server stopped (TERM, then KILL) while the program plays: the program says that the
#   audio device stopped; the server started again under the same name gets the program's
#   outputs back, connected, with sound, and the message goes;
# - a user whose saved device setup names ALSA (as the Audio/MIDI settings save it) gets
#   ALSA: the program's audio reaches ALSA and it puts no port on the server;
# - a first start beside a server that drives no sound card (no playback ports) and has a
#   MIDI-only client, which JUCE would list as the first output "device", gets ALSA;
# - the same first start where ALSA has no output either, beside a recorder on that server,
#   opens no device and says that it found no output; ended from its window, it keeps no device
#   setup in its settings, and the next start, beside a server that drives a sound card, plays
#   into it.
# Without a server the program starts on ALSA: the other standalone checks run that way.
#
# usage: standalone_jack_test.sh <helper program> <screenshot folder> <standalone program>
# Where the JACK server cannot start, it says why and exits with 77 (skipped, for CTest).
# It always runs itself under a virtual X server of its own (xvfb-run): it clicks and
# presses keys.
set -euo pipefail

helper="$1"
shots="$2"
program="$3"

. "$(dirname "$0")/e2e_common.sh"
e2e_on_own_display "$@"
e2e_begin xdotool import jackd jack_lsp jack_rec jack_wait
mkdir -p "$shots"

skip() { echo "SKIP: $*"; exit 77; }

rate=48000
frames=256
export JACK_DEFAULT_SERVER="veltrin-e2e-$$"
# The dummy backend drives no sound card: nothing to reserve on the session bus.
export JACK_NO_AUDIO_RESERVATION=1

client="Veltrin Cutwyn"
program_ports() { jack_lsp 2>/dev/null | grep "^$client:" || true; }
server_running() { jack_wait -c 2>/dev/null | grep -qx running; }

# A sound card for each HOME (e2e_paced_sound_card): JUCE opens the first kind of device that
# has devices: without a card that would be JACK whatever the program chose.

# peak <wav>: the largest sample magnitude of a recording.
peak() { "$helper" --peak-level "$1"; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# start_server [<dummy backend options>]: starts the JACK server named $JACK_DEFAULT_SERVER and
# waits until it answers; sets jackd_pid. Where it cannot start, the test is skipped.
start_server() {
    server_running && fail "a JACK server named $JACK_DEFAULT_SERVER runs already"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r $rate -p $frames "$@" >"$home/jackd.log" 2>&1 &
    jackd_pid=$!
    e2e_track $jackd_pid
    local deadline=$(( SECONDS + 20 ))
    until server_running; do
        kill -0 $jackd_pid 2>/dev/null || skip "the JACK server did not start: $(tail -n 5 "$home/jackd.log")"
        [ $SECONDS -lt $deadline ] || skip "the JACK server did not answer within 20 seconds: $(tail -n 5 "$home/jackd.log")"
        sleep 0.1
    done
}

# --- The server.
start_server
echo "ok: JACK server $JACK_DEFAULT_SERVER runs (dummy backend, $rate Hz, $frames frames)"

# --- A first start in a fresh HOME, with a saved state (the program keeps it in its settings
# file, beside a saved device setup, of which there is none) whose bass pattern plays a tone.
settings="$home/.config/Veltrin Cutwyn.settings"
HOME="$home" TMPDIR="$home/tmp" "$helper" --write-song-state "$settings" "Jack Song" --no-effects \
    || fail "could not write the saved state"
grep -q DEVICESETUP "$settings" && fail "the fresh HOME has a saved device setup"
e2e_start_standalone "$program" "$shots/standalone_jack.log"

# expect_outputs_on_server <what>: waits for the program's two outputs on the server, each
# connected to its playback port.
expect_outputs_on_server() {
    local ports n
    for _ in $(seq 1 300); do
        ports="$(program_ports)"
        printf '%s\n' "$ports" | grep -qx "$client:out_2" && break
        sleep 0.1
    done
    printf '%s\n' "$ports" | grep -qx "$client:out_1" && printf '%s\n' "$ports" | grep -qx "$client:out_2" \
        || fail "$1: the program's outputs are not on the JACK server: '$ports'"
    for n in 1 2; do
        jack_lsp -c "$client:out_$n" 2>/dev/null | grep -qx "[[:space:]]*system:playback_$n" \
            || fail "$1: $client:out_$n is not connected to system:playback_$n: $(jack_lsp -c "$client:out_$n" 2>&1)"
    done
}

expect_outputs_on_server "the first start"
echo "ok: the first start opens the JACK server: out_1 and out_2 play into system:playback_1 and 2"

# record <name>: one second (jack_rec records whole seconds) of both outputs.
record() {
    jack_rec -f "$home/$1.wav" -d 1 "$client:out_1" "$client:out_2" >"$home/jack_rec.log" 2>&1 \
        || fail "jack_rec failed: $(cat "$home/jack_rec.log")"
}

record before
level="$(peak "$home/before.wav")"
above "$level" 0.001 && fail "the outputs are not silent before the space bar (peak $level)"
echo "ok: silent before the space bar (peak $level)"

# A click on an empty part of the editor gives it the keyboard focus; then space plays.
xdotool mousemove --window "$win" $(( ox + 700 )) $(( oy + 20 ))
xdotool click --window "$win" 1
sleep 0.3
xdotool key --window "$win" space
# expect_sound <name> <what>: records until the outputs are not silent, for up to ten seconds.
expect_sound() {
    level=0
    for take in $(seq 1 10); do
        record "$1_$take"
        level="$(peak "$home/$1_$take.wav")"
        above "$level" 0.01 && return 0
    done
    fail "$2: the outputs stayed silent for $take seconds (peak $level)"
}

expect_sound playing "after the space bar"
echo "ok: the space bar plays through JACK (peak $level, recording $take)"
shot standalone_jack_playing

# --- The server goes away while the program plays, and comes back under the same name.
for signal in TERM KILL; do
    kill -$signal $jackd_pid
    wait $jackd_pid 2>/dev/null || true
    for _ in $(seq 1 100); do [ -n "$(message_window)" ] && break; sleep 0.1; done
    [ -n "$(message_window)" ] || fail "no message that the audio device stopped after the server's $signal"
    import -window "$(message_window)" "$shots/standalone_jack_stopped_$signal.png"
    echo "ok: the server ended by $signal: the program says that the audio device stopped"

    start_server
    expect_outputs_on_server "the server started again after its $signal"
    expect_sound "back_$signal" "the server started again after its $signal"
    for _ in $(seq 1 100); do [ -z "$(message_window)" ] && break; sleep 0.1; done
    [ -z "$(message_window)" ] || fail "the message stays after the server came back from its $signal"
    echo "ok: the server started again after its $signal: the outputs are back, connected, with sound (peak $level), and the message went"
done

kill "$pid"
for _ in $(seq 1 100); do [ -z "$(program_ports)" ] && break; sleep 0.1; done
[ -z "$(program_ports)" ] || fail "the ports of the ended program stay on the JACK server: $(program_ports)"

# other_home <folder>: a HOME of its own with the same content and sound card.
other_home() {
    mkdir -p "$1/.config"
    mkdir -m 700 "$1/tmp"
    cp -R "$home/Documents" "$1/"
    e2e_paced_sound_card "$1"
}

# start_expecting_alsa <HOME> <what>: a start with that HOME plays into ALSA and puts no port
# on the JACK server.
start_expecting_alsa() {
    home="$1" e2e_start_standalone "$program" "$shots/standalone_jack_$(basename "$1").log"
    for _ in $(seq 1 300); do grep -q '^playing$' "$1/alsa.log" 2>/dev/null && break; sleep 0.1; done
    grep -q '^playing$' "$1/alsa.log" 2>/dev/null || fail "$2: the program's audio never reached ALSA (its ports: $(program_ports))"
    [ -z "$(program_ports)" ] || fail "$2: the program has ports on the JACK server: $(program_ports)"
}

# --- A user whose saved setup names ALSA, in a HOME of its own with the same sound card.
user="$home/alsa-user"
other_home "$user"
cat >"$user/.config/Veltrin Cutwyn.settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Default ALSA Output" audioInputDeviceName=""
                 audioDeviceRate="44100.0"/>
  </VALUE>
</PROPERTIES>
SETTINGS
start_expecting_alsa "$user" "with a saved ALSA setup"
echo "ok: a saved ALSA setup reopens ALSA while the JACK server runs, with no port on the server"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
kill "$pid"

# --- A first start beside a server that drives no sound card: no playback ports, and a client
# with a MIDI input alone (JUCE lists it as an output "device", the first one here).
kill $jackd_pid
wait $jackd_pid 2>/dev/null || true
start_server -P 0
jack_midi_dump >"$home/midi_dump.log" 2>&1 &
e2e_track $!
for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q '^midi-monitor:' && break; sleep 0.1; done
jack_lsp 2>/dev/null | grep -q '^midi-monitor:' || fail "the MIDI-only client is not on the server: $(jack_lsp 2>&1)"
[ -z "$(jack_lsp 2>/dev/null | grep '^system:playback')" ] || fail "the server has playback ports"
other_home "$home/cardless"
start_expecting_alsa "$home/cardless" "beside a server without a sound card"
echo "ok: a server without playback ports and with a MIDI-only client leaves the first start on ALSA"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
kill "$pid"

# --- A first start on a machine where ALSA has no output either (its configuration, read from
# an empty file, makes no device, whatever cards there are), beside the same server with a
# recorder (jack_rec recording a metronome): JUCE would list the recorder as an output "device"
# and play into it. The program opens no device: no port on the server, and it says so.
jack_metro -b 120 -n metro >"$home/metro.log" 2>&1 &
e2e_track $!
for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -qx 'metro:120_bpm' && break; sleep 0.1; done
jack_rec -f "$home/recorder.wav" -d 600 metro:120_bpm >"$home/recorder.log" 2>&1 &
e2e_track $!
for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q '^jackrec:input' && break; sleep 0.1; done
jack_lsp 2>/dev/null | grep -q '^jackrec:input' || fail "the recorder is not on the server: $(jack_lsp 2>&1)"
silent="$home/no-output"
start_without_output "$silent" "$shots/standalone_jack_no_output.log"
# The device opens before the window shows.
[ -z "$(program_ports)" ] || fail "the program has ports on the server: $(program_ports); the recorder's: $(jack_lsp -c jackrec:input1 2>&1)"
expect_no_output_message standalone_jack_no_output "beside a server without playback ports"
echo "ok: without an ALSA output, beside a server without playback ports and with a recorder, the first start opens no device and says so"
close_keeping_no_setup "$silent"
echo "ok: ended from its window, it keeps no device setup"

# --- The next start in the same HOME, ALSA still without an output, beside a server that drives a
# sound card: it looks for an output again and plays into the server's playback ports.
kill $jackd_pid
wait $jackd_pid 2>/dev/null || true
start_server
home="$silent" e2e_start_standalone "$program" "$shots/standalone_jack_next_start.log"
expect_outputs_on_server "the start after one without an output"
[ -z "$(message_window 'No audio output')" ] || fail "the start with an output says that it found none"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "ok: the next start, beside a server with a sound card, plays through it"
echo "PASS"
