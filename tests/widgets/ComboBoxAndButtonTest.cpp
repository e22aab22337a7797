/*
 * Checks how the combo box, the image toggle button and the on/off button look and how the first
 * two exchange values with a bound parameter. Drawing is tested by painting a widget into an image
 * and sampling single pixels, placed so that each one belongs to a known part such as an edge, a
 * veil or a dot. Hover is produced by calling the mouse handlers directly, and clicks by
 * triggerClick followed by a short run of the message loop. Parameters are created on the stack
 * and detached before the test ends.
 */
#include "WidgetTestSupport.h"
#include "widgets/TymoComboBox.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/VeltrinLookAndFeels.h"
#include "core/TymoAudioParameter.h"

using namespace widgettest;

namespace
{
// Gives every combo box a font of one chosen height, whatever the box's size, so that a smaller
// text font can only come from the box's own limit.
struct FixedComboFont : juce::LookAndFeel_V4
{
    explicit FixedComboFont (float h) : height (h) {}
    juce::Font getComboBoxFont (juce::ComboBox&) override { return juce::Font (height); }
    float height;
};

// A single-colour software image, so that one sampled pixel tells which picture a button drew.
juce::Image flat (juce::Colour c, int w = 20, int h = 20)
{
    juce::Image im (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    im.clear (im.getBounds(), c);
    return im;
}
}

TEST (TymoComboBox, TextFontIsTheLabelFontLimitedByTheBoxHeight)
{
    struct Case { int boxHeight; float labelFont; float expected; };
    // Only the second case reaches the limit: a box 20 high cuts the 25-point label font to 19,
    // while heights of 30 and 40 leave 25 and 15 as they are.
    for (auto c : { Case { 30, 25.0f, 25.0f }, Case { 20, 25.0f, 19.0f }, Case { 40, 15.0f, 15.0f } })
    {
        FixedComboFont lf (c.labelFont);
        veltrin::TymoComboBox box;
        box.setLookAndFeel (&lf);
        box.setSize (120, c.boxHeight);
        EXPECT_FLOAT_EQ (box.getTextFont().getHeight(), c.expected) << c.boxHeight;
        box.setLookAndFeel (nullptr);
    }
}

TEST (TymoComboBox, BoundToAListParameter)
{
    // The list's plain values count from 1, so the initial 2.0 selects id 2, "Two", while the
    // reported index counts from 0 and gives 1.
    veltrin::StringListParameter param ("mode", "Mode", 2.0f, { "One", "Two", "Three" }, 3);
    veltrin::TymoComboBox box;
    box.setSize (120, 30);
    param.attachComboBox (&box, true);

    ASSERT_EQ (box.getNumItems(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (box.getItemId (i), i + 1);
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (box.getText(), "Two");
    EXPECT_EQ (box.getSelectedIndexReported(), 1);

    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 3.0f);
    EXPECT_EQ (box.getSelectedIndexReported(), 2);
    // Locals are destroyed in reverse order, so the box goes before the parameter; detaching here
    // happens while both still exist.
    param.detachControls();
}

TEST (TymoComboBox, PaintsOutlineSideLinesHoverVeilAndText)
{
    MorvaskLookAndFeel lf;
    juce::Component parent;
    veltrin::TymoComboBox box;
    box.setLookAndFeel (&lf);
    parent.addAndMakeVisible (box);
    box.setBounds (0, 0, 160, 30);
    box.addItem ("Alpha", 1);
    box.setSelectedId (1);
    box.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    box.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff405060));

