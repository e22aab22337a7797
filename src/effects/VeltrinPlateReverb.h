#pragma once

#include "ReverbBase.h"
#include "InterpolatedDelay.h"
#include "Oscillator.h"
#include <array>

// Plate reverberator: the mono sum is band-limited, diffused by four input all-passes
// and fed into one recirculating tank of two halves (a modulated all-pass, a delay,
// damping, an all-pass and a second delay each); fourteen taps on the tank lines make
// the stereo output. The line lengths are the classic plate's, scaled to the rate.
class VeltrinPlateReverb : public veltrin::ReverbBase
{
public:
    VeltrinPlateReverb();
    ~VeltrinPlateReverb() override;

    void setSampleRate (double newSampleRate) override;

    void setPreDelay (float milliseconds) override;
    void setHighCut (float hz) override;
    void setDamping (float hz) override;
    void setModulation (float depthInSamples) override;
    void clear() override;

    void processStereo (float* left, float* right, int numSamples) override;

    void setOutputScale (float scale) noexcept { outputScale = scale; }
    float getOutputScale() const noexcept { return outputScale; }
    float getPreDelay() const noexcept { return preDelayMs; }
    float getBandwidthCoefficient() const noexcept { return bandwidthCoefficient; }
    float getDampingCoefficient() const noexcept { return dampingCoefficientLeft; }
    float getLengthScale() const noexcept { return lengthScale; }

    static constexpr int numLines = 12;
    static constexpr int numTaps = 14;

    // Line i (0-based) of the table: tank delays 1-4, input all-passes 1-4, tank
    // all-passes left/right, modulated tank all-passes left/right.
    float getLineLength (int index) const noexcept { return lengths[(size_t) index]; }
    const veltrin::InterpolatedDelay& getLine (int index) const noexcept { return lines[(size_t) index]; }
    const veltrin::InterpolatedDelay& getPreDelayLine() const noexcept { return preDelayLine; }
    // Taps 0-6 make the left output, 7-13 the right.
    int getTap (int index) const noexcept { return taps[(size_t) index]; }

    static constexpr float baseLengths[numLines] = { 6241, 4641, 6590, 5505, 210, 158, 561, 410, 3931, 2664, 1343, 995 };
    static constexpr float allPassCoefficients[numLines] = { 0, 0, 0, 0, 0.9f, 0.9f, 0.625f, 0.625f, 0.5f, 0.5f, 0.7f, 0.75f };
    static constexpr int baseTaps[numTaps] = { 394, 4401, 2831, 2954, 2945, 277, 1578,
                                               522, 5368, 1817, 3956, 3124, 496, 179 };

private:
    static float allPass (veltrin::InterpolatedDelay& line, float x) noexcept
    {
        const float g = line.getCoefficient();
        const float z = line.readInterpolated();
        const float w = x + g * z;
        line.pushSample (w);
        return z - g * w;
    }

    veltrin::SineLFO lfo;
    float excursion = 8.0f;
    float outputScale = 0.3f;
    float preDelayMs = 0.0f;
    veltrin::InterpolatedDelay preDelayLine;

    float highCutHz = -1.0f, dampingHz = -1.0f; // below 0: not set yet
    float bandwidthCoefficient = 0.99f, bandwidthState = 0.0f;
    float dampingCoefficientLeft = 0.8f, dampingCoefficientRight = 0.8f;
    float dampingStateLeft = 0.0f, dampingStateRight = 0.0f;
    float highPassCoefficient = 0.98f, highPassState = 0.0f;
    float feedbackSample = 0.0f;

    std::array<veltrin::InterpolatedDelay, numLines> lines;
    std::array<float, numLines> lengths {};
    std::array<int, numTaps> taps {};
    float lengthScale = 0.5f;
};
