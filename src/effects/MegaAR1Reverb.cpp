/*
 * Sends a high-passed copy of the input through the plate and blends the result with the
 * unfiltered input. The scratch arrays carry the wet path, so left and right still hold the dry
 * signal when the final loop reads them. Tone and space settings are handed to the plate, but the
 * mix is applied here.
 */
#include "MegaAR1Reverb.h"
#include "EffectMath.h"

MegaAR1Reverb::MegaAR1Reverb()
{
    highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highPass.setResonance (1.0f / std::sqrt (2.0f));
    plate.setOutputScale (0.25f);
    setEnabled (true);
    // Prepares the filter and the plate, so that the object can render before a host rate arrives.
    // Called from a constructor, the virtual call resolves to this class's own version.
    setSampleRate (44100.0);
}

MegaAR1Reverb::~MegaAR1Reverb() = default;

void MegaAR1Reverb::setPreDelay (float milliseconds) { plate.setPreDelay (milliseconds); }
void MegaAR1Reverb::setHighCut (float hz)            { plate.setHighCut (hz); }
void MegaAR1Reverb::setDamping (float hz)            { plate.setDamping (hz); }
void MegaAR1Reverb::setModulation (float depth)      { plate.setModulation (depth); }

void MegaAR1Reverb::setSize (float newSize)
{
    ReverbBase::setSize (newSize);
    plate.setSize (newSize);
}

void MegaAR1Reverb::setMix (float newMix)
{
    if (! std::isfinite (newMix))
        return;

    ReverbBase::setMix (newMix);
    // The plate is run fully wet; the mix is applied here.
    plate.setMix (1.0f);
}

void MegaAR1Reverb::setWidth (float newWidth)
{
    ReverbBase::setWidth (newWidth);
    plate.setWidth (newWidth);
}

void MegaAR1Reverb::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    ReverbBase::setSampleRate (newSampleRate);
    plate.setSampleRate (newSampleRate);
    highPass.prepare ({ newSampleRate, (juce::uint32) maximumBlockSize, 2 });
    // Set after prepare, since the filter's coefficients depend on its rate as well as on the
    // cutoff.
    highPass.setCutoffFrequency ((float) veltrin::effectmath::limitCutoff (highPassFrequency, newSampleRate));
    highPass.setResonance (1.0f / std::sqrt (2.0f));
    highPass.reset();
}

void MegaAR1Reverb::clear()
{
    plate.clear();
    highPass.reset();
}

// The scratch arrays have a fixed size, so longer blocks are cut up: 10000 samples run as 4096,
// 4096 and 1808. The loop never passes an empty chunk, which processChunk relies on when it reads
// the last sample.
void MegaAR1Reverb::processStereo (float* left, float* right, int numSamples)
{
    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

void MegaAR1Reverb::processChunk (float* left, float* right, int numSamples) noexcept
{
    std::copy (left, left + numSamples, scratchLeft);
    std::copy (right, right + numSamples, scratchRight);

    float* channels[] = { scratchLeft, scratchRight };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) numSamples);
    highPass.process (juce::dsp::ProcessContextReplacing<float> (block));

    if (! (std::isfinite (scratchLeft[numSamples - 1]) && std::isfinite (scratchRight[numSamples - 1])))
        highPass.reset();

    plate.processStereo (scratchLeft, scratchRight, numSamples);

    // Each side stays at unity over its own half of the range and fades over the other: a mix of
    // 0.25 gives wet 0.5 and dry 1, 0.5 gives 1 and 1, and 0.75 gives wet 1 and dry 0.5.
    const float m = juce::jlimit (0.0f, 1.0f, mix);
    const float wet = 2.0f * juce::jmin (0.5f, m);
    const float dry = 2.0f * juce::jmin (0.5f, 1.0f - m);

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = wet * scratchLeft[i] + dry * left[i];
        right[i] = wet * scratchRight[i] + dry * right[i];
    }
}