    auto image = paint (box);
    // Halfway down, x 0 and x 159 are the two side lines; the pixel at (40, 1) lies on the top
    // outline, which takes the button colour.
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 15), juce::Colour (0xff1f1e23)));
    EXPECT_TRUE (colourNear (image.getPixelAt (159, 15), juce::Colour (0xff1f1e23)));
    EXPECT_TRUE (colourNear (image.getPixelAt (40, 1), juce::Colour (0xff405060)));

    int whiteInk = 0;
    // The scanned area leaves out the outline and side lines, so bright pixels can only come from
    // the white text. Counting them avoids depending on exact glyph shapes.
    for (int x = 2; x < 158; ++x)
        for (int y = 3; y < 27; ++y)
            whiteInk += image.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (whiteInk, 10) << "the text is drawn while the label is hidden";

    box.setShowSideLines (false);
    image = paint (box);
    EXPECT_EQ (image.getPixelAt (0, 15).getAlpha(), 0);

    // Sampled on the top outline, above the text area, so the veil is measured over a plain
    // colour.
    const auto before = paint (box).getPixelAt (80, 1);
    box.mouseEnter (mouse (box, { 80, 15 }));
    // Alpha 26 of 255 is a veil of about ten per cent. The expected pixel is worked out by laying
    // it over the colour seen before hovering.
    const auto veil = box.findColour (juce::ToggleButton::textColourId).darker (0.4f).withAlpha ((juce::uint8) 26);
    EXPECT_TRUE (colourNear (paint (box).getPixelAt (80, 1), before.overlaidWith (veil)));
    box.mouseExit (mouse (box, { 300, 15 }));
    EXPECT_EQ (paint (box).getPixelAt (80, 1), before);

    // Disabling the parent also makes the box report itself disabled, without touching the box's
    // own flag.
    parent.setEnabled (false);
    image = paint (box);
    whiteInk = 0;
    for (int x = 2; x < 158; ++x)
        for (int y = 3; y < 27; ++y)
            whiteInk += image.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (whiteInk, 10) << "a disabled box still draws its text";
    box.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (ImageToggleButton, ChoosesItsImageByStateAndHover)
{
    veltrin::ImageToggleButton b;
    b.setSize (20, 20);
    const auto on = flat (juce::Colours::red), off = flat (juce::Colours::blue), over = flat (juce::Colours::green);

    b.setImages (on, off, over);
    EXPECT_FALSE (b.isUsingLookAndFeel());
    EXPECT_EQ (paint (b).getPixelAt (10, 10), juce::Colours::blue);
    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (paint (b).getPixelAt (10, 10), juce::Colours::red);

    b.setToggleState (false, juce::dontSendNotification);
    // The hover state set here lasts until mouseExit below, so the image changes in between are
    // all painted as hovered.
    b.mouseEnter (mouse (b, { 10, 10 }));
    EXPECT_EQ (paint (b).getPixelAt (10, 10), juce::Colours::green) << "hover image";

    b.setImages (on, off, {});
    EXPECT_EQ (paint (b).getPixelAt (10, 10), juce::Colours::blue) << "no hover image: the off image while hovered";

    // The same picture for on and hover gets the darkened veil while hovered.
    b.setImages (on, off, on);
    // The button is off but hovered, so it shows the hover picture, red, under the veil. Without
    // the veil, hovering would look the same as being on.
    const auto veil = b.findColour (juce::ToggleButton::textColourId).darker (0.4f).withAlpha ((juce::uint8) 26);
    EXPECT_TRUE (colourNear (paint (b).getPixelAt (10, 10), juce::Colours::red.overlaidWith (veil)));
    EXPECT_NE (paint (b).getPixelAt (10, 10), juce::Colours::red);

    b.mouseExit (mouse (b, { 50, 50 }));
    EXPECT_EQ (paint (b).getPixelAt (10, 10), juce::Colours::blue);

    b.setToggleState (true, juce::dontSendNotification);
    // Margins of 5 on a 20-pixel button leave the picture the pixels from 5 to 14: (2, 2) stays
    // transparent and (10, 10) is still red.
    b.setImageMargins (5, 5);
    const auto inset = paint (b);
    EXPECT_EQ (inset.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (inset.getPixelAt (10, 10), juce::Colours::red);
}

TEST (ImageToggleButton, ClickTogglesWritesTheParameterAndUpdatesOnOffText)
{
    veltrin::ImageToggleButton b;
    b.setSize (20, 20);
    b.setClickingTogglesState (true);
    EXPECT_EQ (b.getButtonText(), "Off");
    b.setUpdatesOnOffText (true);

    veltrin::OnOffParameter param ("power", "Power", false);
    param.attachButton (&b);
    EXPECT_FALSE (b.getToggleState());

    const juce::Point<float> p { 10, 10 };
    // This press and release check only the pressed flag; the toggle is still off when
    // triggerClick is called below.
    b.mouseDown (mouse (b, p, juce::ModifierKeys::leftButtonModifier, 1, p));
    EXPECT_TRUE (b.isPressed());
    b.mouseUp (mouse (b, p, juce::ModifierKeys(), 1, p));
    EXPECT_FALSE (b.isPressed());

    // A click needs the mouse over the button at release; a headless test triggers it.
    b.triggerClick();
    // The triggered click arrives as a message, so the state, parameter and text are read only
    // after the loop has run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (b.getToggleState());
    EXPECT_EQ (param.getValue(), 1.0f);
    EXPECT_EQ (b.getButtonText(), "On");

    b.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (param.getValue(), 0.0f);
    EXPECT_EQ (b.getButtonText(), "Off");
    param.detachControls();
}

TEST (ImageToggleButton, DisabledImageButtonIsVeiledLookAndFeelButtonIsNot)
{
    juce::Component parent;
    veltrin::ImageToggleButton b;
    parent.addAndMakeVisible (b);
    b.setBounds (0, 0, 30, 30);
    // Only the off image is given, and the button is off, so white is what the veil is laid over.
    b.setImages ({}, flat (juce::Colours::white, 30, 30), {});
    parent.setEnabled (false);

    const auto image = paint (b);
    // White darkened to 0x80 is about half black. The corner pixel below keeps pure white because
    // the veil's rounded corners leave it uncovered.
    EXPECT_TRUE (colourNear (image.getPixelAt (15, 15), juce::Colour (0xff808080), 2));
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colours::white) << "outside the rounded veil";
}

//==============================================================================
TEST (OnOffButton, DotSizeColoursAndHighlight)
{
    OnOffButton b;
    b.setSize (24, 24);
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff202020));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff304050));
    b.setColour (juce::ToggleButton::textColourId, juce::Colour (0xff73e6cd));

    // The dot is half the button's size and centred: 12 pixels wide in 24, starting at 6.
    EXPECT_EQ (b.getDotArea(), juce::Rectangle<int> (6, 6, 12, 12));

    auto image = paint (b);
    EXPECT_TRUE (colourNear (image.getPixelAt (2, 2), juce::Colour (0xff202020)));
    EXPECT_TRUE (colourNear (image.getPixelAt (12, 12), juce::Colour (0xff1a1a1a)));
    // The pixel at (12, 6) is the top edge of the dot, where smoothing blends the thin ring with
    // its neighbours, hence the wide tolerance of 40.
    EXPECT_TRUE (colourNear (image.getPixelAt (12, 6), juce::Colour (0xff73e6cd), 40)) << "the ring";

    // With both states set, the background takes buttonOnColourId and the dot's centre takes the
    // colour that only the ring had before.
    b.setToggleState (true, juce::dontSendNotification);
    b.setHighlighted (true);
    image = paint (b);
    EXPECT_TRUE (colourNear (image.getPixelAt (2, 2), juce::Colour (0xff304050)));
    EXPECT_TRUE (colourNear (image.getPixelAt (12, 12), juce::Colour (0xff73e6cd)));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "the 1-pixel margin";
}
