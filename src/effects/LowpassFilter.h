#pragma once

#include "AudioComponent.h"

// Resonant low-pass filter ("Highcut") on a state-variable TPT filter.
// The resonance setting 0 ... 0.95 maps to Q = (5x + 1) / sqrt 2, from a Butterworth
// response to a peak of about 12 dB at the cutoff. The cutoff is kept just below half
// the sample rate.
class LowpassFilter : public veltrin::AudioComponent
{
public:
    LowpassFilter() : LowpassFilter (juce::dsp::StateVariableTPTFilterType::lowpass, 200000.0f) {}
    ~LowpassFilter() override;

    void setCutoff (float hz);
    void setResonance (float setting);
    // Prepares the filter for the rate; the cutoff is re-applied (and re-limited) for it.
    void setSampleRate (double newSampleRate) override;
    void reset();

    void processStereo (float* left, float* right, int numSamples) override;

    float getCutoff() const noexcept { return cutoff; }
    float getEffectiveCutoff() const noexcept { return filter.getCutoffFrequency(); }
    float getResonanceSetting() const noexcept { return resonanceSetting; }

    static float qForSetting (float setting) noexcept { return (5.0f * setting + 1.0f) / std::sqrt (2.0f); }

protected:
    LowpassFilter (juce::dsp::StateVariableTPTFilterType filterType, float initialCutoff);

private:
    void applyCutoff();

    const juce::dsp::StateVariableTPTFilterType type;
    float resonanceSetting = 0.0f;
    float cutoff;
    juce::dsp::StateVariableTPTFilter<float> filter;
};
