#include <gtest/gtest.h>
#include "engine/voices/TymoMPESynthesiser.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"

namespace
{
// Writes what the synthesiser is told: "+60" a note starts, "-60" it ends, "s60" its key went
// up while a pedal holds it, "d60" a pedal went down under its held key, "k60" a pedal went up
// under its held key.
struct Recorder : juce::MPEInstrument::Listener
{
    void noteAdded (juce::MPENote n) override    { add ("+", n); }
    void noteReleased (juce::MPENote n) override { add ("-", n); }

    void noteKeyStateChanged (juce::MPENote n) override
    {
        add (n.keyState == juce::MPENote::sustained ? "s"
             : n.keyState == juce::MPENote::keyDownAndSustained ? "d" : "k", n);
    }

    void add (const char* what, juce::MPENote n)
    {
        log << (log.isEmpty() ? "" : " ") << what << n.initialNote;
    }

    juce::String log;
};

// One event per word: "on60", "off60", "ped1"/"ped0" (sustain), "sos1"/"sos0" (sostenuto),
// "latch1"/"latch0", "alloff"; ":5" after a word sends it on channel 5.
void play (veltrin::TymoMPEInstrument& instrument, const juce::String& events)
{
    for (auto word : juce::StringArray::fromTokens (events, " ", ""))
    {
        const int channel = word.containsChar (':') ? word.fromFirstOccurrenceOf (":", false, false).getIntValue() : 1;
        word = word.upToFirstOccurrenceOf (":", false, false);
        const int value = word.getTrailingIntValue();

        if (word.startsWith ("on"))          instrument.processNextMidiEvent (juce::MidiMessage::noteOn (channel, value, (juce::uint8) 100));
        else if (word.startsWith ("off"))    instrument.processNextMidiEvent (juce::MidiMessage::noteOff (channel, value));
        else if (word.startsWith ("ped"))    instrument.processNextMidiEvent (juce::MidiMessage::controllerEvent (channel, 64, value != 0 ? 127 : 0));
        else if (word.startsWith ("sos"))    instrument.processNextMidiEvent (juce::MidiMessage::controllerEvent (channel, 66, value != 0 ? 127 : 0));
        else if (word.startsWith ("latch"))  instrument.setLatch (value != 0);
        else if (word == "alloff")           instrument.processNextMidiEvent (juce::MidiMessage::allNotesOff (channel));
        else                                 FAIL() << "unknown event " << word;
    }
}
} // namespace

TEST (TymoMPEInstrument, PedalsHoldReleasedNotesUntilTheyGoUp)
{
    struct Case { const char* events; const char* told; int sounding; };
    const Case cases[] = {
        // The sustain pedal keeps a released note sounding; its release ends it.
        { "on60 ped1 off60",              "+60 d60 s60",            1 },
        { "on60 ped1 off60 ped0",         "+60 d60 s60 -60",        0 },
        // Notes started while it is down are held as well.
        { "ped1 on60 on62 off60 ped0",    "+60 +62 s60 k62 -60",    1 },
        // A key still down when the pedal goes up keeps its note until the key goes up.
        { "on60 ped1 ped0 off60",         "+60 d60 k60 -60",        0 },
        // Any channel's pedal acts on every note, as the notes do.
        { "on60:5 ped1:9 off60:3 ped0:2", "+60 d60 s60 -60",        0 },
        // A held note played again is ended and starts anew, still held by the pedal.
        { "ped1 on60 off60 on60",         "+60 s60 -60 +60",        1 },
        // Latch: note-offs do nothing; a new note releases the held one, which the pedal keeps.
        { "latch1 ped1 on60 off60 on62",  "+60 s60 +62",            2 },
        { "latch1 ped1 on60 on62 ped0",   "+60 s60 +62 k62 -60",    1 },
        { "latch1 on60 on62",             "+60 -60 +62",            1 },
        // Sostenuto holds only the notes whose keys were down when it went down.
        { "on60 sos1 on62 off60 off62",   "+60 d60 +62 s60 -62",    1 },
        { "on60 sos1 off60 sos0",         "+60 d60 s60 -60",        0 },
        // "All notes off" ends every note, held or not.
        { "ped1 on60 on62 off60 alloff",  "+60 +62 s60 -62 -60",    0 },
    };

    for (const auto& c : cases)
    {
        veltrin::TymoMPEInstrument instrument;
        instrument.enableLegacyMode (1, { 1, 17 });
        Recorder recorder;
        instrument.setNoteTarget (&recorder);

        play (instrument, c.events);

        EXPECT_EQ (recorder.log, juce::String (c.told)) << c.events;
        EXPECT_EQ (instrument.getNumSoundingNotes(), c.sounding) << c.events;
    }
}

TEST (TymoMPEInstrument, PedalsAllocateNothing)
{
    veltrin::TymoMPEInstrument instrument;
    instrument.enableLegacyMode (1, { 1, 17 });
    juce::MPEInstrument::Listener quiet;
    instrument.setNoteTarget (&quiet);

    std::vector<juce::MidiMessage> messages;
    messages.push_back (juce::MidiMessage::controllerEvent (1, 64, 127));
    for (int n = 0; n < 128; ++n)
        messages.push_back (juce::MidiMessage::noteOn (1 + n % 16, n, (juce::uint8) 90));
    for (int n = 0; n < 128; ++n)
        messages.push_back (juce::MidiMessage::noteOff (1 + n % 16, n));
    messages.push_back (juce::MidiMessage::controllerEvent (1, 66, 127));
    messages.push_back (juce::MidiMessage::controllerEvent (1, 64, 0));
    messages.push_back (juce::MidiMessage::controllerEvent (1, 66, 0));

    testsupport::ScopedAllocationCounter counter;
    testsupport::ScopedMallocCounter mallocs;

    for (int round = 0; round < 2; ++round)
        for (const auto& m : messages)
            instrument.processNextMidiEvent (m);

    EXPECT_EQ (counter.getCount(), 0u);
    if (testsupport::ScopedMallocCounter::isAvailable())
        EXPECT_EQ (mallocs.getCount(), 0u);
    EXPECT_EQ (instrument.getNumSoundingNotes(), 0);
}
