/*
 * Turns the level of a side-chain pair into a gain applied to another stereo signal. For each
 * sample two followers track the rectified side-chain, their mean is converted to decibels, and
 * the excess over a ramped threshold sets the reduction. A third follower smooths that gain for
 * the meter alone, and the atomic meter value carries the result to other threads.
 */
#include "SideChainCompressor.h"

SideChainCompressor::SideChainCompressor()
{
    updateFollowers();
    // The meter starts at no reduction rather than rising from silence.
    gainFollower.envelope = 1.0f;
    threshold.setTarget (0.0f);
    ratio.setTarget (defaultRatio);
}

SideChainCompressor::~SideChainCompressor() = default;

void SideChainCompressor::updateFollowers() noexcept
{
    for (auto* f : { &sideLeftFollower, &sideRightFollower })
    {
        f->setAttack (0.0f);
        f->setRelease (releaseMs);
    }

    // Feeds only the meter: slow to show recovery, quick to show reduction.
    gainFollower.setAttack (250.0f);
    gainFollower.setRelease (1.0f);
}

void SideChainCompressor::setThreshold (float dB)
{
    if (! std::isfinite (dB))
        return;

    thresholdDb = dB;
    threshold.setTarget (dB);
}

void SideChainCompressor::setRelease (float milliseconds)
{
    if (! std::isfinite (milliseconds))
        return;

    releaseMs = juce::jmax (0.0f, milliseconds);
    sideLeftFollower.setRelease (releaseMs);
    sideRightFollower.setRelease (releaseMs);
}

void SideChainCompressor::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);

    for (auto* f : { &sideLeftFollower, &sideRightFollower, &gainFollower })
        f->setSampleRate ((float) newSampleRate);

    updateFollowers();

    const int length = (int) std::floor (0.01 * newSampleRate);
    threshold.setRampLength (length);
    ratio.setRampLength (length);
}

void SideChainCompressor::processWithSideChain (float* left, float* right, const float* sideLeft,
                                                const float* sideRight, int numSamples) noexcept
{
    if (! isEnabled())
        return;

    // Starting from the stored value keeps the reading when a block has no samples.
    float meter = meterDb.load (std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i)
    {
        const double level = ((double) sideLeftFollower.process (std::abs (sideLeft[i]))
                              + (double) sideRightFollower.process (std::abs (sideRight[i]))) / 2.0;
        // The logarithm of 0 is minus infinity, so silence takes a floor of -96 dB instead.
        const double levelDb = level > 0.0 ? 20.0 * std::log10 (level) : -96.0;

        const float r = ratio.getNextValue();
        // The clamp keeps the divisor at 1 or more; a ratio of 10 gives a slope of 0.9.
        const float f = 1.0f - 1.0f / juce::jlimit (1.0f, 40.0f, r);
        const float t = threshold.getNextValue();

        // A level of -10 dB over a threshold of -20 dB gives -10 * 0.9 = -9 dB, a gain of about
        // 0.355. Below the threshold the product is positive or 0 and jmin holds it at 0, so
        // nothing is boosted.
        const float reduction = juce::jmin ((float) ((t - levelDb) * f), 0.0f);
        const float gain = std::pow (10.0f, reduction / 20.0f);

        const float envelope = gainFollower.process (std::abs (gain));
        meter = envelope > 0.0f ? 20.0f * std::log10 (envelope) : -96.0f;

        left[i] *= gain;
        right[i] *= gain;
    }

    // A non-finite side-chain sample would otherwise hold the followers forever.
    for (auto* f : { &sideLeftFollower, &sideRightFollower, &gainFollower })
        if (! std::isfinite (f->envelope))
            f->reset();

    meterDb.store (std::isfinite (meter) ? meter : 0.0f, std::memory_order_relaxed);
}
