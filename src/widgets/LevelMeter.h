#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// The measuring side of a level meter: the audio thread pushes the absolute values of
// the final output; the message thread's timer turns the latest block into a peak
// envelope per channel and tells its listeners.
class LevelMeter : private juce::Timer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void peakLevelsChanged (float left, float right) = 0;
        virtual void rmsLevelsChanged (float /*left*/, float /*right*/) {}
    };

    struct Follower
    {
        float rate = 60.0f;
        float attackCoefficient = 0.0f;
        float releaseCoefficient = 0.0f;
        float envelope = 0.0f;
        bool useTimeConstant = true;

        float coefficientFor (float milliseconds) const;
        void setAttack (float milliseconds)  { attackCoefficient = coefficientFor (milliseconds); }
        void setRelease (float milliseconds) { releaseCoefficient = coefficientFor (milliseconds); }
        float process (float input);
    };

    explicit LevelMeter (const juce::String& meterName);
    ~LevelMeter() override;

    void setRefreshRate (int updatesPerSecond);
    int getRefreshRate() const noexcept { return refreshRate; }
    const juce::String& getName() const noexcept { return name; }

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }
    int getNumListeners() const noexcept { return listeners.size(); }

    // Audio thread. Never allocates.
    void pushSample (float left, float right) noexcept;
    void pushSamples (const float* left, const float* right, int numSamples) noexcept;

    bool isReady() const noexcept { return ready.load(); }

    // Message thread: reads a completed block if one is waiting (what the timer does).
    void timerCallback() override;

    float getEnvelope (int channel) const noexcept { return followers[juce::jlimit (0, 1, channel)].envelope; }

    static constexpr int blockSize = 256;

private:
    juce::String name;
    int refreshRate = 60;
    bool peakMode = true, rmsMode = false;
    juce::ListenerList<Listener> listeners;
    Follower followers[2];
    juce::AudioBuffer<float> frontBuffer { 2, blockSize }, backBuffer { 2, blockSize };
    int writePosition = 0;
    std::atomic<bool> ready { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};

} // namespace veltrin
