#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// Drawing and placing shared by the browser's lists and panels.
namespace BrowserDrawing
{
    // Places a child at fractions of its parent's size: (W a, H b, W c, H d), each rounded
    // to the nearest integer.
    void place (juce::Component& child, int parentWidth, int parentHeight, double a, double b, double c, double d);

    // The panels' frame: a near-black rounded body with the accent colour around it.
    void paintPanel (juce::Graphics&, juce::Component& panel);

    // One row of the bank or preset list: the dark cell, its selected or hovered veil and
    // the name in orange. extra draws between the veil and the name.
    void paintRow (juce::Graphics&, int width, int height, bool selected, bool hovered, const juce::String& name,
                   const std::function<void (juce::Graphics&)>& extra = {});

    // The single-line name fields of the panels.
    void styleNameEditor (juce::TextEditor&, float fontHeight, const juce::String& emptyText, juce::Colour shadow);

    // The panels' captions.
    void styleCaption (juce::Label&, float fontHeight, const juce::String& style);
}

} // namespace veltrin
