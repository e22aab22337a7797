#pragma once

// Which JACK client the standalone program sends its audio to on a first start (no saved
// device setup). JUCE's JACK device type lists as an output "device" every client that has
// an input port of any kind, in the server's order, and takes the first: a MIDI bridge or
// another program (a recorder, a sound server's JACK layer lists its devices and bridges by
// name) may come before the sound card, and the program's audio then goes nowhere audible.
// The sound card is the client of the server's physical audio playback ports: "system"
// under jackd, the card's own name under a sound server's JACK layer.

#include <juce_core/juce_core.h>
#include <jack/jack.h>

#include <vector>

namespace veltrin
{

// One port as the server lists it: its full name ("client:port"), its type and its flags
// (JackPortFlags).
struct JackPortInfo
{
    juce::String name;
    juce::String type;
    unsigned long flags = 0;
};

// The client (the part of a port's name before the first ':', as JUCE names its devices) of
// the first physical audio playback port in the list; empty where there is none, and the
// program then starts on ALSA.
inline juce::String physicalPlaybackClient (const std::vector<JackPortInfo>& ports)
{
    constexpr unsigned long wanted = JackPortIsPhysical | JackPortIsInput;

    for (const auto& port : ports)
        if ((port.flags & wanted) == wanted && port.type == JACK_DEFAULT_AUDIO_TYPE)
            return port.name.upToFirstOccurrenceOf (":", false, false);

    return {};
}

} // namespace veltrin
