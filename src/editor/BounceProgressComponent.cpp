/*
 * Dims what lies beneath it with a translucent black fill and draws a rounded box with one centred
 * line of text on it. The box is worked out in paint() and the text's place in resized(), each
 * from its own fractions of the current size, so a change to one has to be matched in the other.
 */
#include "BounceProgressComponent.h"

BounceProgressComponent::BounceProgressComponent()
{
    label = std::make_unique<juce::Label> ("new label", "Bouncing to desktop....");
    addAndMakeVisible (*label);

    label->setFont (juce::Font (60.0f).withTypefaceStyle ("Bold"));
    label->setJustificationType (juce::Justification::centred);
    label->setEditable (false, false, false);
    label->setColour (juce::Label::textColourId, juce::Colour (0xffff7f50));
    label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));

    // Has to come after the label is made: setSize() calls resized() at once, and that
    // dereferences label.
    setSize (2776, 1768);
}

BounceProgressComponent::~BounceProgressComponent() = default;

void BounceProgressComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    g.fillAll (juce::Colour (0xa3000000));

    const auto box = juce::Rectangle<int> (juce::roundToInt (w * 0.3f), juce::roundToInt (h * 0.45f),
                                           juce::roundToInt (w * 0.4f), juce::roundToInt (h * 0.1f)).toFloat();

    g.setColour (juce::Colour (0xb82e2e2e));
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (juce::Colour (0xff7b7b7b));
    g.drawRoundedRectangle (box, 5.0f, 2.0f);
}

void BounceProgressComponent::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();

    label->setBounds (juce::roundToInt (w * 0.3343f), juce::roundToInt (h * 0.4802f),
                      juce::roundToInt (w * 0.3343f), juce::roundToInt (h * 0.0317f));
}
