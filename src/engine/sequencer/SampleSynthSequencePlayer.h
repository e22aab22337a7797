#pragma once

#include "engine/sequencer/SequenceData.h"

// Plays a bass pattern: writes the pattern's notes into its own MIDI buffer, lets its
// bass sampler render that MIDI into a scratch buffer and, unless muted, adds the result
// to the chosen bus. A slide note sends no MIDI: it makes the sounding voices glide to
// its pitch over its length. The sampler renders every block, playing or not, so
// release tails go on after a stop.
class SampleSynthSequencePlayer : public SequenceData
{
public:
    // What the player needs of the sampler that sounds its notes.
    struct Sampler
    {
        virtual ~Sampler() = default;
        // Every voice's glide flag off (start of every playing block).
        virtual void clearGlides() noexcept = 0;
        // Every voice glides to the target note over the steps, from the frame of the
        // block; the sampler takes its own lock around the change.
        virtual void startGlide (int startFrame, int steps, double targetNote) noexcept = 0;
        // Renders the block from the MIDI, adding into the output's channels 0 and 1.
        virtual void renderNextBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, int numSamples) = 0;
    };

    // The processor's work buses hold this many samples; the scratch buffer matches.
    static constexpr int maxBlockSize = 10000;
    static constexpr double positionScale = 32.0;   // beats of the reported play position

    explicit SampleSynthSequencePlayer (const juce::String& elementName);

    // Audio thread. Clears the player's MIDI buffer, adds the block's events, renders the
    // sampler (if any) and mixes it into the bus. The sequence follows the transport's
    // position only while a host drives it (a plug-in whose host plays); otherwise its
    // own. Returns the play position as a fraction of 32 beats (0 when stopped).
    double renderNextBlock (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, double secondsPerBeat,
                            int numSamples, Sampler* sampler,
                            const juce::AudioPlayHead::CurrentPositionInfo& transport, bool hostDrivesPosition);

    void setMuted (bool shouldBeMuted) noexcept { muted = shouldBeMuted; }
    bool isMuted() const noexcept { return muted.load(); }

protected:
    juce::int64 keyForNote (const Note& note) const noexcept override { return note.pitch; }
    bool isGlideNote (const Note& note) const noexcept override { return note.slide != 0; }
    void startGlide (const Note& note, int exactOffset) noexcept override;

private:
    juce::AudioBuffer<float> scratch { 2, maxBlockSize };
    std::atomic<bool> muted { false };
    bool sounding = false;
    Sampler* blockSampler = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleSynthSequencePlayer)
};
