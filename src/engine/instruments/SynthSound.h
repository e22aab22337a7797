#pragma once

#include <JuceHeader.h>

// What a sampler voice plays: a sound answers which notes and channels it covers.
class SynthSound : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SynthSound>;

    ~SynthSound() override = default;

    virtual bool appliesToNote (int midiNoteNumber) = 0;
    virtual bool appliesToChannel (int midiChannel) = 0;
};
