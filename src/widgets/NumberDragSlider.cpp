/*
 * Shows a slider as a plain number that changes with vertical drags. The value is rounded for
 * display only, so 7.6 reads as 8 while the slider keeps 7.6.
 */
#include "NumberDragSlider.h"
#include "Knob.h"

NumberDragSlider::NumberDragSlider()
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setVelocityBasedMode (true);
    // The final false stops modifier keys from switching velocity mode off during a drag.
    setVelocityModeParameters (2.0, 1, 0.0, false);
}

void NumberDragSlider::mouseDrag (const juce::MouseEvent& e)
{
    // Checked on every drag event, so a drag stops having effect if a parent is disabled midway.
    if (veltrin::isEnabledWithParents (*this))
        juce::Slider::mouseDrag (e);
}

void NumberDragSlider::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto number = juce::String (juce::roundToInt (getValue()));
    const auto fill = findColour (juce::Slider::rotarySliderFillColourId);
    g.setFont (24.0f);

    if (! veltrin::isEnabledWithParents (*this))
    {
        // Here the number goes first and the shade over it; the pressed tint below goes under the
        // number instead.
        g.setColour (fill.withAlpha ((juce::uint8) 204));
        g.drawText (number, bounds, juce::Justification::centred, false);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 128));
        g.fillRect (bounds);
        return;
    }

    if (isMouseButtonDown (true))
    {
        g.setColour (findColour (juce::ToggleButton::textColourId).withAlpha ((juce::uint8) 51));
        g.fillRect (bounds);
    }

    g.setColour (fill.withAlpha (1.0f));
    g.drawText (number, bounds, juce::Justification::centred, false);
}
