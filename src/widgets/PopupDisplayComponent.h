#pragma once

#include <JuceHeader.h>

// The value bubble shown beside a control while it is hovered or dragged.
class PopupDisplayComponent : public juce::BubbleComponent
{
public:
    explicit PopupDisplayComponent (juce::Component& owner);

    void showText (const juce::String& text);

    const juce::String& getText() const noexcept { return text; }

private:
    void getContentSize (int& w, int& h) override;
    void paintContent (juce::Graphics& g, int w, int h) override;

    juce::Component& owner;
    juce::String text;
    juce::Font font { 14.0f };
};
