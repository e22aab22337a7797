#pragma once

#include <JuceHeader.h>

// The controls the effect editors are made of. They are plain JUCE controls with the
// few extras these editors rely on, so the rack editor works and is testable on its own;
// the look-and-feel draws them.

// A rotary knob without a text box.
class FxKnob : public juce::Slider
{
public:
    FxKnob() : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox) {}
};

// A text button that shows a toggle state the owner sets.
class FxToggleButton : public juce::TextButton
{
public:
    FxToggleButton() = default;
    explicit FxToggleButton (const juce::String& text) : juce::TextButton (text) {}
};

// A slot's on/off switch; `highlighted` marks the selected tab.
class FxOnOffButton : public juce::ToggleButton
{
public:
    FxOnOffButton() { setClickingTogglesState (true); }
    bool highlighted = false;
};
