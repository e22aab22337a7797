/*
 * Wraps a two-channel state-variable filter that works in place, and remembers the requested
 * cutoff and resonance apart from the values the filter runs with. setSampleRate must come before
 * processing, because it sizes the filter state for two channels and then puts the remembered
 * settings back.
 */
#include "LowpassFilter.h"
#include "EffectMath.h"

LowpassFilter::LowpassFilter (juce::dsp::StateVariableTPTFilterType filterType, float initialCutoff)
    : type (filterType), cutoff (initialCutoff)
{
    filter.setType (type);
}

LowpassFilter::~LowpassFilter() = default;

void LowpassFilter::applyCutoff()
{
    // The member keeps the unlimited request, so a cutoff lowered for a slow rate returns when the
    // rate rises.
    filter.setCutoffFrequency ((float) veltrin::effectmath::limitCutoff (cutoff, sampleRate));
}

void LowpassFilter::setCutoff (float hz)
{
    if (! (hz > 0.0f && std::isfinite (hz)))
        return;

    cutoff = hz;
    applyCutoff();
}

void LowpassFilter::setResonance (float setting)
{
    if (! std::isfinite (setting))
        return;

    resonanceSetting = setting;
    // The floor keeps Q positive for settings below zero: -0.3 would map to about -0.35 and
    // becomes 0.01, while 0.95 gives about 4.07.
    filter.setResonance (juce::jmax (0.01f, qForSetting (setting)));
}

void LowpassFilter::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    filter.setType (type);
    // Must precede applyCutoff: the filter derives its coefficients from the cutoff and the rate
    // it was prepared with.
    filter.prepare ({ newSampleRate, 4096, 2 });
    applyCutoff();
    setResonance (resonanceSetting);
    filter.reset();
    setEnabled (true);
}

void LowpassFilter::reset()
{
    filter.reset();
}

// Checking the last sample is enough to find a spoiled state, because a NaN in the integrators
// carries on to the end of the block.
void LowpassFilter::processStereo (float* left, float* right, int numSamples)
{
    float* channels[] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) numSamples);
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));

    // A non-finite input would otherwise stay in the integrators for good.
    if (numSamples > 0 && ! (std::isfinite (left[numSamples - 1]) && std::isfinite (right[numSamples - 1])))
        filter.reset();
}
