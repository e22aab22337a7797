/*
 * Paints the caption centred in the upper half over a near-black fill and places the bar at
 * fractions of the size, so both follow a resize.
 */
#include "LoadingDisplay.h"

LoadingDisplay::LoadingDisplay()
{
    addAndMakeVisible (progressBar);
}

LoadingDisplay::~LoadingDisplay() = default;

void LoadingDisplay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.brighter (0.08f));

    g.setColour (juce::Colour (0xffffffff));
    g.setFont (juce::Font (34.0f));
    g.drawText (text, 0, 0, getWidth(), getHeight() / 2, juce::Justification::centred, true);
}

void LoadingDisplay::resized()
{
    progressBar.setBoundsRelative (0.2f, 0.45f, 0.6f, 0.1f);
}
