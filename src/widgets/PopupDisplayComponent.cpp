/*
 * Shows one line of text in a bubble that points at its owner: showText stores the text and places
 * the bubble, and the base class asks getContentSize for the room and paintContent for the
 * drawing.
 */
#include "PopupDisplayComponent.h"

PopupDisplayComponent::PopupDisplayComponent (juce::Component& ownerComponent) : owner (ownerComponent)
{
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (false, false);

    auto& lf = owner.getLookAndFeel();

    if (auto* slider = dynamic_cast<juce::Slider*> (&owner))
    {
        font = lf.getSliderPopupFont (*slider);
        setAllowedPlacement (lf.getSliderPopupPlacement (*slider));
    }
    else
    {
        setAllowedPlacement (juce::BubbleComponent::above | juce::BubbleComponent::below);
    }

    setLookAndFeel (&lf);
}

PopupDisplayComponent::~PopupDisplayComponent()
{
    setLookAndFeel (nullptr);
}

void PopupDisplayComponent::showText (const juce::String& newText)
{
    text = newText;

    // Placing needs a parent or the desktop to measure against; before that, just the text is
    // kept.
    if (getParentComponent() != nullptr || isOnDesktop())
        setPosition (&owner, 10);

    repaint();
}

void PopupDisplayComponent::getContentSize (int& w, int& h)
{
    // A text 30.2 pixels wide gets 31 + 12 = 43.
    w = (int) std::ceil (font.getStringWidthFloat (text)) + 12;
    h = (int) (font.getHeight() * 1.5f);
}

void PopupDisplayComponent::paintContent (juce::Graphics& g, int w, int h)
{
    g.setFont (font);
    g.setColour (owner.findColour (juce::TooltipWindow::textColourId, true));
    g.drawFittedText (text, 0, 0, w, h, juce::Justification::centred, 1);
}
