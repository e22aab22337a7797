/*
 * Raises the sample rate, shapes each sample against a peak envelope shared by both channels, and
 * comes back down in place. setAmount derives two values: a drive that glides through a ramp, and
 * an output gain that offsets the added level. The audio loop takes the drive per oversampled
 * sample and the gain once per chunk.
 */
#include "MultiSaturation.h"
#include "EffectMath.h"

// The oversampler's 2 is an exponent: two doubling stages give four times the rate.
template <int NumChannels>
MultiSaturation<NumChannels>::MultiSaturation()
    : oversampler ((size_t) NumChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false)
{
    // Sizes the work buffers for the largest chunk, which is why processStereo cuts longer blocks
    // to maximumBlockSize.
    oversampler.initProcessing ((size_t) maximumBlockSize);
    // Must precede the gain below, which reads the slope set here.
    setDistortionType (0);
    outputGain = (float) std::pow (10.0, (1.0 + outputSlope * amount) / 20.0);
    follower.setAttack (0.01f);
    follower.setRelease (300.0f);
    setEnabled (true);
}

template <int NumChannels>
MultiSaturation<NumChannels>::~MultiSaturation() = default;

template <int NumChannels>
void MultiSaturation<NumChannels>::setAmount (float newAmount)
{
    if (! std::isfinite (newAmount))
        return;

    amount = newAmount;
    // In decibels this is 1 + outputSlope * amount: with a slope of -5, an amount of 1 gives -4
    // dB, a gain of about 0.63.
    outputGain = (float) (std::pow (10.0, (double) newAmount * outputSlope * 0.05) * std::pow (10.0, 0.05));
    // 6 dB of drive per unit of amount, so an amount of 1 roughly doubles the signal going into
    // the curve.
    drive.setTarget ((float) std::pow (10.0, 6.0 * newAmount / 20.0));
}

template <int NumChannels>
void MultiSaturation<NumChannels>::setDistortionType (int type)
{
    // The hyperbolic tangent is the one law; every type selects it.
    distortionType = type;
    // outputGain is not recomputed here; a changed slope takes effect at the next setAmount.
    outputSlope = -5.0f;
}

template <int NumChannels>
void MultiSaturation<NumChannels>::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    // The follower and the drive ramp run at the oversampled rate with times computed
    // for the host rate: a very fast attack, about 75 ms release and a 10 ms glide.
    follower.setSampleRate ((float) newSampleRate);
    follower.setAttack (0.01f);
    follower.setRelease (300.0f);
    oversampler.reset();
    // The ramp steps once per oversampled sample: at 48000 Hz, 1920 steps at 192000 Hz last 10 ms.
    // Setting the length also ends a running glide at its target.
    drive.setRampLength ((int) std::floor (0.04 * newSampleRate));
}

template <int NumChannels>
void MultiSaturation<NumChannels>::reset()
{
    oversampler.reset();
}

template <int NumChannels>
void MultiSaturation<NumChannels>::processStereo (float* left, float* right, int numSamples)
{
    // Written as a negation so that zero and negative amounts alike leave the block as it is.
    if (! (amount > 0.0f))
        return;

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

template <int NumChannels>
void MultiSaturation<NumChannels>::processChunk (float* left, float* right, int numSamples) noexcept
{
    float* channels[] = { left, right };
    const juce::dsp::AudioBlock<float> block (channels, 2, (size_t) numSamples);
    auto up = oversampler.processSamplesUp (block);

    float* upLeft = up.getChannelPointer (0);
    float* upRight = up.getChannelPointer (1);
    const int upSamples = (int) up.getNumSamples();
    const float gain = outputGain;

    for (int i = 0; i < upSamples; ++i)
    {
        float l = upLeft[i];
        float r = upRight[i];
        // Using the louder channel gives both the same envelope, so the drive does not shift the
        // stereo balance through separate level tracking.
        follower.process (juce::jmax (std::abs (l), std::abs (r)));
        // The floor prevents a division by zero in silence.
        const float e = juce::jmax (follower.envelope, 1.0e-7f);
        const float k = drive.getNextValue() / e;
        // For a steady l = e = 0.5 and a drive of 2, k is 4 and tanh (2) is about 0.96, giving
        // about 0.48 before the gain. Quiet samples stay on the straight part of the curve and
        // come out near drive * l * gain.
        upLeft[i] = juce::dsp::FastMathApproximations::tanh (k * l) * e * gain;
        upRight[i] = juce::dsp::FastMathApproximations::tanh (k * r) * e * gain;
    }

    juce::dsp::AudioBlock<float> output (channels, 2, (size_t) numSamples);
    oversampler.processSamplesDown (output);

    // A non-finite input would otherwise stay in the filters and the follower for good.
    if (! (std::isfinite (follower.envelope) && std::isfinite (left[numSamples - 1]) && std::isfinite (right[numSamples - 1])))
    {
        oversampler.reset();
        follower.reset();
    }
}

// The member bodies live in this source file, so another channel count needs its own instantiation
// here to link.
template class MultiSaturation<2>;
