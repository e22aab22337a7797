#pragma once

#include "AudioComponent.h"
#include "InterpolatedDelay.h"
#include "Oscillator.h"
#include "LinearRamp.h"

namespace veltrin
{

// Three-tap chorus: left and right taps swing in opposite directions on one LFO, a mid
// tap (the mono sum) follows a second LFO at three quarters of the rate.
class StereoChorus : public AudioComponent
{
public:
    StereoChorus();
    ~StereoChorus() override;

    void setRate (float hz);
    void setDepth (float milliseconds);
    void setMix (float mix);
    void setSampleRate (double newSampleRate) override;

    void processStereo (float* left, float* right, int numSamples) override;

    float getRate() const noexcept { return rate; }
    float getDepthInSamples() const noexcept { return depthInSamples; }

private:
    // Tap of t samples behind the current input x, read before x is written.
    static float readTap (const InterpolatedDelay& line, float t, float x) noexcept;
    void updateDelaysInSamples() noexcept;

    // Sized for 200 ms at 44100 Hz (8840 samples) and not resized with the rate; the
    // depth is limited to what they hold.
    InterpolatedDelay leftLine, rightLine, midLine;
    SineLFO lfo1, lfo2;
    float rate = 0.0f;
    float baseDelayMs = 0.0f, baseDelayInSamples = 0.0f;
    float depthMs = 0.0f, depthInSamples = 0.0f;
    LinearRamp mix;
};

} // namespace veltrin
