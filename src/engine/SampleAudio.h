#pragma once

#include <JuceHeader.h>

// One piece of sample audio as it is published: an immutable, reference-counted
// buffer with its rate. A sample replaces its audio by publishing a new object whole;
// every reader (a voice, a pad, a worker) holds a reference for as long as it reads,
// so a buffer is never freed while somebody still reads it.
class SampleAudio : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SampleAudio>;

    SampleAudio (juce::AudioBuffer<float>&& audioToTake, double rate)
        : buffer (std::move (audioToTake)), sampleRate (rate) {}

    const juce::AudioBuffer<float>& getBuffer() const noexcept { return buffer; }
    int getNumFrames() const noexcept                          { return buffer.getNumSamples(); }
    int getNumChannels() const noexcept                        { return buffer.getNumChannels(); }
    double getSampleRate() const noexcept                      { return sampleRate; }
    const float* getReadPointer (int channel) const noexcept   { return buffer.getReadPointer (channel); }

private:
    const juce::AudioBuffer<float> buffer;
    const double sampleRate;

    JUCE_DECLARE_NON_COPYABLE (SampleAudio)
};
