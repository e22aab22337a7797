#pragma once

#include "AudioComponent.h"
#include <array>
#include <atomic>

class CutwynEffectRack;

// One of a rack's ten slots: an on switch and a choice of the rack's shared effects.
class EffectRackSlot : public veltrin::AudioComponent
{
public:
    static constexpr int numEffectTypes = 12; // 0 = no effect, 1..11 the rack's effects

    EffectRackSlot() = default;

    void setRack (CutwynEffectRack* r) noexcept { rack = r; }
    void setEffect (int type, veltrin::AudioComponent* effect) noexcept;

    // Chooses the slot's effect; any number outside 1..11 means no effect. Runs on the
    // thread that moves the parameter and never touches the effect's audio state itself.
    void setEffectType (int type);
    // The type in use: 0 when the slot holds no effect.
    int getEffectType() const noexcept { return type.load(); }
    bool isReady() const noexcept { return ready.load(); }

    void processStereo (float* left, float* right, int numSamples) override;

private:
    CutwynEffectRack* rack = nullptr;
    std::array<veltrin::AudioComponent*, numEffectTypes> effects {};
    veltrin::AudioComponent empty;
    std::atomic<veltrin::AudioComponent*> current { &empty };
    std::atomic<int> type { 0 };
    std::atomic<bool> ready { true };
};
