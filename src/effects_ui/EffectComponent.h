#pragma once

#include "EffectUiControls.h"
#include "core/PluginState.h"

// Base of the effect panels: knobs, captions and meters placed at fixed fractions of the
// panel's size, each control bound by the rack to the parameter "<rack prefix><suffix>".
class EffectComponent : public juce::Component
{
public:
    EffectComponent() = default;
    ~EffectComponent() override = default;

    void setEffectName (int newIndex, const juce::String& caption)
    {
        index = newIndex;
        name = caption;
    }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Attaches every control to the parameter named by the prefix and its suffix, in the
    // panel's binding order.
    virtual void bindToParameters (veltrin::PluginState& state, const juce::String& prefix);

    // The control bound through the given suffix, or null.
    juce::Component* findControl (const juce::String& suffix) const;
    juce::StringArray getSuffixes() const { return bindingOrder; }

    juce::String name;
    int index = -1;

protected:
    // Creation helpers; children are owned by the panel and kept in creation order.
    FxKnob& addKnob (const juce::String& suffix, float fx, float fy);
    juce::Label& addCaption (const juce::String& text, float fx, float fy, int w, int h, float fontHeight = 24.0f);
    FxKnob& addMeter (float fx, float fy, int w, int h);
    juce::ToggleButton& addSwitch (const juce::String& text, const juce::String& suffix, float fx, float fy, int w, int h);
    // A child with a proportional width and height as well.
    void placeProportional (juce::Component& c, float fx, float fy, float fw, float fh);
    void place (juce::Component& c, float fx, float fy, int w, int h);
    void finishConstruction();

    // The order in which the rack attaches the controls.
    juce::StringArray bindingOrder;

private:
    struct Placement
    {
        juce::Component* component;
        float fx, fy, w, h;
        bool proportional;
    };

    std::vector<Placement> placements;
    std::vector<std::pair<juce::String, juce::Component*>> controls;
    juce::OwnedArray<juce::Component> owned;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectComponent)
};

// Rounds a product taken in single precision to the nearest integer, halves to even.
int effectPanelRound (float value);
