/*
 * Splits a stereo signal into three bands, compresses each band as a stereo pair and sums them
 * with ramped gains. Each channel has two crossovers in series: the first separates the low band,
 * the second divides the remainder into mid and high. The bands pass through bandBuffers, so the
 * input is fully read before the output overwrites it. Long blocks are cut into chunks that fit
 * those buffers.
 */
#include "MultibandCompressor.h"
#include "EffectMath.h"

// Six buffers serve three bands of two channels each, allocated once so that processing needs no
// allocation for them.
MultibandCompressor::MultibandCompressor()
    : bandBuffers (new float[(size_t) 6 * maximumBlockSize]())
{
    for (auto& c : compressors)
    {
        c.setRatio (2.0f);
        c.setKnee (2.0f);
        c.updateGainCurve();
        c.setMakeUp (0.0f);
        c.setFixedRelease (true);
        c.updateGainCurve();
    }

    // Unity until the parameters say otherwise (the ramps have no length yet).
    for (auto& g : bandGains)
        g.setTarget (1.0f);

    setEnabled (true);
}

MultibandCompressor::~MultibandCompressor() = default;

void MultibandCompressor::setBandGain (int b, float dB)
{
    // An out-of-range band or a non-finite gain is ignored, so the previous target stays. Only the
    // target is set here; the audio loop walks towards it.
    if (b >= 0 && b < 3 && std::isfinite (dB))
        bandGains[b].setTarget (veltrin::effectmath::decibelsToGain (dB));
}

void MultibandCompressor::setBandThreshold (int b, float dB)
{
    if (b >= 0 && b < 3)
        compressors[b].setThreshold (dB);
}

void MultibandCompressor::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);

    // The gains step once per sample, so at 48000 Hz the ramp takes 960 steps, or 20 ms. This also
    // completes a running ramp at once.
    for (auto& g : bandGains)
        g.setRampLength ((int) std::floor (0.02 * newSampleRate));

    for (auto* x : { &lowSplitLeft, &lowSplitRight, &highSplitLeft, &highSplitRight })
        x->setSampleRate (newSampleRate);

    for (auto& c : compressors)
    {
        c.setSampleRate (newSampleRate);
        c.setAttackExponent();
        c.setReleaseScale (0.024f);
    }
}

// Call this after lowSplit or highSplit changes, because the crossovers work from their own
// copies. Left and right get equal frequencies to keep the two channels in phase with each other.
// The filter history is kept, so the split can move while audio runs.
void MultibandCompressor::setCrossoverFrequencies()
{
    lowSplitLeft.setFrequency (lowSplit);
    lowSplitRight.setFrequency (lowSplit);
    highSplitLeft.setFrequency (highSplit);
    highSplitRight.setFrequency (highSplit);
}

// Clears the crossover history and the band audio; split frequencies, gain ramps and compressor
// settings stay as they are.
void MultibandCompressor::reset()
{
    for (auto* x : { &lowSplitLeft, &lowSplitRight, &highSplitLeft, &highSplitRight })
        x->reset();

    std::fill (bandBuffers.get(), bandBuffers.get() + (size_t) 6 * maximumBlockSize, 0.0f);
}

void MultibandCompressor::processStereo (float* left, float* right, int numSamples)
{
    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (left + start, right + start, juce::jmin (maximumBlockSize, numSamples - start));
}

void MultibandCompressor::processChunk (float* left, float* right, int numSamples) noexcept
{
    float* lowL = band (lowBand, 0);
    float* lowR = band (lowBand, 1);
    float* midL = band (midBand, 0);
    float* midR = band (midBand, 1);
    float* highL = band (highBand, 0);
    float* highR = band (highBand, 1);

    for (int i = 0; i < numSamples; ++i)
    {
        double low, rest, mid, high;

        // rest holds what lies above the low split and is the only input of the second crossover.
        // The double variables are reused for the right channel, so the left results must be
        // stored first.
        lowSplitLeft.process (left[i], low, rest);
        highSplitLeft.process (rest, mid, high);
        lowL[i] = (float) low; midL[i] = (float) mid; highL[i] = (float) high;

        lowSplitRight.process (right[i], low, rest);
        highSplitRight.process (rest, mid, high);
        lowR[i] = (float) low; midR[i] = (float) mid; highR[i] = (float) high;
    }

    // Both channels go into one call per band, and the results replace the band buffers that the
    // mixing loop reads.
    compressors[lowBand].processBlock (lowL, lowR, numSamples);
    compressors[midBand].processBlock (midL, midR, numSamples);
    compressors[highBand].processBlock (highL, highR, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        // Each ramp is read once per sample and the value shared by both channels. A second read
        // for the right channel would halve the ramp time and give the sides different gains.
        const float gLow = bandGains[lowBand].getNextValue();
        const float gMid = bandGains[midBand].getNextValue();
        const float gHigh = bandGains[highBand].getNextValue();
        left[i] = gLow * lowL[i] + gMid * midL[i] + gHigh * highL[i];
        right[i] = gLow * lowR[i] + gMid * midR[i] + gHigh * highR[i];
    }

    // A non-finite input would otherwise ring in the crossovers for good.
    if (! (lowSplitLeft.isFinite() && lowSplitRight.isFinite() && highSplitLeft.isFinite() && highSplitRight.isFinite()))
        for (auto* x : { &lowSplitLeft, &lowSplitRight, &highSplitLeft, &highSplitRight })
            x->reset();
}
