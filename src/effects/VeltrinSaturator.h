#pragma once

#include "AudioComponent.h"

// Asymmetric hyperbolic-tangent saturator ("Saturate"): the positive and negative
// half-waves have their own drive, each normalised so that +-1 maps to +-1. Runs at
// 2^OversamplingStages times the sample rate; needs no sample rate of its own.
template <int NumChannels, int OversamplingStages>
class VeltrinSaturator : public veltrin::AudioComponent
{
public:
    VeltrinSaturator();
    ~VeltrinSaturator() override;

    // Drives must be above 0 (the normaliser is 1 / tanh (drive)); others are ignored.
    void setPositiveDrive (float drive);
    void setNegativeDrive (float drive);
    void reset();

    void processStereo (float* left, float* right, int numSamples) override;

    static constexpr int maximumBlockSize = 8192;

private:
    void processChunk (float* left, float* right, int numSamples) noexcept;

    juce::dsp::Oversampling<float> oversampler;
    float positiveDrive = 0.5f, negativeDrive = 0.5f;
    float positiveNormaliser = 1.0f, negativeNormaliser = 1.0f;
};
