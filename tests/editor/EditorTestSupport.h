#pragma once

#include <gtest/gtest.h>
#include <JuceHeader.h>
#include "support/TestSupport.h"
#include "support/ProcessorSupport.h"
#include "core/VeltrinCutwynAudioProcessor.h"

namespace editortest
{
// True when an X display is there to put windows on.
bool hasDisplay();

// A processor in plug-in mode whose content folder is a fresh temporary folder.
using testsupport::makeProcessor;

// Paints a component (with its children) into a new image at 1:1.
using testsupport::paint;

// Channel-wise comparison within a tolerance.
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 1)
{
    return testsupport::colourNear (actual, expected, tolerance);
}

// The bounds of every pixel that differs from the given background colour.
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background, int tolerance = 8);

// Moving the control near the top of its travel moves the parameter of that identifier
// there too (from the bottom): the control is bound to it.
void expectSliderMovesParameter (veltrin::PluginState& state, const juce::String& id, juce::Slider& control);

// The folder in the build tree that screenshots of the tests are written to.
juce::File screenshotFolder();
using testsupport::writePng;
} // namespace editortest
