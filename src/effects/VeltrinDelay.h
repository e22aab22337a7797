#pragma once

#include "StereoChorus.h"
#include "LinearRamp.h"
#include <atomic>
#include <memory>

// Stereo feedback delay ("Delay") with damping in the loop, an input low-cut, ping-pong
// routing and a chorus ("detune") on the echoes. The dry signal passes at unity; only the
// echoes are added.
class VeltrinDelay : public veltrin::AudioComponent
{
public:
    VeltrinDelay();
    ~VeltrinDelay() override;

    // Sizes both lines (zeroed) when the size differs. Allocates: construction and setup
    // only. Delay times are limited to half of it.
    void setMaximumDelay (int samplesPerChannel);

    // Repetition rate in Hz; rates that are not positive and finite are ignored.
    void setRate (float hz);
    void setFeedback (float feedback);
    void setLowCut (float hz);
    void setDamping (float hz);
    void setDetune (float amount);
    void setOutputGain (float dB);
    void setPingPong (bool shouldPingPong) noexcept { pingPong.store (shouldPingPong, std::memory_order_relaxed); }
    // Recomputes the delay time, damping and low-cut for the new rate; the output gain
    // keeps its last setting.
    void setSampleRate (double newSampleRate) override;
    void clear();

    void processStereo (float* left, float* right, int numSamples) override;

    int getLeftLength() const noexcept { return lengthLeft.load(); }
    int getRightLength() const noexcept { return lengthRight.load(); }
    int getCapacity() const noexcept { return capacity; }
    float getDampingCoefficient() const noexcept { return dampingCoefficient; }
    float getLowCutCoefficient() const noexcept { return lowCutCoefficient; }

    static constexpr int maximumBlockSize = 16384;

private:
    void updateLengths() noexcept;
    void processChunk (float* left, float* right, int numSamples) noexcept;

    std::unique_ptr<float[]> leftLine, rightLine;
    int capacity = 0;
    int positionLeft = 0, positionRight = 0;
    std::atomic<int> lengthLeft { 22000 }, lengthRight { 22000 };

    float rateHz = 0.0f;          // 0: not set yet
    float feedbackLeft = 0.5f, feedbackRight = 0.5f;
    float dampingHz = -1.0f;      // below 0: not set yet
    float lowCutHz = -1.0f;
    float dampingCoefficient = 0.0f, lowCutCoefficient = 0.0f;
    float dampingLeft = 0.0f, dampingRight = 0.0f;
    float lowCutLeft = 0.0f, lowCutRight = 0.0f;

    LinearRamp outputGain;
    float outputGainLevel = 1.0f;
    std::atomic<bool> pingPong { false };
    float detuneAmount = 0.0f;
    veltrin::StereoChorus detuneChorus;

    std::unique_ptr<float[]> wetLeft, wetRight;
};
