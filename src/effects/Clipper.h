#pragma once

#include "AudioComponent.h"
#include "LinearRamp.h"

// Soft clipper with a hard ceiling just below full scale ("Clipper"). Above the
// threshold the curve bends from the threshold towards 1; the result never exceeds
// +-0.999999.
class Clipper : public veltrin::AudioComponent
{
public:
    Clipper();

    void setThreshold (float dB);
    void setGain (float dB);
    void setSampleRate (double newSampleRate) override;

    void processStereo (float* left, float* right, int numSamples) override;

    static constexpr float ceiling = 0.999999f;

    // The curve for one sample at threshold t (linear).
    static float clipSample (float x, float t) noexcept
    {
        float y;

        if (x > t)
            y = (1.0f - t / x) * (1.0f - t) + t;
        else if (x < -t)
            y = -((1.0f + t / x) * (1.0f - t) + t);
        else
            y = x;

        return juce::jlimit (-ceiling, ceiling, y);
    }

private:
    LinearRamp threshold;
    LinearRamp gain;
};
