#include "VeltrinLookAndFeels.h"

veltrinDefaultLookAndFeel::veltrinDefaultLookAndFeel()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
}

MorvaskLookAndFeel::MorvaskLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff171717));
}
