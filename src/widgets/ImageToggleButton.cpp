/*
 * Draws two toggle controls, one from up to three images and one as a ringed dot. In
 * ImageToggleButton the mouse handlers keep their own hovered and pressed flags, and paint chooses
 * an image by toggle state first and by those flags second. setImages moves painting from the
 * look-and-feel to the images, and nothing in the class moves it back. OnOffButton stores just a
 * highlight flag and takes the rest from JUCE's toggle and mouse state.
 */
#include "ImageToggleButton.h"
#include "Knob.h"

namespace veltrin
{

namespace
{
    juce::Colour hoverVeil (const juce::Component& c)
    {
        return c.findColour (juce::ToggleButton::textColourId).darker (0.4f).withAlpha ((juce::uint8) 26);
    }
}

ImageToggleButton::ImageToggleButton() : DragComponent (this, true, false)
{
    setButtonText ("Off");
    // The button is its own listener: JUCE flips the toggle state before it calls buttonClicked,
    // so the text set there matches the new state.
    addListener (this);
}

ImageToggleButton::~ImageToggleButton()
{
    removeListener (this);
}

void ImageToggleButton::setImages (juce::Image on, juce::Image off, juce::Image over)
{
    onImage = std::move (on);
    offImage = std::move (off);
    overImage = std::move (over);
    // Set even when all three images are null; paint then draws nothing but the shade of a
    // disabled button.
    useLookAndFeel = false;
    repaint();
}

void ImageToggleButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseEnter (e);
    hovered = true;
    repaint();
}

void ImageToggleButton::mouseExit (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseExit (e);
    hovered = false;
    repaint();
}

void ImageToggleButton::mouseDown (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseDown (e);
    pressed = true;
    repaint();
}

void ImageToggleButton::mouseUp (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseUp (e);
    pressed = false;
}

void ImageToggleButton::resetMouseState()
{
    pressed = false;
    hovered = false;
    // The look-and-feel path of paint reads JUCE's own button state, so clearing the two flags
    // alone would still leave the button drawn as over or down.
    setState (juce::Button::buttonNormal);
    repaint();
}

void ImageToggleButton::buttonClicked (juce::Button*)
{
    if (updatesOnOffText)
        setButtonText (getToggleState() ? "On" : "Off");
}

void ImageToggleButton::paint (juce::Graphics& g)
{
    if (useLookAndFeel)
    {
        const bool down = isDown();
        getLookAndFeel().drawToggleButton (g, *this, isOver() || down, down);

        if (hovered)
        {
            g.setColour (hoverVeil (*this));
            g.fillAll();
        }

        return;
    }

    // Margins count on both sides: a 100 x 40 button with margins 5 and 4 draws its image in 90 x
    // 32 at (5, 4).
    const auto area = juce::Rectangle<int> (imageMarginX, imageMarginY,
                                            getWidth() - 2 * imageMarginX, getHeight() - 2 * imageMarginY);
    const auto draw = [&g, area] (const juce::Image& image)
    {
        if (image.isValid())
            g.drawImage (image, area.toFloat());
    };

    if (getToggleState())
    {
        draw (onImage);
    }
    else if (hovered && ! pressed && overImage.isValid())
    {
        draw (overImage);

        // Image equality means shared pixel data, not a similar look. When one image serves for
        // both on and hover, the veil keeps a hovered off button distinct from one that is on.
        if (onImage == overImage)
        {
            g.setColour (hoverVeil (*this));
            g.fillAll();
        }
    }
    else
    {
        draw (offImage);
    }

    // Comes after the image so that the shade lies over it; the look-and-feel path has already
    // returned and gets no shade here.
    if (! isEnabledWithParents (*this))
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 128));
        g.fillRoundedRectangle (3.0f, 3.0f, (float) getWidth() - 6.0f, (float) getHeight() - 6.0f, 5.0f);
    }
}

} // namespace veltrin

//==============================================================================
OnOffButton::OnOffButton()
{
    setRepaintsOnMouseActivity (true);
}

// The radius is half of the halved height, rounded down. A 60 x 30 button gives r = 7 and a 14 x
// 14 square at (23, 8); under the mouse it grows by 2 on each side to 18 x 18 at (21, 6).
juce::Rectangle<int> OnOffButton::getDotArea() const
{
    const int w = getWidth(), h = getHeight();
    const int r = (int) ((float) (h / 2) * 0.5f);
    auto square = juce::Rectangle<int> (w / 2 - r, h / 2 - r, 2 * r, 2 * r);
    return isMouseOver() ? square.expanded (2) : square;
}

void OnOffButton::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (findColour (juce::TextButton::buttonColourId));
    g.fillRect (1, 1, w - 2, h - 2);

    if (highlighted)
    {
        g.setColour (findColour (juce::TextButton::buttonOnColourId));
        g.fillRect (1, 1, w - 2, h - 2);
    }

    const auto ring = findColour (juce::ToggleButton::textColourId);
    auto dot = getToggleState() ? ring : juce::Colour (0xff1a1a1a);

    if (isMouseOver() && highlighted)
        dot = dot.brighter (0.1f);

    const auto area = getDotArea().toFloat();
    g.setColour (dot);
    g.fillEllipse (area);
    g.setColour (ring);
    g.drawEllipse (area, 2.0f);
}
