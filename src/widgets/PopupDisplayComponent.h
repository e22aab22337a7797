#pragma once

#include <JuceHeader.h>

// The value bubble shown beside a control while it is hovered or dragged. It takes its
// font, placements and look-and-feel from the control it points at.
class PopupDisplayComponent : public juce::BubbleComponent
{
public:
    explicit PopupDisplayComponent (juce::Component& owner);
    ~PopupDisplayComponent() override;

    void showText (const juce::String& text);

    const juce::String& getText() const noexcept { return text; }
    const juce::Font& getFont() const noexcept { return font; }

    void getContentSize (int& w, int& h) override;
    void paintContent (juce::Graphics& g, int w, int h) override;

private:
    juce::Component& owner;
    juce::Font font { 16.0f, juce::Font::bold };
    juce::String text;
};
