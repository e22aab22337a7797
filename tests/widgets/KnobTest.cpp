/*
 * Checks how the rotary knob, the number slider and the value bubble draw themselves and react to
 * the mouse. Several drawing tests use a strip whose frame number can be read back from a pixel,
 * so one colour lookup shows which frame was painted. Mouse handlers are called directly with
 * made-up events, so nothing depends on a real pointer; where a control finishes its work later,
 * the message loop is run by hand. Look-and-feel objects are declared before the components that
 * use them and are detached before those components go.
 */
#include "WidgetTestSupport.h"
#include "support/TestSupport.h"
#include "widgets/Artwork.h"
#include "widgets/Knob.h"
#include "widgets/NumberDragSlider.h"
#include "widgets/PopupDisplayComponent.h"
#include "widgets/VeltrinLookAndFeels.h"
#include "core/TymoAudioParameter.h"

using namespace widgettest;

namespace
{
// A strip whose every frame is one flat colour that names the frame in its red channel.
juce::Image makeNumberedStrip (int width, int height, int frames, bool vertical)
{
    // A software image keeps its pixels in plain memory, so reading them back does not depend on a
    // native graphics backend. It starts cleared, so pixels left over by the division below stay
    // transparent.
    juce::Image strip (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (strip);
    // Whole-number division, for example 6912 / 128 = 54 px a frame. It needs a frame count other
    // than 0, which is why the tests of bad counts still build their strips with 10.
    const int step = (vertical ? height : width) / frames;

    for (int i = 0; i < frames; ++i)
    {
        // Red holds the frame number in 8 bits, so numbers stay distinct up to 255. The fixed
        // green and blue tell frame 0 from an unpainted pixel.
        g.setColour (juce::Colour ((juce::uint8) i, (juce::uint8) 40, (juce::uint8) 80));
        if (vertical)
            g.fillRect (0, i * step, width, step);
        else
            g.fillRect (i * step, 0, step, height);
    }

    return strip;
}

// The editor's arrangement: the top-level component's first child holds the controls,
// and value bubbles are put there.
struct Window
{
    // The parent is sized first because the content copies its bounds; the other way round the
    // content would be empty.
    Window() { top.setSize (400, 300); content.setBounds (top.getLocalBounds()); top.addAndMakeVisible (content); }
    // Members are destroyed in reverse order, so the content goes first and leaves a parent that
    // still exists.
    juce::Component top, content;
};
}

TEST (Knob, FilmStripFrameFollowsTheValue)
{
    veltrin::Knob knob;
    knob.setSize (60, 54);
    knob.setFilmStrip (makeNumberedStrip (60, 6912, 128, true), 128, true);

    struct Case { double value; int frame; int sourceY; };
    // The frame is the proportion times 127 with the fraction dropped: 0.5 gives 63.5 and so 63,
    // 0.25 gives 31.75 and so 31. The source y is the frame times 54, as in 63 * 54 = 3402.
    // Reaching frame 127 at 1.0 relies on a new knob running from 0 to 1.
    for (auto c : { Case { 0.0, 0, 0 }, Case { 0.5, 63, 3402 }, Case { 1.0, 127, 6858 }, Case { 0.25, 31, 1674 } })
    {
        knob.setValue (c.value, juce::dontSendNotification);
        EXPECT_EQ (knob.getCurrentFrame(), c.frame) << c.value;
        EXPECT_EQ (knob.getFrameSourceArea(), juce::Rectangle<int> (0, c.sourceY, 60, 54)) << c.value;

        // Reads the centre of the painted knob, so the frame that was really drawn is compared,
        // not just the one reported.
        const auto image = paint (knob);
        EXPECT_EQ (image.getPixelAt (30, 27).getRed(), c.frame) << c.value;
    }
}

// With a skew the frame has to come from the slider's position, not from the plain value: 25 of
// 100 would give 0.25 * 127 = 31, while the skewed 0.5 gives 63.
TEST (Knob, FrameUsesTheSkewedProportion)
{
    veltrin::Knob knob;
    knob.setRange (0.0, 100.0, 0.01);
    knob.setSkewFactor (0.5);
    knob.setFilmStrip (makeNumberedStrip (60, 6912, 128, true), 128, true);
    knob.setValue (25.0, juce::dontSendNotification);   // proportion sqrt(0.25) = 0.5
    EXPECT_EQ (knob.getCurrentFrame(), 63);
}

TEST (Knob, HorizontalStripSelectsColumns)
{
    veltrin::Knob knob;
    knob.setSize (30, 20);
    knob.setFilmStrip (makeNumberedStrip (300, 20, 10, false), 10, false);
    knob.setValue (1.0, juce::dontSendNotification);
    // 300 px over 10 frames makes columns 30 px wide, and full value picks the last one, index 9,
    // which starts at 9 * 30 = 270.
    EXPECT_EQ (knob.getFrameSourceArea(), juce::Rectangle<int> (270, 0, 30, 20));
    EXPECT_EQ (paint (knob).getPixelAt (15, 10).getRed(), 9);
}

// Each unusable strip is given to one knob while a second knob gets none. Both share look-and-feel
// and value, so equal pixels show that the strip was ignored.
TEST (Knob, UnusableStripFallsBackToLookAndFeelDrawing)
{
    MorvaskLookAndFeel lf;

    struct Case { const char* what; juce::Image image; int frames; };
    // The frame count handed to the knob is separate from the one used to draw the strip. In the
    // last case 50 px shared by 100 frames leaves 0 px a frame, so there would be nothing to cut
    // out.
    const Case cases[] = {
        { "no frames", makeNumberedStrip (60, 540, 10, true), 0 },
        { "negative frames", makeNumberedStrip (60, 540, 10, true), -3 },
        { "missing image", juce::Image(), 128 },
        { "more frames than pixels", makeNumberedStrip (60, 50, 10, true), 100 },
    };

    for (auto& c : cases)
    {
        veltrin::Knob knob, reference;
        for (auto* k : { &knob, &reference })
        {
            k->setLookAndFeel (&lf);
            k->setValue (0.7, juce::dontSendNotification);
        }

        knob.setFilmStrip (c.image, c.frames, true);
        // -1 is the answer when no strip is in use, which keeps it apart from a valid frame 0.
        EXPECT_EQ (knob.getCurrentFrame(), -1) << c.what;

        const auto a = paint (knob), b = paint (reference);
        for (auto [x, y] : { std::pair { 30, 30 }, { 10, 40 }, { 50, 40 }, { 30, 5 } })
            EXPECT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << c.what;

        // Detached while the look-and-feel is still alive; JUCE wants no component to be using one
        // when it is deleted.
        knob.setLookAndFeel (nullptr);
        reference.setLookAndFeel (nullptr);
    }
}

TEST (Knob, DisabledKnobIsVeiled)
{
    juce::Component parent;
    veltrin::Knob knob;
    parent.addAndMakeVisible (knob);
    knob.setBounds (0, 0, 60, 54);
    knob.setFilmStrip (makeNumberedStrip (60, 6912, 128, true), 128, true);
    // Taken while the knob is still enabled, as the reference for both checks below.
    const auto frameColour = paint (knob).getPixelAt (30, 27);

    parent.setEnabled (false);   // a disabled parent counts too
    const auto veiled = paint (knob);
    // Half-transparent black halves each channel, so the strip's green 40 and blue 80 come out
    // near 20 and 40. The veil is a disc, so the corner pixel keeps the plain frame colour.
    EXPECT_TRUE (colourNear (veiled.getPixelAt (30, 27), frameColour.overlaidWith (juce::Colour (0x80000000))));
    EXPECT_EQ (veiled.getPixelAt (1, 1), frameColour) << "outside the disc";
}

TEST (Knob, BipolarSetsTheLookAndFeelProperty)
{
    veltrin::Knob knob;
    EXPECT_FALSE (knob.getProperties().contains ("uni"));
    knob.setBipolar();
    EXPECT_TRUE (knob.isBipolar());
    EXPECT_TRUE ((bool) knob.getProperties()["uni"]);

    // Drawn by the look-and-feel (no film strip), at three quarters: a plain knob's value arc
    // starts at the lower left, a bipolar one's at the top. A point on the ring at nine
    // o'clock lies on the first only, one at one o'clock on both.
    veltrin::veltrinDefaultLookAndFeel lf;
    // Paints a fresh knob at 0.75 and returns the brightness at a point on its ring. Angles run
    // clockwise from the top: 270 degrees lands at about (9, 30) in the 60 px image and 36 degrees
    // at about (42, 13).
    const auto ringAt = [&] (bool bipolar, float degreesFromTop)
    {
        veltrin::Knob k;
        k.setLookAndFeel (&lf);
        k.setSize (60, 60);
        if (bipolar)
            k.setBipolar();
        k.setValue (0.75, juce::dontSendNotification);

        // The black ground matters: on a transparent image a faint, half-covered pixel would still
        // report the full brightness of its colour. The inner scope ends the drawing context
        // before the pixels are read.
        juce::Image image (juce::Image::ARGB, 60, 60, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            k.paintEntireComponent (g, true);
        }
        k.setLookAndFeel (nullptr);

        // Halfway across the ring (radius 25, the arc's inner edge at 0.7 of it).
        const float angle = juce::degreesToRadians (degreesFromTop), r = 21.25f;
        return image.getPixelAt (juce::roundToInt (30.0f + r * std::sin (angle)),
                                 juce::roundToInt (30.0f - r * std::cos (angle))).getBrightness();
    };

    // The margin of 0.2 separates a lit arc from the unlit ring, while the last check allows only
    // 0.02 because both knobs are lit at that point.
    EXPECT_GT (ringAt (false, 270.0f), ringAt (true, 270.0f) + 0.2f) << "a bipolar arc does not reach nine o'clock";
    EXPECT_GT (ringAt (true, 36.0f), ringAt (true, 270.0f) + 0.2f) << "a bipolar arc covers one o'clock";
    EXPECT_NEAR (ringAt (true, 36.0f), ringAt (false, 36.0f), 0.02f);
}

TEST (Knob, BoundKnobDragsItsParameterShowsTheBubbleAndResetsOnDoubleClick)
{
    Window w;
    veltrin::Knob knob;
    w.content.addAndMakeVisible (knob);
    knob.setBounds (10, 10, 60, 60);

    // The default is given in the parameter's own units, 25 of 0 to 100, and the knob shows it
    // that way. The parameter's getValue() is the 0 to 1 form, hence 0.25 and 0.75 below.
    veltrin::PercentParameter param ("drive", "Drive", 25.0f, 0.0f, 100.0f);
    param.attachKnob (&knob);
    EXPECT_DOUBLE_EQ (knob.getValue(), 25.0);

    // Calling a component's handler directly does not notify its mouse listeners, so the
    // parameter's own handlers are called by hand here and for the double-click and exit.
    param.mouseEnter (mouse (knob, { 30, 30 }));
    auto* bubble = param.getBubble();
    // Stops the test here if there is no bubble, before the pointer is used.
    ASSERT_NE (bubble, nullptr);
    EXPECT_EQ (bubble->getText(), "Drive: " + param.getText (param.getValue(), 0));

    // Dragging up by half the drag extent moves the value by half the range.
    const juce::Point<float> down { 30, 30 };
    knob.mouseDown (mouse (knob, down, juce::ModifierKeys::leftButtonModifier, 1, down));
    knob.mouseDrag (mouse (knob, { 30, 30 - knob.getMouseDragSensitivity() * 0.5f },
                           juce::ModifierKeys::leftButtonModifier, 1, down, true));
    knob.mouseUp (mouse (knob, { 30, 30 - knob.getMouseDragSensitivity() * 0.5f },
                         juce::ModifierKeys::leftButtonModifier, 1, down, true));
    // The start of 0.25 plus half the range gives 0.75. The bubble is fetched again below, so the
    // check does not rely on the same object having survived the drag.
    EXPECT_NEAR (param.getValue(), 0.75f, 0.01f);
    EXPECT_EQ (param.getBubble()->getText(), "Drive: " + param.getText (param.getValue(), 0));

    // A double-click returns to the default (the controls' refresh after the drag has run,
    // as it has between any two real clicks).
    testsupport::runMessageLoop (20);
    param.mouseDown (mouse (knob, down, juce::ModifierKeys::leftButtonModifier, 2, down));
    // The reset may arrive after the call returns, so the loop runs until the value is back at
    // 0.25 or the time limit ends the wait.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return std::abs (param.getValue() - 0.25f) < 1e-4f; }, 2000));

    param.mouseExit (mouse (knob, { 100, 100 }));
    EXPECT_EQ (param.getBubble(), nullptr);
    // Both sides are still alive here; the parameter is destroyed before the knob because it is
    // declared later.
    param.detachControls();
}

TEST (Knob, RightClickDoesNotMoveIt)
{
    veltrin::Knob knob;
    knob.setValue (0.4, juce::dontSendNotification);
    const juce::Point<float> down { 30, 30 };
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    knob.mouseDown (mouse (knob, down, right, 1, down));
    // Moves 230 px up, so a right-button drag that was wrongly accepted would clearly change the
    // value.
    knob.mouseDrag (mouse (knob, { 30, -200 }, right, 1, down, true));
    knob.mouseUp (mouse (knob, { 30, -200 }, right, 1, down, true));
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.4);
}

