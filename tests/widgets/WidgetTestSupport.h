#pragma once

#include <gtest/gtest.h>
#include <JuceHeader.h>
#include "support/TestSupport.h"

namespace widgettest
{
// Paints a component (with its children) into a new software image at 1:1.
using testsupport::paint;

// A mouse event on a component at a local position.
inline juce::MouseEvent mouse (juce::Component& c, juce::Point<float> position,
                               juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                               int clicks = 1, juce::Point<float> downPosition = {}, bool dragged = false)
{
    return testsupport::mouseEvent (c, position, mods, clicks, downPosition, dragged);
}

inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    return testsupport::colourNear (actual, expected, tolerance);
}

// The colour of `over` composited onto `under`, the way the software renderer blends.
juce::Colour over (juce::Colour under, juce::Colour overlay);
} // namespace widgettest
