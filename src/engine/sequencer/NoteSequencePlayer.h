#pragma once

#include "engine/sequencer/SequenceData.h"

// Plays a slice pattern: adds the pattern's note-ons and note-offs to the block's MIDI,
// which the slice synthesiser renders later in the same block. A note plays only when
// it addresses an active slice of the bound loop sample; without a bound sample the
// pattern is silent. Starting the transport in the middle of the loop restarts the
// notes under way there, and the sample is told how far into its slice each one starts.
class NoteSequencePlayer : public SequenceData
{
public:
    explicit NoteSequencePlayer (const juce::String& elementName);

    // Audio thread. Adds the block's events to the host MIDI and returns the play
    // position as a fraction of the grid (0 when the pattern does not play).
    double renderNextBlock (juce::MidiBuffer& midi, double secondsPerBeat, int numSamples,
                            const juce::AudioPlayHead::CurrentPositionInfo& transport);

protected:
    bool notePlays (const Note& note) const noexcept override;
    juce::int64 keyForNote (const Note& note) const noexcept override { return note.pitch; }
    void noteRestarted (const Note& note, juce::int64 key, double beginSamples, juce::int64 p) noexcept override;

private:
    bool previousHostPlaying = false, wasPlaying = false, sounding = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteSequencePlayer)
};
