/*
 * Turns mix and width into targets for the dry, direct and cross gain ramps, ignoring a setting
 * that is not finite.
 */
#include "ReverbBase.h"

namespace veltrin
{

void ReverbBase::setSampleRate (double newSampleRate)
{
    if (! isUsableSampleRate (newSampleRate))
        return;

    AudioComponent::setSampleRate (newSampleRate);
    const int length = (int) std::floor (0.03 * newSampleRate);

    for (auto* ramp : { &size, &dryGain, &directWetGain, &crossWetGain })
        ramp->setRampLength (length);
}

void ReverbBase::setSize (float newSize)
{
    if (std::isfinite (newSize))
        size.setTarget (newSize);
}

void ReverbBase::setMix (float newMix)
{
    if (! std::isfinite (newMix))
        return;

    mix = newMix;
    const float m = juce::jlimit (0.0f, 1.0f, newMix);
    // Each share stops at one half, so a mix of 0.25 gives wet 0.25 and dry 0.5: full dry until
    // the middle.
    wetShare = juce::jmin (0.5f, m);
    dryShare = juce::jmin (0.5f, 1.0f - m);
    updateMixTargets();
}

void ReverbBase::setWidth (float newWidth)
{
    if (! std::isfinite (newWidth))
        return;

    width = newWidth;
    updateMixTargets();
}

void ReverbBase::updateMixTargets() noexcept
{
    dryGain.setTarget (2.0f * dryShare);
    // The two wet gains add up to twice the wet share; width 0.5 at share 0.5 gives 0.75 and 0.25.
    directWetGain.setTarget ((1.0f + width) * wetShare);
    crossWetGain.setTarget ((1.0f - width) * wetShare);
}

} // namespace veltrin
