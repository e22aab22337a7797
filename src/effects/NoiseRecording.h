#pragma once

#include <JuceHeader.h>

// An immutable noise recording that the tape effect loops under the signal. It is
// shared by reference: the audio thread never frees one, the message thread does when it
// replaces it.
class NoiseRecording : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<NoiseRecording>;

    NoiseRecording (juce::AudioBuffer<float> audioToUse, double sampleRateOfAudio)
        : audio (std::move (audioToUse)), sampleRate (sampleRateOfAudio) {}

    const juce::AudioBuffer<float>& getAudio() const noexcept { return audio; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumSamples() const noexcept { return audio.getNumChannels() > 0 ? audio.getNumSamples() : 0; }

private:
    const juce::AudioBuffer<float> audio;
    const double sampleRate;

    JUCE_DECLARE_NON_COPYABLE (NoiseRecording)
};