TEST (Knob, SmallKnobArtworkHasTheStripSize)
{
    const auto strip = Artwork::get (Artwork::smallKnobStrip);
    ASSERT_TRUE (strip.isValid());
    EXPECT_EQ (strip.getWidth(), 60);
    EXPECT_EQ (strip.getHeight(), 6912);
    EXPECT_EQ (strip.getHeight() / Artwork::smallKnobFrames, 54);

    // Frames differ from one another (the value arc grows).
    veltrin::Knob knob;
    knob.setSize (60, 54);
    knob.setFilmStrip (strip, Artwork::smallKnobFrames, true);
    knob.setValue (0.0, juce::dontSendNotification);
    const auto low = paint (knob);
    knob.setValue (1.0, juce::dontSendNotification);
    const auto high = paint (knob);
    int differing = 0;
    // Counts differing pixels over the whole 60 x 54 frame. More than 50 of 3240 is a low bar that
    // passes for a visible arc but not for two equal frames.
    for (int y = 0; y < 54; ++y)
        for (int x = 0; x < 60; ++x)
            differing += low.getPixelAt (x, y) != high.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 50);
}

//==============================================================================
TEST (NumberDragSlider, DragsOnlyWhileEnabled)
{
    juce::Component parent;
    NumberDragSlider slider;
    parent.addAndMakeVisible (slider);
    slider.setBounds (0, 0, 60, 40);
    slider.setRange (1.0, 64.0, 1.0);
    slider.setValue (16.0);

    // Presses at y = 20 and moves up in twenty steps of 10 px, ending at -180, where the button is
    // released. The same gesture runs in both states, so enablement is the one difference.
    const auto drag = [&slider]
    {
        const juce::Point<float> down { 30, 20 };
        slider.mouseDown (mouse (slider, down, juce::ModifierKeys::leftButtonModifier, 1, down));
        for (int i = 1; i <= 20; ++i)
            slider.mouseDrag (mouse (slider, { 30, 20.0f - (float) i * 10.0f }, juce::ModifierKeys::leftButtonModifier,
                                     1, down, true));
        slider.mouseUp (mouse (slider, { 30, -180 }, juce::ModifierKeys::leftButtonModifier, 1, down, true));
    };

    // The parent is disabled, not the slider, so the slider has to take its parents' state into
    // account.
    parent.setEnabled (false);
    drag();
    EXPECT_DOUBLE_EQ (slider.getValue(), 16.0);

    parent.setEnabled (true);
    drag();
    EXPECT_GT (slider.getValue(), 16.0);
}

