/*
 * Splits off the lows with a one-pole filter per channel, runs what remains through the chorus in
 * place, and adds the lows back. Blocks are cut into chunks that fit the fixed low buffers, and
 * the filter states carry over from one chunk to the next. A change of split frequency or sample
 * rate recomputes the one coefficient both channels share.
 */
#include "VeltrinChorus.h"
#include "EffectMath.h"

VeltrinChorus::VeltrinChorus()
{
    setEnabled (true);
}

VeltrinChorus::~VeltrinChorus() = default;

void VeltrinChorus::setSplitFrequency (float hz)
{
    if (! std::isfinite (hz))
        return;

    splitFrequency = hz;
    splitCoefficient = veltrin::effectmath::onePoleCoefficient (hz, sampleRate);
}

void VeltrinChorus::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    chorus.setSampleRate (newSampleRate);

    // Until a split is set the coefficient stays 0; the low state then equals the input and only
    // silence reaches the chorus.
    if (splitFrequency >= 0.0f)
        splitCoefficient = veltrin::effectmath::onePoleCoefficient (splitFrequency, newSampleRate);
}

void VeltrinChorus::processStereo (float* left, float* right, int numSamples)
{
    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

void VeltrinChorus::processChunk (float* left, float* right, int numSamples) noexcept
{
    const float c = splitCoefficient;
    float sl = lowStateLeft, sr = lowStateRight;

    for (int i = 0; i < numSamples; ++i)
    {
        sl = (1.0f - c) * left[i] + c * sl;
        sr = (1.0f - c) * right[i] + c * sr;
        lowLeft[i] = sl;
        lowRight[i] = sr;
        left[i] -= sl;
        right[i] -= sr;
    }

    // A non-finite input would otherwise stay in the split filter for good.
    lowStateLeft = std::isfinite (sl) ? sl : 0.0f;
    lowStateRight = std::isfinite (sr) ? sr : 0.0f;

    chorus.processStereo (left, right, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] += lowLeft[i];
        right[i] += lowRight[i];
    }
}
