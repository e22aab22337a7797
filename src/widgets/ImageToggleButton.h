#pragma once

#include <JuceHeader.h>
#include "DragComponent.h"

namespace veltrin
{

// A toggle button drawn from three images (on, off, hover), or by the look-and-feel
// until images are given.
class ImageToggleButton : public juce::ToggleButton,
                          public DragComponent,
                          public juce::Button::Listener
{
public:
    ImageToggleButton();
    ~ImageToggleButton() override;

    // Any image may be null.
    void setImages (juce::Image on, juce::Image off, juce::Image over);
    void setImageMargins (int x, int y) { imageMarginX = x; imageMarginY = y; repaint(); }
    // When set, every click sets the button text to "On" or "Off" after the toggle state.
    void setUpdatesOnOffText (bool shouldUpdate) noexcept { updatesOnOffText = shouldUpdate; }

    // Back to the look of a button the mouse is neither over nor pressing (after a click
    // whose release the button never saw, e.g. when an overlay covered it meanwhile).
    void resetMouseState();

    bool isUsingLookAndFeel() const noexcept { return useLookAndFeel; }
    bool isPressed() const noexcept { return pressed; }
    bool isHovered() const noexcept { return hovered; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;

private:
    int imageMarginX = 0, imageMarginY = 0;
    bool updatesOnOffText = false;
    bool pressed = false;
    bool useLookAndFeel = true;
    juce::Image onImage, offImage, overImage;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageToggleButton)
};

} // namespace veltrin

// The round on/off switch of an effect tab.
class OnOffButton : public juce::ToggleButton
{
public:
    OnOffButton();

    void setHighlighted (bool shouldBeHighlighted) { highlighted = shouldBeHighlighted; repaint(); }
    bool isHighlighted() const noexcept { return highlighted; }

    // The square the dot is drawn in, for the current size and hover state.
    juce::Rectangle<int> getDotArea() const;

    void paint (juce::Graphics&) override;

private:
    bool highlighted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnOffButton)
};
