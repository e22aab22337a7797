#pragma once

#include "EffectComponent.h"
#include <array>

// One slot column of a rack: shows the panel of the slot's effect. The panels belong to
// the rack, one per effect, so showing a panel here takes it from any other slot.
class EffectSlotComponent : public juce::Component
{
public:
    static constexpr int numPanels = 11;

    EffectSlotComponent() = default;
    ~EffectSlotComponent() override = default;

    // a is an effect-type index: 0 (or anything below 1) shows nothing, 1 to 11 the panel
    // a - 1, anything else nothing.
    void setEffect (int a)
    {
        effect = a - 1;
        removeAllChildren();
        showPanel();
    }

    // Shows the slot's panel again (after another slot that had taken it let it go).
    void showPanel()
    {
        if (auto* panel = getPanel())
        {
            addAndMakeVisible (panel);
            panel->setBounds (getLocalBounds());
        }
    }

    EffectComponent* getPanel() const noexcept
    {
        return juce::isPositiveAndBelow (effect, numPanels) ? panels[(size_t) effect] : nullptr;
    }

    void resized() override
    {
        for (auto* c : getChildren())
            c->setBounds (getLocalBounds());
    }

    std::array<EffectComponent*, numPanels> panels {}; // by panel index
    int effect = -1;
    int slotIndex = 0;
};
