#pragma once

#include <JuceHeader.h>

// A whole number that the user changes by dragging up or down.
class NumberDragSlider : public juce::Slider
{
public:
    NumberDragSlider();

    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberDragSlider)
};
