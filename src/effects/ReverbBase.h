#pragma once

#include "AudioComponent.h"
#include "LinearRamp.h"

namespace veltrin
{

// The settings shared by the reverbs: size (the tank decay), and a mix and width that
// become a dry gain, a direct wet gain (each channel's own taps) and a cross wet gain
// (the other channel's taps), all moved through 30 ms ramps.
class ReverbBase : public AudioComponent
{
public:
    ReverbBase() = default;

    void setSampleRate (double newSampleRate) override;

    virtual void setPreDelay (float milliseconds) = 0;
    virtual void setHighCut (float hz) = 0;
    virtual void setSize (float size);
    virtual void setDamping (float hz) = 0;
    virtual void setMix (float mix);
    virtual void setModulation (float depth) = 0;
    virtual void setWidth (float width);
    virtual void clear() = 0;

    float getMix() const noexcept { return mix; }
    float getWidth() const noexcept { return width; }
    float getWetShare() const noexcept { return wetShare; }
    float getDryShare() const noexcept { return dryShare; }
    const LinearRamp& getSizeRamp() const noexcept { return size; }
    const LinearRamp& getDryRamp() const noexcept { return dryGain; }
    const LinearRamp& getDirectWetRamp() const noexcept { return directWetGain; }
    const LinearRamp& getCrossWetRamp() const noexcept { return crossWetGain; }

protected:
    void updateMixTargets() noexcept;

    float mix = 0.0f;
    float width = 0.5f;
    float wetShare = 0.5f;
    float dryShare = 0.5f;
    LinearRamp size, dryGain, directWetGain, crossWetGain;
};

} // namespace veltrin
