/*
 * Shared pieces for the sequencer tests: a fake sample, a made-up transport position, note
 * builders, a collector that turns MIDI blocks into comparable events, and two listeners that
 * record what they are told.
 */
#pragma once

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include <vector>
#include "engine/sequencer/SequenceData.h"

namespace seqtest
{
constexpr double rate = 44100.0;

// A stand-in for the loop sample with the fields a slice pattern reads and writes.
struct FakeSample
{
    std::atomic<int> baseNote { 36 };
    std::atomic<int> firstActiveSlice { 0 }, lastActiveSlice { 15 };
    // Atomic because tests write and read the offsets directly while a player may use them from
    // another thread. The braces start them all at zero.
    std::array<std::atomic<juce::int64>, 128> noteStartOffsets {};
};

inline juce::AudioPlayHead::CurrentPositionInfo transportAt (juce::int64 samples, bool playing, double bpm = 120.0)
{
    juce::AudioPlayHead::CurrentPositionInfo info;
    info.bpm = bpm;
    info.timeSigNumerator = 4;
    info.timeSigDenominator = 4;
    info.timeInSamples = samples;
    // Follows from the sample count, so both agree: 22050 samples give 0.5 seconds.
    info.timeInSeconds = (double) samples / rate;
    info.isPlaying = playing;
    return info;
}

// One MIDI event at an absolute sample of the run.
struct Event
{
    juce::int64 sample;
    bool on;
    int key, velocity;

    bool operator== (const Event& o) const { return sample == o.sample && on == o.on && key == o.key && velocity == o.velocity; }
};

inline void collect (const juce::MidiBuffer& midi, juce::int64 blockStart, std::vector<Event>& out)
{
    for (const auto m : midi)
    {
        const auto msg = m.getMessage();

        // Makes the position absolute, so an event 10 samples into a block starting at 512 is
        // stored at 522. A note-on with velocity 0 counts as an off.
        if (msg.isNoteOnOrOff())
            out.push_back ({ blockStart + m.samplePosition, msg.isNoteOn(), msg.getNoteNumber(), (int) msg.getVelocity() });
    }
}

inline SequenceData::Note note (int pitch, float start, float length, float velocity = 0.8f, juce::int64 id = 0)
{
    SequenceData::Note n;
    n.pitch = pitch;
    n.start = start;
    n.length = length;
    n.velocity = velocity;
    n.id = id;
    return n;
}

inline void setNotes (SequenceData& s, std::initializer_list<SequenceData::Note> list)
{
    // A named list is needed because setNotes empties the one it is given.
    SequenceData::NoteList notes;
    for (auto n : list)
        notes.add (n);
    s.setNotes (notes);
}

struct PlayRecorder : SequenceData::PlayListener
{
    void playStateChanged (bool playing, int index) override
    {
        // Calls past the 64th are counted but not stored, so check count before reading an entry.
        if (count < (int) calls.size())
            calls[(size_t) count] = { playing, index };
        ++count;
    }

    std::array<std::pair<bool, int>, 64> calls {};
    int count = 0;
};

struct ChangeCounter : veltrin::GenericParameter::Listener
{
    void genericParameterChanged (veltrin::GenericParameter*) override { ++count; }
    int count = 0;
};
} // namespace seqtest
