/*
 * Multiplies each channel by a smoothed gain and passes it through clipSample, with the decibel
 * settings turned into linear targets that two ramps approach.
 */
#include "Clipper.h"
#include "EffectMath.h"

Clipper::Clipper()
{
    setEnabled (true);
}

void Clipper::setThreshold (float dB)
{
    if (std::isfinite (dB))
        threshold.setTarget (veltrin::effectmath::decibelsToGain (dB));
}

void Clipper::setGain (float dB)
{
    if (std::isfinite (dB))
        gain.setTarget (veltrin::effectmath::decibelsToGain (dB));
}

void Clipper::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    // Ramp length of 20 ms, rounded down: 882 samples at 44.1 kHz.
    const int length = (int) std::floor (0.02 * newSampleRate);
    threshold.setRampLength (length);
    gain.setRampLength (length);
}

void Clipper::processStereo (float* left, float* right, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        // One ramp step per frame, so both channels get the same values.
        const float t = threshold.getNextValue();
        const float g = gain.getNextValue();
        left[i] = clipSample (g * left[i], t);
        right[i] = clipSample (g * right[i], t);
    }
}
