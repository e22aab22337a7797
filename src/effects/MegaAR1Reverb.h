#pragma once

#include "VeltrinPlateReverb.h"

// The reverb of the racks ("Reverb") and the drum-reverb send: a 200 Hz high-pass in
// front of a fully wet plate, mixed with the dry signal (mix 0.5 gives both at unity).
class MegaAR1Reverb : public veltrin::ReverbBase
{
public:
    MegaAR1Reverb();
    ~MegaAR1Reverb() override;

    void setPreDelay (float milliseconds) override;
    void setHighCut (float hz) override;
    void setSize (float size) override;
    void setDamping (float hz) override;
    void setMix (float mix) override;
    void setModulation (float depthInSamples) override;
    void setWidth (float width) override;
    // Also recomputes the high cut, damping and pre-delay for the new rate.
    void setSampleRate (double newSampleRate) override;
    void clear() override;

    void processStereo (float* left, float* right, int numSamples) override;

    VeltrinPlateReverb& getPlate() noexcept { return plate; }
    const VeltrinPlateReverb& getPlate() const noexcept { return plate; }

    static constexpr int maximumBlockSize = 4096;
    static constexpr float highPassFrequency = 200.0f;

private:
    void processChunk (float* left, float* right, int numSamples) noexcept;

    juce::dsp::StateVariableTPTFilter<float> highPass;
    float scratchLeft[maximumBlockSize] {};
    float scratchRight[maximumBlockSize] {};
    VeltrinPlateReverb plate;
};
