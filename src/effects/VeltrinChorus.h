#pragma once

#include "StereoChorus.h"

// The rack's chorus ("Chorus"): content below the split frequency passes dry, the rest
// runs through a stereo chorus and the two are added back together.
class VeltrinChorus : public veltrin::AudioComponent
{
public:
    VeltrinChorus();
    ~VeltrinChorus() override;

    void setRate (float hz) { chorus.setRate (hz); }
    void setDepth (float milliseconds) { chorus.setDepth (milliseconds); }
    void setMix (float mix) { chorus.setMix (mix); }
    void setSplitFrequency (float hz);
    // Also recomputes the split for the new rate.
    void setSampleRate (double newSampleRate) override;

    void processStereo (float* left, float* right, int numSamples) override;

    veltrin::StereoChorus& getChorus() noexcept { return chorus; }
    float getSplitCoefficient() const noexcept { return splitCoefficient; }

    static constexpr int maximumBlockSize = 4096;

private:
    void processChunk (float* left, float* right, int numSamples) noexcept;

    float splitFrequency = -1.0f; // not set yet
    float splitCoefficient = 0.0f;
    float lowStateLeft = 0.0f, lowStateRight = 0.0f;
    float lowLeft[maximumBlockSize] {};
    float lowRight[maximumBlockSize] {};
    veltrin::StereoChorus chorus;
};
