#pragma once

#include <JuceHeader.h>
#include "DragComponent.h"

namespace veltrin
{

// The rotary control of continuous parameters. Drawn by the look-and-feel until a film
// strip of pre-rendered frames is given; the caller names the strip, its frame count and
// its orientation.
class Knob : public juce::Slider,
             public juce::Timer,
             public DragComponent,
             public juce::Slider::Listener
{
public:
    Knob();
    ~Knob() override;

    void setFilmStrip (juce::Image strip, int numFrames, bool vertical);
    void setBipolar();

    bool isBipolar() const noexcept { return bipolar; }
    bool isUsingLookAndFeel() const noexcept { return useLookAndFeel; }

    // The frame shown for the current value and the part of the strip it comes from
    // (empty when the knob draws through the look-and-feel).
    int getCurrentFrame() const;
    juce::Rectangle<int> getFrameSourceArea() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void timerCallback() override {}
    void sliderValueChanged (juce::Slider*) override {}

private:
    bool hasUsableStrip() const;

    bool bipolar = false;
    juce::Image filmStrip;
    int filmStripFrames = 0;
    bool filmStripVertical = true;
    bool useLookAndFeel = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// True when the component and all its parents are enabled.
bool isEnabledWithParents (const juce::Component& c);

} // namespace veltrin
