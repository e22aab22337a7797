#include "EffectRackSlot.h"
#include "CutwynEffectRack.h"

void EffectRackSlot::setEffect (int t, veltrin::AudioComponent* effect) noexcept
{
    if (t > 0 && t < numEffectTypes)
        effects[(size_t) t] = effect;
}

void EffectRackSlot::setEffectType (int newType)
{
    ready = false;

    auto* component = (newType > 0 && newType < numEffectTypes) ? effects[(size_t) newType] : nullptr;

    if (component == nullptr)
    {
        current = &empty;
        type = 0;
    }
    else
    {
        // A delay or reverb that is chosen starts silent; the audio thread clears it
        // before its next block, so nothing clears it while it is being read.
        if (rack != nullptr)
            rack->requestClear (newType);

        current = component;
        type = newType;
    }

    ready = true;
}

void EffectRackSlot::processStereo (float* left, float* right, int numSamples)
{
    if (ready.load())
        current.load()->processStereo (left, right, numSamples);
}
