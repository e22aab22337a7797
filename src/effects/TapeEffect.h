#pragma once

#include "ADSR.h"
#include "EnvelopeFollower.h"
#include "InterpolatedDelay.h"
#include "NoiseRecording.h"
#include "Oscillator.h"
#include "LinearRamp.h"
#include <atomic>

// Tape-machine imitation ("Lo-Fi"): wow (a slowly modulated short delay), flutter (a
// faster modulation of the level) and a looped noise recording that swells in while the
// input plays and fades out after it stops.
class TapeEffect : public veltrin::AudioComponent
{
public:
    TapeEffect();
    ~TapeEffect() override;

    void setWowRate (float hz);
    // x = 0 ... 1 for 0 ... 4 ms of extra delay.
    void setWowDepth (float x);
    void setFlutterRate (float hz);
    void setFlutterDepth (float x);
    // At or below the bottom of the range (-46 dB, shown as -INF) the noise is silent.
    void setNoiseGain (float dB);
    void setSampleRate (double newSampleRate) override;

    // Any thread but the audio thread (the message thread, or a state load's). Replaces the
    // noise recording (null for none). The noise restarts from its beginning and the envelope
    // of the old one is released; the old recording is released here, never on the audio
    // thread.
    void setNoiseRecording (NoiseRecording::Ptr recording);
    // Any thread. A new recording is being loaded: the noise restarts from its beginning
    // when it comes.
    void noiseLoadStarted() noexcept;

    void processStereo (float* left, float* right, int numSamples) override;

    const veltrin::ADSR& getEnvelope() const noexcept { return envelope; }
    float getBaseDelayInSamples() const noexcept { return baseDelay; }
    float getWowDepthInSamples() const noexcept { return wowDepthInSamples; }
    bool isGateOpen() const noexcept { return wasAbove; }

    static constexpr float silentNoiseGainDb = -46.0f;
    static constexpr float baseDelayMs = 4.0f;
    static constexpr float lineMs = 9.0f;

private:
    float baseDelay = 0.0f;
    veltrin::SineLFO wow;
    float wowDepthMs = 0.0f, wowDepthInSamples = 0.0f, wowRate = 1.0f;
    veltrin::SineLFO flutter;
    float flutterDepth = 1.0f, flutterRate = 1.0f;
    veltrin::InterpolatedDelay leftLine, rightLine;

    veltrin::EnvelopeFollower follower;
    float gateThreshold = (float) std::pow (10.0, -4.8);
    bool wasAbove = false;
    veltrin::ADSR envelope;

    juce::SpinLock noiseLock; // held by the thread that replaces it only to swap the pointer
    NoiseRecording::Ptr noise;
    std::atomic<bool> restartNoise { false }, releaseNoise { false };
    int noisePosition = 0;
    LinearRamp noiseGain;
};
