#pragma once

#include "engine/sequencer/SequenceData.h"

// The table of the twelve pattern players that the trigger keys, the transport and the
// play button start and stop: slice patterns 1-4, drum patterns 1-4, bass patterns 1-4.
// The trigger keys are twelve notes from the base note, in that order. Takes no lock:
// the players' start and stop are lock-free.
class PatternTriggers
{
public:
    static constexpr int numPatterns = 12;

    // What the table needs of the slice synthesiser: its latch switch, which a slice
    // pattern key turns off for the block.
    struct SynthLatch
    {
        virtual ~SynthLatch() = default;
        virtual void setLatch (bool on) = 0;
    };

    explicit PatternTriggers (SynthLatch* sliceSynth = nullptr) : synth (sliceSynth) {}

    void setPatternPlayers (const std::array<SequenceData*, numPatterns>& players) noexcept { patterns = players; }
    SequenceData* getPatternPlayer (int index) const noexcept;

    void setBaseNote (int note) noexcept { baseNote = note; }
    int getBaseNote() const noexcept { return baseNote.load(); }
    void setLatch (bool on) noexcept { latch = on; }
    bool getLatch() const noexcept { return latch.load(); }

    // Start or stop pattern 0-3 of a kind (the play button); other numbers do nothing.
    void setSlicePatternPlaying (int pattern, bool play);
    void setDrumPatternPlaying (int pattern, bool play);
    void setBassPatternPlaying (int pattern, bool play);

    // Audio thread, after the playlist and the on-screen keyboard have added their notes:
    // every note-on of a trigger key in the block starts its pattern, every note-off
    // (a note-on of velocity 0 included) stops it, at the event's sample. The events stay
    // in the buffer.
    void processTriggerKeys (const juce::MidiBuffer& midi, int numSamples,
                             const juce::AudioPlayHead::CurrentPositionInfo& transport) noexcept;

private:
    void setPatternPlaying (int index, bool play);

    SynthLatch* synth = nullptr;
    std::array<SequenceData*, numPatterns> patterns {};
    std::atomic<int> baseNote { 0 };
    std::atomic<bool> latch { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatternTriggers)
};
