#pragma once

#include <JuceHeader.h>
#include <cmath>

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

    // Audio read from outside (a file, a state) is made of numbers before anybody plays,
    // analyses or stretches it: a NaN or an infinity becomes silence. A float file may hold
    // them; one of them reaching a filter's memory would silence it for good.
    static void replaceNonFinite (juce::AudioBuffer<float>& audio) noexcept
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            auto* data = audio.getWritePointer (c);

            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (data[i]))
                    data[i] = 0.0f;
        }
    }

private:
    const juce::AudioBuffer<float> buffer;
    const double sampleRate;

    JUCE_DECLARE_NON_COPYABLE (SampleAudio)
};
