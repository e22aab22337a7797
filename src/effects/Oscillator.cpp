/*
 * Steps a phase once per sample and turns it into a sine; frequency and sample rate act only
 * through the increment, so both setters recompute it.
 */
#include "Oscillator.h"

namespace veltrin
{

void Oscillator::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    oscillatorSampleRate = newSampleRate;
    updateIncrement();
}

void Oscillator::updateIncrement()
{
    increment = (float) (frequency / oscillatorSampleRate);
}

void Oscillator::setFrequency (double hz)
{
    if (! std::isfinite (hz))
        return;

    frequency = hz;
    updateIncrement();
}

float Oscillator::advancePhase() noexcept
{
    phase += increment;

    if (phase >= 1.0f)
        phase = (float) ((double) phase - 1.0);

    if (phase <= 0.0f)
        phase += 1.0f;

    return phase;
}

float SineLFO::getNextSample()
{
    const float p = advancePhase();
    // A phase of 0.25 gives sin (1.571 - 3.143), about -1, so the wave reaches its minimum a
    // quarter of the way through.
    return juce::dsp::FastMathApproximations::sin (p * twoPi - phaseOffset);
}

} // namespace veltrin
