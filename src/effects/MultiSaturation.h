#pragma once

#include "AudioComponent.h"
#include "EnvelopeFollower.h"
#include "LinearRamp.h"

// Envelope-normalised drive stage ("Vodar-E"): the signal is divided by its own peak
// envelope, shaped by a hyperbolic tangent and multiplied by the envelope again, so the
// drive changes the waveform's shape while the level follows the input. Runs at four
// times the sample rate; passes the block untouched while the amount is 0.
template <int NumChannels>
class MultiSaturation : public veltrin::AudioComponent
{
public:
    MultiSaturation();
    ~MultiSaturation() override;

    void setAmount (float amount);
    void setDistortionType (int type);
    void setSampleRate (double newSampleRate) override;
    void reset();

    void processStereo (float* left, float* right, int numSamples) override;

    static constexpr int maximumBlockSize = 16384;

    float getAmount() const noexcept { return amount; }
    float getOutputGain() const noexcept { return outputGain; }

private:
    void processChunk (float* left, float* right, int numSamples) noexcept;

    LinearRamp drive;
    float amount = 0.0f;
    float outputSlope = -4.0f;
    float outputGain = 1.0f;
    int distortionType = 0;
    juce::dsp::Oversampling<float> oversampler;
    veltrin::EnvelopeFollower follower;
};
