#pragma once

#include <JuceHeader.h>
#include <atomic>

namespace veltrin
{

// The base of every signal-processing block: effects, rack slots, envelopes and
// oscillators. Blocks work in place on 32-bit stereo blocks on the audio thread.
class AudioComponent
{
public:
    AudioComponent() = default;
    virtual ~AudioComponent() = default;

    AudioComponent (const AudioComponent&) = delete;
    AudioComponent& operator= (const AudioComponent&) = delete;

    // A stereo buffer is processed as one stereo block; a mono buffer is processed as
    // dual mono (its channel is mirrored into an internal right channel, whose output is
    // discarded). Buffers with more than two channels are left alone.
    virtual void process (juce::AudioBuffer<float>& buffer);
    virtual void processStereo (float* left, float* right, int numSamples);
    virtual void processMono (float* samples, int numSamples);
    virtual float getNextSample() { return 0.0f; }
    virtual float processSample (float x);
    virtual void prepare (double sampleRate, int blockSize, int numChannels);
    virtual void setSampleRate (double sampleRate);
    virtual void setUserPointer (void* pointer) { userPointer = pointer; }

    const juce::String& getName() const noexcept { return name; }
    void setName (const juce::String& newName) { name = newName; }

    // The on switch of the blocks that honour one; written by parameter callbacks on any
    // thread while the audio thread reads it.
    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }
    void setEnabled (bool shouldBeEnabled) noexcept { enabled.store (shouldBeEnabled, std::memory_order_relaxed); }

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }
    int getNumChannels() const noexcept { return numChannels; }
    void* getUserPointer() const noexcept { return userPointer; }

    // Rates that a block accepts: positive and finite. Others are ignored by the setters.
    static bool isUsableSampleRate (double rate) noexcept { return rate > 0.0 && std::isfinite (rate); }

protected:
    juce::String name;
    std::atomic<bool> enabled { false };
    void* userPointer = nullptr;
    int numChannels = 2;
    int blockSize = 0;
    double sampleRate = 44100.0;
};

} // namespace veltrin
