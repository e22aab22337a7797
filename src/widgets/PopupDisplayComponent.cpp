#include "PopupDisplayComponent.h"

PopupDisplayComponent::PopupDisplayComponent (juce::Component& ownerComponent) : owner (ownerComponent)
{
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (false, false);
}

void PopupDisplayComponent::showText (const juce::String& newText)
{
    text = newText;
    setAllowedPlacement (juce::BubbleComponent::above | juce::BubbleComponent::below);

    if (getParentComponent() != nullptr || isOnDesktop())
        setPosition (&owner);

    repaint();
}

void PopupDisplayComponent::getContentSize (int& w, int& h)
{
    w = font.getStringWidth (text) + 16;
    h = (int) font.getHeight() + 8;
}

void PopupDisplayComponent::paintContent (juce::Graphics& g, int w, int h)
{
    g.setFont (font);
    g.setColour (findColour (juce::TooltipWindow::textColourId, true));
    g.drawFittedText (text, 0, 0, w, h, juce::Justification::centred, 1);
}
