#pragma once

#include "AudioComponent.h"
#include "EnvelopeFollower.h"
#include "LinearRamp.h"
#include <atomic>

// Ducks a stereo signal by the level of a separate side-chain signal (the drums sent to
// it). The on switch is the base's enabled flag. Attack is immediate; release follows the
// side-chain followers' release.
class SideChainCompressor : public veltrin::AudioComponent
{
public:
    SideChainCompressor();
    ~SideChainCompressor() override;

    void setThreshold (float dB);
    void setRelease (float milliseconds);
    // Also recomputes every follower for the new rate.
    void setSampleRate (double newSampleRate) override;

    // Does nothing while switched off; otherwise ducks left and right in place.
    void processWithSideChain (float* left, float* right, const float* sideLeft, const float* sideRight, int numSamples) noexcept;

    // Smoothed gain of the last sample in dB (0 or below; -96 for none), any thread.
    float getMeterDb() const noexcept { return meterDb.load (std::memory_order_relaxed); }

    float getThreshold() const noexcept { return thresholdDb; }
    float getReleaseMs() const noexcept { return releaseMs; }

    static constexpr float defaultRatio = 10.0f;

private:
    void updateFollowers() noexcept;

    veltrin::EnvelopeFollower sideLeftFollower, sideRightFollower, gainFollower;
    float thresholdDb = 0.0f;
    LinearRamp threshold;
    LinearRamp ratio;
    float releaseMs = 50.0f;
    std::atomic<float> meterDb { 0.0f };
};
