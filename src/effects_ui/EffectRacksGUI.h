#pragma once

#include "EffectRackComponent.h"

// The "EFFECTS" area: the rack selector ("Master", "1", "2", "3") over the four racks,
// of which the one chosen in the state property "EffectTab" is shown. The multi-output
// edition opens on rack 1 and keeps the master rack out of reach.
class EffectRacksGUI : public juce::Component,
                       public juce::Button::Listener
{
public:
    explicit EffectRacksGUI (veltrin::PluginState& state);
    ~EffectRacksGUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    void bindAll();

    EffectRackComponent& getRack (int index) noexcept { return *racks[(size_t) juce::jlimit (0, 3, index)]; }
    FxToggleButton* getRackButton (int index) noexcept;

    static constexpr const char* masterRackUnusedTooltip =
        "Master Rack is not used in the multi output version of cutwyn. Outputs are only available for FX1, FX2 and FX3";

    FxToggleButton masterButton, rack1Button, rack2Button, rack3Button;
    std::array<std::unique_ptr<EffectRackComponent>, 4> racks;
    veltrin::PluginState* pluginState;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRacksGUI)
};
