#pragma once

#include "engine/sequencer/SequenceData.h"

// Plays the playlist (the song): each block of the playlist is a note on the row of a
// pattern (rows 0-3 slice patterns 1-4, 4-7 drum patterns 1-4, 8-11 bass patterns
// 1-4) and sounds as that row's trigger key (row + note offset) in the host MIDI, which
// the pattern triggers of the same block turn into starts and stops. It follows the
// transport's position; without looping nothing sounds past the playlist's end.
class PlaylistSequencePlayer : public SequenceData
{
public:
    static constexpr int numPatterns = 12;

    explicit PlaylistSequencePlayer (const juce::String& elementName);

    // The twelve pattern players in row order (the processor's constructor).
    void setPatternPlayers (const std::array<SequenceData*, numPatterns>& players) noexcept { patterns = players; }
    SequenceData* getPatternPlayer (int row) const noexcept;

    // Audio thread. Adds the trigger keys of the block to the host MIDI and returns the
    // play position as a fraction of the grid (0 when the playlist does not play).
    double renderNextBlock (juce::MidiBuffer& midi, double secondsPerBeat, int numSamples,
                            const juce::AudioPlayHead::CurrentPositionInfo& transport);

protected:
    void noteRestarted (const Note& note, juce::int64 key, double beginSamples, juce::int64 p) noexcept override;

private:
    std::array<SequenceData*, numPatterns> patterns {};
    bool previousHostPlaying = false, wasPlaying = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaylistSequencePlayer)
};
