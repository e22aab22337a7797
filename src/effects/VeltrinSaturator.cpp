/*
 * Shapes stereo audio with a separate tanh curve for each half-wave, at a raised sample rate to
 * reduce aliasing. processStereo() cuts the input into chunks the oversampler was prepared for,
 * and processChunk() upsamples, shapes and downsamples each one in place. The oversampler's
 * filters carry state from chunk to chunk until reset().
 */
#include "VeltrinSaturator.h"

template <int NumChannels, int OversamplingStages>
VeltrinSaturator<NumChannels, OversamplingStages>::VeltrinSaturator()
    : oversampler ((size_t) NumChannels, (size_t) OversamplingStages,
                   juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false)
{
    oversampler.initProcessing ((size_t) maximumBlockSize);
    setEnabled (true);
}

template <int NumChannels, int OversamplingStages>
VeltrinSaturator<NumChannels, OversamplingStages>::~VeltrinSaturator() = default;

// The negated test also rejects NaN, for which every comparison is false. With drive 2 the
// normaliser is 1 / 0.964 = 1.037, so an input of 0.5 gives 0.762 * 1.037 = 0.79.
template <int NumChannels, int OversamplingStages>
void VeltrinSaturator<NumChannels, OversamplingStages>::setPositiveDrive (float drive)
{
    if (! (drive > 0.0f && std::isfinite (drive)))
        return;

    positiveDrive = drive;
    positiveNormaliser = 1.0f / std::tanh (drive);
}

template <int NumChannels, int OversamplingStages>
void VeltrinSaturator<NumChannels, OversamplingStages>::setNegativeDrive (float drive)
{
    if (! (drive > 0.0f && std::isfinite (drive)))
        return;

    negativeDrive = drive;
    negativeNormaliser = 1.0f / std::tanh (drive);
}

template <int NumChannels, int OversamplingStages>
void VeltrinSaturator<NumChannels, OversamplingStages>::reset()
{
    oversampler.reset();
}

template <int NumChannels, int OversamplingStages>
void VeltrinSaturator<NumChannels, OversamplingStages>::processStereo (float* left, float* right, int numSamples)
{
    // A block of 20000 samples runs as 8192, 8192 and 3616. An empty block never reaches
    // processChunk(), which reads the last sample and so needs at least one.
    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

template <int NumChannels, int OversamplingStages>
void VeltrinSaturator<NumChannels, OversamplingStages>::processChunk (float* left, float* right, int numSamples) noexcept
{
    float* channels[] = { left, right };
    const juce::dsp::AudioBlock<float> block (channels, 2, (size_t) numSamples);
    auto up = oversampler.processSamplesUp (block);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        float* x = up.getChannelPointer (ch);

        for (size_t i = 0; i < up.getNumSamples(); ++i)
        {
            // Both curves pass through 0, so the switch between them makes no step.
            const float v = x[i];
            x[i] = v >= 0.0f ? std::tanh (v * positiveDrive) * positiveNormaliser
                             : std::tanh (v * negativeDrive) * negativeNormaliser;
        }
    }

    juce::dsp::AudioBlock<float> output (channels, 2, (size_t) numSamples);
    oversampler.processSamplesDown (output);

    // The filters are recursive, so a non-finite value stays in their state and shows in the last
    // sample. Resetting keeps it out of the next chunk.
    if (! (std::isfinite (left[numSamples - 1]) && std::isfinite (right[numSamples - 1])))
        oversampler.reset();
}

// The member bodies are visible only here, so any other combination of arguments needs its own
// instantiation line.
template class VeltrinSaturator<2, 2>;
