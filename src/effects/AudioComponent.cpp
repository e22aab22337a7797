#include "AudioComponent.h"

namespace veltrin
{

void AudioComponent::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() == 2)
    {
        processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    }
    else if (buffer.getNumChannels() == 1)
    {
        // The right channel lives on the stack, so a mono call never allocates and no
        // component carries a large scratch buffer of its own. Every block is
        // continuous across calls, so working in pieces gives the same result.
        constexpr int scratchSize = 1024;
        float right[scratchSize];
        float* left = buffer.getWritePointer (0);

        for (int start = 0; start < numSamples; start += scratchSize)
        {
            const int n = juce::jmin (scratchSize, numSamples - start);
            std::copy (left + start, left + start + n, right);
            processStereo (left + start, right, n);
        }
    }
}

void AudioComponent::processStereo (float*, float*, int) {}

void AudioComponent::processMono (float* samples, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}

float AudioComponent::processSample (float) { return 0.0f; }

void AudioComponent::prepare (double newSampleRate, int newBlockSize, int newNumChannels)
{
    setSampleRate (newSampleRate);
    numChannels = newNumChannels;
    blockSize = newBlockSize;
}

void AudioComponent::setSampleRate (double newSampleRate)
{
    if (isUsableSampleRate (newSampleRate))
        sampleRate = newSampleRate;
}

} // namespace veltrin
