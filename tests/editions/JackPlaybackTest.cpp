/*
 * Checks which client name physicalPlaybackClient picks from a list of JACK ports. Each table
 * entry pairs a hand-written port list with the name expected from it, and the one test runs the
 * table through the function, so no running server is asked. A further server layout needs one
 * more entry and no new code.
 */
#include "editions/JackPlayback.h"

#include <gtest/gtest.h>

using veltrin::JackPortInfo;
using veltrin::physicalPlaybackClient;

namespace
{
// JACK tells audio from MIDI by a port's type string, so the cases use the library's own two
// strings.
constexpr const char* audio = JACK_DEFAULT_AUDIO_TYPE;
constexpr const char* midi = JACK_DEFAULT_MIDI_TYPE;
// JACK names a direction from the port's side: a sound card's playback port is an input, because
// programs write into it, and its capture port is an output.
constexpr unsigned long physicalIn = JackPortIsPhysical | JackPortIsInput | JackPortIsTerminal;
constexpr unsigned long physicalOut = JackPortIsPhysical | JackPortIsOutput | JackPortIsTerminal;

struct ServerCase
{
    const char* what;
    std::vector<JackPortInfo> ports; // in the server's order
    const char* expected;            // "" for none: the program starts on ALSA
};

// Port lists as servers hand them out: JUCE's JACK device type would take the client of the
// first input port of any kind.
const std::vector<ServerCase> servers {
    { "jackd driving a sound card",
      { { "system:capture_1", audio, physicalOut }, { "system:capture_2", audio, physicalOut },
        { "system:playback_1", audio, physicalIn }, { "system:playback_2", audio, physicalIn } },
      "system" },
    { "a MIDI-only program first",
      { { "midi-monitor:input", midi, JackPortIsInput },
        { "system:playback_1", audio, physicalIn }, { "system:playback_2", audio, physicalIn } },
      "system" },
    { "a MIDI bridge first, its ports physical",
      { { "a2j:Midi Through [14] (playback): Midi Through Port-0", midi, physicalIn },
        { "a2j:Midi Through [14] (capture): Midi Through Port-0", midi, physicalOut },
        { "system:playback_1", audio, physicalIn } },
      "system" },
    { "an audio program first",
      { { "recorder:in_1", audio, JackPortIsInput }, { "recorder:in_2", audio, JackPortIsInput },
        { "system:playback_1", audio, physicalIn }, { "system:playback_2", audio, physicalIn } },
      "system" },
    { "a sound server's JACK layer: bridges and devices by name, no system",
      { { "Midi-Bridge:Midi Through Port-0 (playback)", midi, physicalIn },
        { "Firefox:output_FL", audio, JackPortIsOutput },
        { "Built-in Audio Analog Stereo:capture_FL", audio, physicalOut },
        { "Built-in Audio Analog Stereo:playback_FL", audio, physicalIn },
        { "Built-in Audio Analog Stereo:playback_FR", audio, physicalIn } },
      "Built-in Audio Analog Stereo" },
    { "a sound card that only captures",
      { { "recorder:in_1", audio, JackPortIsInput }, { "system:capture_1", audio, physicalOut } },
      "" },
    { "no physical port (a server for programs only)",
      { { "a2j:Midi Through Port-0", midi, physicalIn }, { "recorder:in_1", audio, JackPortIsInput },
        { "player:out_1", audio, JackPortIsOutput } },
      "" },
    { "no server", {}, "" },
};
} // namespace

// A port counts when it is audio, physical and an input at once. In the table recorder:in_1 lacks
// the physical flag, the a2j playback port is MIDI and system:capture_1 is an output, so lists
// holding no better port expect "".
TEST (JackPlayback, TakesTheClientOfThePhysicalAudioPlaybackPorts)
{
    for (const auto& server : servers)
        EXPECT_EQ (physicalPlaybackClient (server.ports), juce::String (server.expected)) << server.what;
}
