/*
 * Draws a rotary slider from a strip of frames, or through JUCE's own painting when the strip
 * cannot supply one. hasUsableStrip is the gate for both paths. Past it, getCurrentFrame turns the
 * value into a frame index, getFrameSourceArea turns the index into a rectangle of the strip, and
 * paint scales that rectangle to the whole component.
 */
#include "Knob.h"

namespace veltrin
{

bool isEnabledWithParents (const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return false;

    return true;
}

Knob::Knob()
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      DragComponent (this, false, false)
{
    setSize (60, 60);
    setRange (0.0, 1.0, 0.0001);
    setRepaintsOnMouseActivity (true);
    startTimer (50);
}

Knob::~Knob()
{
    stopTimer();
}

void Knob::setFilmStrip (juce::Image strip, int numFrames, bool vertical)
{
    filmStrip = std::move (strip);
    filmStripFrames = numFrames;
    filmStripVertical = vertical;
    useLookAndFeel = false;
    repaint();
}

// Kept twice: in the member for isBipolar, and as a component property that code holding just a
// juce::Component can read.
void Knob::setBipolar()
{
    bipolar = true;
    getProperties().set ("uni", true);
    repaint();
}

bool Knob::hasUsableStrip() const
{
    if (useLookAndFeel || ! filmStrip.isValid() || filmStripFrames <= 0)
        return false;

    // A strip with fewer pixels than frames has no frame to show.
    const int extent = filmStripVertical ? filmStrip.getHeight() : filmStrip.getWidth();
    return extent / filmStripFrames > 0;
}

int Knob::getCurrentFrame() const
{
    if (! hasUsableStrip())
        return -1;

    // The cast is needed because JUCE's valueToProportionOfLength is not const. The product is
    // cut, not rounded: with 101 frames a proportion of 0.5 gives frame 50, and the last frame
    // appears only at the very top of the range.
    const double proportion = juce::jlimit (0.0, 1.0, const_cast<Knob*> (this)->valueToProportionOfLength (getValue()));
    return juce::jmin ((int) (proportion * (filmStripFrames - 1)), filmStripFrames - 1);
}

juce::Rectangle<int> Knob::getFrameSourceArea() const
{
    const int frame = getCurrentFrame();

    if (frame < 0)
        return {};

    if (filmStripVertical)
    {
        // Whole pixels only: a strip 130 high with 32 frames has frames of 4, so frame 31 starts
        // at 124 and the last 2 pixels go unused.
        const int frameHeight = filmStrip.getHeight() / filmStripFrames;
        const int y = juce::jmin (frame * frameHeight, filmStrip.getHeight() - frameHeight);
        return { 0, y, filmStrip.getWidth(), frameHeight };
    }

    const int frameWidth = filmStrip.getWidth() / filmStripFrames;
    const int x = juce::jmin (frame * frameWidth, filmStrip.getWidth() - frameWidth);
    return { x, 0, frameWidth, filmStrip.getHeight() };
}

void Knob::mouseDown (const juce::MouseEvent& e)
{
    // The parameter's own mouse listener shows its menu on a right-click.
    if (e.mods.isRightButtonDown())
        return;

    juce::Slider::mouseDown (e);
}

void Knob::paint (juce::Graphics& g)
{
    if (! hasUsableStrip())
    {
        // Also the fallback for a missing or empty strip, which has no frame to divide into.
        juce::Slider::paint (g);
    }
    else
    {
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        const auto src = getFrameSourceArea();
        g.drawImage (filmStrip, 0, 0, getWidth(), getHeight(), src.getX(), src.getY(), src.getWidth(), src.getHeight());
    }

    // Lies over both kinds of drawing, so a disabled knob darkens the same way with or without a
    // strip.
    if (! isEnabledWithParents (*this))
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
        g.fillEllipse (0.0f, 0.0f, (float) getWidth(), (float) getHeight());
    }
}

void Knob::resized()
{
    juce::Slider::resized();
}

} // namespace veltrin
