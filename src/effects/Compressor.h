#pragma once

#include "AudioComponent.h"
#include <atomic>

namespace veltrin
{

// Opto-style stereo-linked compressor ("ZI-DO1", and each band of the multiband). The
// static curve has an exponential soft knee that meets the ratio line with matching
// slope; the gain follows it with a programme-dependent attack and either a fixed or a
// programme-dependent release.
template <typename SampleType>
class Compressor : public AudioComponent
{
public:
    Compressor();
    ~Compressor() override;

    // Settings. Threshold, knee and makeup in dB; ratio as n:1. Every change of
    // threshold, ratio or makeup recomputes the gain curve.
    void setThreshold (float dB);
    void setMakeUp (float dB);
    void setRatio (float ratio);
    void setKnee (float dB);
    void setFixedRelease (bool shouldUseFixedRelease) noexcept { fixedRelease = shouldUseFixedRelease; }
    void updateGainCurve();

    // Rate-dependent parts. The owners call, in this order: setSampleRate, setAttackExponent,
    // setReleaseScale (0.024 s). A later rate change recomputes the last two by itself.
    void setSampleRate (double newSampleRate) override;
    void setAttackExponent();
    void setReleaseScale (float seconds);

    void processStereo (SampleType* left, SampleType* right, int numSamples) override;
    void processBlock (SampleType* left, SampleType* right, int numSamples) noexcept;

    // The static curve: output level for a peak level (linear).
    float staticCurve (float peak) const noexcept;
    // Target gain for a peak: 1 below the threshold, else curve / peak.
    float targetGain (float peak) const noexcept;

    // Smoothed gain change in dB (0 or below), for the editors' meters; any thread.
    float getMeterDb() const noexcept { return meterOut.load (std::memory_order_relaxed); }
    // A block in which the compressor does not run: its meter reads no reduction rather
    // than its last reading (the running state stays for when it runs again).
    void clearMeterReading() noexcept { meterOut.store (0.0f, std::memory_order_relaxed); }

    float getThreshold() const noexcept { return thresholdDb; }
    float getSlope() const noexcept { return slope; }
    float getKnee() const noexcept { return kneeDb; }
    float getKneeCurvature() const noexcept { return curvature; }
    float getKneeOutputDb() const noexcept { return kneeOutputDb; }
    float getKneeTop() const noexcept { return kneeTop; }
    float getMakeUpGain() const noexcept { return makeUpGain; }
    float getFixedReleaseRate() const noexcept { return fixedReleaseRate; }
    float getRecoveryFactor() const noexcept { return recoveryFactor; }
    bool usesFixedRelease() const noexcept { return fixedRelease; }
    // Running state (audio thread): the gain state D and the smoothed state E, whose
    // sine is the applied gain.
    float getGainState() const noexcept { return gainState; }
    float getSmoothedState() const noexcept { return smoothedState; }

private:
    float thresholdDb = 0.0f, thresholdLinear = 1.0f;
    float kneeDb = 0.0f;
    float slope = 1.0f;
    float curvature = 1.0f, kneeOutputDb = 0.0f, kneeTop = 1.0f;
    float makeUpDb = 0.0f, makeUpGain = 1.0f;
    float attackExponent = 1.0f / 441.0f;
    float recoveryFactor = 1.0f / (0.0025f * 44100.0f);
    bool fixedRelease = true;
    float fixedReleaseRate = 512.0f;
    float c3 = 0.0f, c2 = 0.0f, c1 = 0.0f, c0 = 0.0f;
    float releaseSeconds = 0.0f; // 0 until setReleaseScale
    bool attackExponentSet = false;

    // Running state, starting in the stationary state of unity gain.
    float gainState = 1.0f;     // D
    float smoothedState = 1.0f; // E
    float overshoot = -1.0f;    // F
    float meter = 1.0f;
    float meterCoefficient = 0.0f;
    std::atomic<float> meterOut { 0.0f };
};

} // namespace veltrin