TEST (NumberDragSlider, PaintsTheNumberAndADarkVeilWhenDisabled)
{
    NumberDragSlider slider;
    slider.setBounds (0, 0, 80, 40);
    slider.setRange (1.0, 64.0, 1.0);
    slider.setValue (16.0);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xff73e6cd));
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId).withAlpha (1.0f);

    // The number's ink sits in the middle, in the fill colour.
    const auto countInk = [] (const juce::Image& im, juce::Colour c)
    {
        int n = 0;
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < im.getWidth(); ++x)
                n += colourNear (im.getPixelAt (x, y), c, 30) ? 1 : 0;
        return n;
    };

    const auto enabled = paint (slider);
    EXPECT_GT (countInk (enabled, fill), 20);
    // While enabled the slider paints no background, so a corner pixel stays fully transparent;
    // the veil later fills that same pixel.
    EXPECT_EQ (enabled.getPixelAt (2, 2).getAlpha(), 0);

    slider.setEnabled (false);
    const auto disabled = paint (slider);
    EXPECT_TRUE (colourNear (disabled.getPixelAt (2, 2), juce::Colour (0x80000000)));
    int brightest = 0;
    // The veil is black and adds no green, so the brightest green belongs to the number. Its fill
    // has green 230, which half black brings to about 115: above 20, and below 0.6 * 230 = 138.
    for (int y = 0; y < disabled.getHeight(); ++y)
        for (int x = 0; x < disabled.getWidth(); ++x)
            brightest = juce::jmax (brightest, (int) disabled.getPixelAt (x, y).getGreen());
    EXPECT_GT (brightest, 20) << "the number still shows";
    EXPECT_LT (brightest, fill.getGreen() * 0.6f) << "under the veil";
}

//==============================================================================
TEST (PopupDisplayComponent, SizeAndFontComeFromTheOwnersLookAndFeel)
{
    MorvaskLookAndFeel lf;
    veltrin::Knob knob;
    knob.setLookAndFeel (&lf);
    {
        // The inner scope destroys the bubble while the knob still has the look-and-feel that the
        // bubble takes over from it.
        PopupDisplayComponent bubble (knob);
        EXPECT_EQ (bubble.getFont().getHeight(), 16.0f);
        EXPECT_TRUE (bubble.getFont().isBold());
        EXPECT_EQ (&bubble.getLookAndFeel(), &lf);

        bubble.showText ("Drive: 50 %");
        int w = 0, h = 0;
        bubble.getContentSize (w, h);
        // The width is the text's width rounded up, plus 12 px in total; rounding down could cut
        // the last character.
        EXPECT_EQ (w, (int) std::ceil (bubble.getFont().getStringWidthFloat ("Drive: 50 %")) + 12);
        EXPECT_EQ (h, 24);
    }
    knob.setLookAndFeel (nullptr);
}
