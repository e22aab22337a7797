#pragma once

#include "engine/sample/Sample.h"
#include "engine/instruments/SynthSound.h"

// A pitched instrument over one Sample. The sound refers to the sample rather than to
// its audio, so the voices always play whatever the sample holds now: loading another
// bass sample needs no new sound.
class SampleSound : public SynthSound
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SampleSound>;

    // maxLengthSeconds is accepted for the caller's convenience; playback always runs to
    // the end of the sample's audio.
    SampleSound (const juce::String& soundName, Sample& sampleToPlay, const juce::BigInteger& notesToPlay,
                 int midiNoteForNormalPitch, double attackTimeSeconds, double releaseTimeSeconds,
                 double maxLengthSeconds);

    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;

    const juce::String& getName() const noexcept { return name; }
    Sample& getSample() const noexcept { return sample; }
    int getRootNote() const noexcept { return rootNote; }
    float getAttackSeconds() const noexcept { return attack; }
    float getReleaseSeconds() const noexcept { return release; }

private:
    const juce::String name;
    Sample& sample;
    const juce::BigInteger notes;
    const int rootNote;
    const float attack, release;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleSound)
};
