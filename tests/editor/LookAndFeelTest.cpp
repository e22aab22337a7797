/*
 * Checks the colours, font sizes and drawing of two look-and-feels, a default one and the
 * product's, by reading back pixels. Components are painted, or drawing methods called directly,
 * into software images over a known backdrop, and single pixels or the bounds of the ink are
 * compared with expected values. Where a font size can't be asked for, the same text is drawn
 * separately in the expected font and the two ink bounds must agree. Look-and-feels set on a
 * component are taken off again before they go out of scope. The last test goes through a
 * processor, because there the look-and-feel belongs to the plugin state.
 */
#include "EditorTestSupport.h"
#include "widgets/VeltrinLookAndFeels.h"

using editortest::colourNear;
using editortest::inkBounds;
using editortest::paint;
using veltrin::veltrinDefaultLookAndFeel;

namespace
{
// Unsigned fields allow ids such as 0x99002020 between braces, where narrowing to an int would be
// an error.
struct ColourCase
{
    juce::uint32 id; // the product's own ids lie above the int range and wrap
    juce::uint32 argb;
};

void expectColours (juce::LookAndFeel& lf, std::initializer_list<ColourCase> cases)
{
    // The cast keeps the bits, so 0x99002020 is looked up as -1728045024, the int under which such
    // an id is stored.
    for (const auto& c : cases)
        EXPECT_EQ (lf.findColour ((int) c.id).getARGB(), c.argb) << "colour id 0x" << juce::String::toHexString (c.id);
}

// A component painted over an opaque backdrop, so pixel values are plain colours.
template <typename ComponentType>
juce::Image paintOn (ComponentType& c, juce::Colour backdrop)
{
    // A software image keeps its pixels in plain memory, so getPixelAt reads the same renderer's
    // result whatever the platform draws with.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (backdrop);
    // The flag makes JUCE ignore the component's own alpha level, so that alone can't dim the
    // result.
    c.paintEntireComponent (g, true);
    return image;
}

// The bounds of the pure red pixels: text drawn in red among greys and black.
juce::Rectangle<int> redInk (const juce::Image& image)
{
    // The minima start beyond the image and the maxima at -1, so the first red pixel sets all
    // four, and a maximum still at -1 means none was found.
    int minX = image.getWidth(), minY = image.getHeight(), maxX = -1, maxY = -1;

    // Faint edge pixels of the text fall below the red limit and don't count. That is fair as long
    // as both images compared are measured by this same function.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getRed() > 100 && c.getGreen() < 60 && c.getBlue() < 60)
            {
                minX = juce::jmin (minX, x); minY = juce::jmin (minY, y);
                maxX = juce::jmax (maxX, x); maxY = juce::jmax (maxY, y);
            }

    // Both ends are inclusive, hence the + 1: red from x = 10 to x = 12 is 3 pixels wide.
    return maxX < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (minX, minY, maxX - minX + 1, maxY - minY + 1);
}

// The ink of one text drawn in red with a font into the given area, for comparing sizes.
juce::Rectangle<int> referenceInk (const juce::String& text, juce::Font font, juce::Rectangle<int> area,
                                   juce::Justification justification, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::red);
    g.setFont (font);
    // A single line at most. drawFittedText squeezes text that is too wide, so the area has to be
    // roomy enough for the font to appear at its full size.
    g.drawFittedText (text, area, justification, 1);
    return redInk (image);
}
} // namespace

//==============================================================================
TEST (LookAndFeel, DefaultColoursMatchTheTable)
{
    veltrinDefaultLookAndFeel lf;

    // Several entries are the accent yellow at another alpha: 0x80 is about half, 0xcc is 204 /
    // 255 = 0.8 and 0x66 is 102 / 255 = 0.4.
    expectColours (lf, {
        { veltrinDefaultLookAndFeel::accentColourId, 0xffffff00 },
        { juce::Slider::rotarySliderFillColourId, 0x80ffff00 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xffffff00 },
        { juce::Label::textColourId, 0xccffff00 },
        { juce::AlertWindow::backgroundColourId, 0xff333333 },
        { juce::AlertWindow::outlineColourId, 0xff000000 },
        { juce::TooltipWindow::backgroundColourId, 0xff333333 },
        { juce::TooltipWindow::textColourId, 0xffffffff },
        { juce::TextButton::textColourOnId, 0xffffff00 },
        { juce::TextButton::buttonOnColourId, 0xffffff00 },
        { juce::ScrollBar::thumbColourId, 0xffffff00 },
        { juce::ScrollBar::backgroundColourId, 0x66ffff00 },
    });
}

TEST (LookAndFeel, ProductColoursMatchTheTable)
{
    MorvaskLookAndFeel lf;

    // Ids written as numbers are checked by value, as other parts look them up. LassoComponent
    // needs an item type before its ids can be named; int serves, since the ids don't depend on
    // it.
    expectColours (lf, {
        { 0xd56d, 0xff73e6cd },
        { 0x99002020, 0xff27282f },
        { 0x99002001, 0xff27282f },
        { 0x99002002, 0xff2b2c33 },
        { 0x99002003, 0xfffffff0 },
        { 0x99002004, 0xff37373e },
        { 0x99002005, 0xff808080 },
        { 0x99002008, 0xffcab364 },
        { 0x99002009, 0xff2a2a2a },
        { 0x99002010, 0xffaf64ca },
        { juce::PopupMenu::backgroundColourId, 0xff2a2a2a },
        { juce::ScrollBar::thumbColourId, 0xff434447 },
        { juce::ScrollBar::backgroundColourId, 0xff202126 },
        { juce::TooltipWindow::backgroundColourId, 0xff2a2a2a },
        { juce::TooltipWindow::textColourId, 0xffbec0c3 },
        { juce::TooltipWindow::outlineColourId, 0xffffffff },
        { juce::BubbleComponent::backgroundColourId, 0xff2a2a2a },
        { juce::BubbleComponent::outlineColourId, 0xff000000 },
        { juce::Slider::rotarySliderFillColourId, 0xff73e6cd },
        { juce::Slider::rotarySliderOutlineColourId, 0xff808080 },
        { juce::TextButton::buttonColourId, 0xff282a2f },
        { juce::TextButton::buttonOnColourId, 0xff2da087 },
        { juce::ToggleButton::textColourId, 0xff73e6cd },
        { juce::ResizableWindow::backgroundColourId, 0xff141414 },
        { juce::ListBox::backgroundColourId, 0xff141414 },
        { juce::Label::textColourId, 0xffbec0c3 },
        { juce::ComboBox::textColourId, 0xff73e6cd },
        { juce::DirectoryContentsDisplayComponent::highlightColourId, 0xff73e6cd },
        { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, 0xff7f838c },
        { juce::MidiKeyboardComponent::keyDownOverlayColourId, 0xff191b1f },
        { juce::MidiKeyboardComponent::shadowColourId, 0xff000000 },
        { juce::LassoComponent<int>::lassoFillColourId, 0x33000000 },
        { juce::LassoComponent<int>::lassoOutlineColourId, 0xffadff2f },
        // Kept from the default look-and-feel.
        { juce::PopupMenu::highlightedBackgroundColourId, 0xffffff00 },
        { juce::TextButton::textColourOnId, 0xffffff00 },
    });

    // Components of other parts find the ids by number through any component.
    juce::Component c;
    c.setLookAndFeel (&lf);
    // Must give the same colour as the row for 0x99002010 in the table above.
    EXPECT_EQ (c.findColour (MorvaskLookAndFeel::noteColour3Id).getARGB(), 0xffaf64cau);
    // Taken off while lf still exists, since a component must not be left pointing at a
    // look-and-feel that is gone. The later tests do the same.
    c.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, ProductTypefaceIsTheEmbeddedLato)
{
    MorvaskLookAndFeel lf;
    auto face = MorvaskLookAndFeel::getEmbeddedTypeface();

    ASSERT_NE (face, nullptr);
    EXPECT_EQ (face->getName(), "Lato");
    EXPECT_EQ (face->getStyle(), "Regular");

    // A font without a face name resolves to it through this look-and-feel.
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (20.0f)), face);
    // An explicit face name has to pass through and not be swapped for the embedded face.
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font ("DejaVu Sans", 20.0f, juce::Font::plain))->getName(), "DejaVu Sans");
}

//==============================================================================
TEST (LookAndFeel, FontSizesFollowTheComponentSize)
{
    veltrinDefaultLookAndFeel plain;
    MorvaskLookAndFeel product;
    juce::TextButton button;
    juce::ComboBox box;
    juce::Label label;
    juce::Slider slider;

    struct Case { juce::LookAndFeel_V4* lf; int buttonHeight; float expected; };

    // Each look-and-feel is tried below and above its cap. The product gives 0.85 x 40 = 34, but
    // for 100 it stops at 50 instead of 85; the default gives 0.6 x 10 = 6 and for 100 stops at
    // 15.
    for (const auto& c : { Case { &plain, 10, 6.0f }, Case { &plain, 100, 15.0f },
                           Case { &product, 100, 50.0f }, Case { &product, 40, 34.0f } })
        EXPECT_FLOAT_EQ (c.lf->getTextButtonFont (button, c.buttonHeight).getHeight(), c.expected)
            << "button height " << c.buttonHeight;

    // Neither the box nor the label has been given a size, so these heights don't shrink with an
    // empty component.
    EXPECT_FLOAT_EQ (plain.getComboBoxFont (box).getHeight(), 14.0f);
    EXPECT_FLOAT_EQ (product.getComboBoxFont (box).getHeight(), 25.0f);
    EXPECT_FLOAT_EQ (plain.getLabelFont (label).getHeight(), 14.0f);
    EXPECT_FLOAT_EQ (product.getLabelFont (label).getHeight(), 40.0f);
    EXPECT_FLOAT_EQ (plain.getPopupMenuFont().getHeight(), 40.0f);

    const auto popupFont = product.getSliderPopupFont (slider);
    EXPECT_FLOAT_EQ (popupFont.getHeight(), 16.0f);
    EXPECT_TRUE (popupFont.isBold());

    int w = 0, h = 0;
    // The standard row height of 20 doesn't shrink the item. The row is 48, which is 1.2 times the
    // 40-high font, and the width is the text in that font plus 96, twice the row.
    plain.getIdealPopupMenuItemSize ("Midi Learn", false, 20, w, h);
    EXPECT_EQ (h, 48);
    EXPECT_EQ (w, (int) std::ceil (juce::Font (40.0f).getStringWidthFloat ("Midi Learn")) + 96);
}

TEST (LookAndFeel, PopupItemTextShrinksToTheRowHeight)
{
    veltrinDefaultLookAndFeel lf;
    const int width = 300, height = 30;

    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        const auto red = juce::Colours::red;
        // An active row without highlight, tick, submenu, shortcut or icon, so the text in the red
        // passed last is the red that redInk measures.
        lf.drawPopupMenuItem (g, { 0, 0, width, height }, false, true, false, false, false, "HH", {}, nullptr, &red);
    }

    // The same text where the item puts it, in a font 30 / 1.3 high.
    auto r = juce::Rectangle<int> (0, 0, width, height).reduced (1);
    // Traced for the 300 x 30 row: reduced by 1 it is 298 x 28, the icon column takes 28 * 5 / 4 =
    // 35, and 3 go on the right. The text area is x 36, y 1, 260 x 28. The font still follows the
    // full 30.
    r.removeFromLeft (juce::jmin (r.getWidth(), r.getHeight() * 5 / 4));
    r.removeFromRight (3);
    const auto expected = referenceInk ("HH", juce::Font (30.0f / 1.3f), r, juce::Justification::centredLeft, width, height);

    EXPECT_EQ (redInk (image), expected);
}

TEST (LookAndFeel, ToggleTextSizeFollowsTheButtonHeight)
{
    // The default gives 0.75 x 12 = 9 and stops at 15 for height 30. The product gives 0.6 x 30 =
    // 18, or 0.8 x 30 = 24 with "ShowLine", and stops at 40 for height 100.
    struct Case { bool product; int height; bool showLine; float fontHeight; };

    for (const auto& c : { Case { false, 30, false, 15.0f }, Case { false, 12, false, 9.0f },
                           Case { true, 30, false, 18.0f }, Case { true, 30, true, 24.0f },
                           Case { true, 100, false, 40.0f } })
    {
        veltrinDefaultLookAndFeel plain;
        MorvaskLookAndFeel product;
        // The casts give both branches one common type. The two classes would otherwise not fit
        // into a single conditional expression.
        juce::LookAndFeel& lf = c.product ? (juce::LookAndFeel&) product : (juce::LookAndFeel&) plain;

        juce::ToggleButton button ("HH");
        button.setLookAndFeel (&lf);
        button.setSize (200, c.height);
        button.getProperties().set ("ShowLine", c.showLine);
        button.setColour (juce::ToggleButton::textColourId, juce::Colours::red);
        // The product fills a toggle that is off with this colour. In black it matches the
        // reference's background, so the soft edges of the text blend alike in both images.
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::black);

        juce::Image image (juce::Image::ARGB, 200, c.height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            lf.drawToggleButton (g, button, false, false);
        }

        auto reference = referenceInk ("HH", juce::Font (c.fontHeight), { 0, 0, 200, c.height },
                                       juce::Justification::centred, 200, c.height);
        EXPECT_EQ (redInk (image), reference)
            << (c.product ? "product" : "default") << " toggle " << c.height << " high";

        button.setLookAndFeel (nullptr);
    }
}

//==============================================================================
TEST (LookAndFeel, RotaryStyleDependsOnTheKnobSize)
{
    veltrinDefaultLookAndFeel lf;
    const auto backdrop = juce::Colours::black;
    const auto fill = juce::Colour (0xff00ff00);

    // Paints a knob of the given size and value. The argument bipolar is stored in the slider's
    // "uni" property, which has to be there before the painting.
    const auto paintKnob = [&] (int size, double value, bool bipolar)
    {
        juce::Slider s (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        s.setLookAndFeel (&lf);
        s.setColour (juce::Slider::rotarySliderFillColourId, fill);
        // Red for the outline and green for the fill, so that a part drawn in the wrong one of the
        // two shows up in the pixel checks.
        s.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xffff0000));
        // With a range from 0 to 1 the value is also the share of the travel: 0.5 is the middle.
        s.setRange (0.0, 1.0);
        s.setValue (value, juce::dontSendNotification);
        s.getProperties().set ("uni", bipolar);
        s.setSize (size, size);
        auto image = paintOn (s, backdrop);
        s.setLookAndFeel (nullptr);
        return image;
    };

    // 40 x 40: radius 15, the arc style. At full value the value arc covers the ring at
    // the top (the travel runs through 12 o'clock), in the fill colour at 0.8 alpha,
    // brightened.
    {
        const auto image = paintKnob (40, 1.0, false);
        const auto arcFill = fill.withAlpha (0.8f).brighter (0.2f);
        // Two layers over the backdrop: the value arc at 0.8 alpha and the track in the same
        // colour at 26 / 255, about a tenth. The probe at (20, 7) lies 13 pixels above the centre,
        // on the ring.
        const auto expected = backdrop.overlaidWith (arcFill).overlaidWith (arcFill.withAlpha ((juce::uint8) 26));
        EXPECT_TRUE (colourNear (image.getPixelAt (20, 7), expected, 3));
        EXPECT_TRUE (colourNear (image.getPixelAt (20, 20), backdrop)) << "the centre stays empty";
    }

    // With "uni" and the value in the middle, the value arc is empty: only the faint track.
    {
        const auto image = paintKnob (40, 0.5, true);
        // The track layer alone. (20, 7) is the middle of the travel, and (7, 20) is on the left,
        // which an arc drawn from the minimum would have covered.
        const auto trackOnly = backdrop.overlaidWith (fill.withAlpha (0.8f).brighter (0.2f).withAlpha ((juce::uint8) 26));
        EXPECT_TRUE (colourNear (image.getPixelAt (20, 7), trackOnly, 3));
        EXPECT_TRUE (colourNear (image.getPixelAt (7, 20), trackOnly, 3));
    }

    // 12 x 12: radius 1, the small style: a tiny ring and pointer at the centre, no track.
    {
        const auto image = paintKnob (12, 1.0, false);
        // Tolerance 0, so every pixel that differs from the backdrop counts, and the 4 x 4 box
        // around the centre (6, 6) must hold them all.
        const auto ink = inkBounds (image, backdrop, 0);
        EXPECT_FALSE (ink.isEmpty());
        EXPECT_TRUE (juce::Rectangle<int> (4, 4, 4, 4).contains (ink)) << ink.toString();
    }

    // A 20 x 20 knob (radius 5) is still small: ring and pointer, never the arc track.
    {
        const auto image = paintKnob (20, 0.0, false);
        // The allowed box is the centre (10, 10) with 5 on either side, which is the radius of
        // this knob.
        const auto ink = inkBounds (image, backdrop, 0);
        EXPECT_TRUE (juce::Rectangle<int> (5, 5, 10, 10).contains (ink)) << ink.toString();
    }
}

//==============================================================================
TEST (LookAndFeel, ProductToggleFillsFollowStateAndOptions)
{
    MorvaskLookAndFeel lf;
    // Magenta appears in none of the expected fills, so a pixel left unpainted can't pass for a
    // painted one.
    const auto backdrop = juce::Colour (0xffff00ff);

    // The button is 60 x 30: x = 0 and x = 59 are its outermost columns, where side lines would
    // be, and (5, 5) is inside the fill.
    struct Case { bool on; bool showLine; bool enabled; juce::Point<int> probe; juce::uint32 expected; };

    const juce::Colour onFill (0xff2da087), offFill (0xff282a2f);
    // A disabled toggle has black over it at 0x33, which is 51 / 255 = 0.2, so each channel keeps
    // 0.8 of its value: 2da087 becomes about 24806c.
    const auto disabled = [] (juce::Colour c) { return c.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x33)); };

    const Case cases[] = {
        { true,  false, true,  { 5, 5 },  onFill.getARGB() },
        { false, false, true,  { 5, 5 },  offFill.getARGB() },
        { false, true,  true,  { 0, 10 }, 0xff1f1e23 },               // side line
        { false, true,  true,  { 59, 10 }, 0xff1f1e23 },
        { true,  true,  true,  { 0, 10 }, backdrop.getARGB() },       // no side lines while on
        { false, false, true,  { 0, 10 }, backdrop.getARGB() },       // the frame pixel is left
        { true,  false, false, { 5, 5 },  disabled (onFill).getARGB() },
        { false, false, false, { 5, 5 },  disabled (offFill).getARGB() },
    };

    for (const auto& c : cases)
    {
        juce::ToggleButton button;
        button.setLookAndFeel (&lf);
        button.setSize (60, 30);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.getProperties().set ("ShowLine", c.showLine);
        button.setEnabled (c.enabled);

        const auto image = paintOn (button, backdrop);
        EXPECT_TRUE (colourNear (image.getPixelAt (c.probe.x, c.probe.y), juce::Colour (c.expected)))
            << "on " << c.on << " line " << c.showLine << " enabled " << c.enabled;

        button.setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeel, DefaultToggleDrawsAFrameAndNoFill)
{
    veltrinDefaultLookAndFeel lf;
    const auto backdrop = juce::Colours::black;

    for (const bool on : { false, true })
    {
        juce::ToggleButton button;
        button.setLookAndFeel (&lf);
        button.setSize (40, 20);
        button.setToggleState (on, juce::dontSendNotification);

        const auto image = paintOn (button, backdrop);
        // Brightening the yellow by 0.5 lifts its blue from 0 to about 85, so the frame while on
        // is paler than the plain accent.
        const auto frame = on ? juce::Colour (0xffffff00).brighter (0.5f) : juce::Colour (0xff808080);
        EXPECT_TRUE (colourNear (image.getPixelAt (0, 10), frame));
        // Inside the frame the backdrop has to remain in both states: the default toggle shows its
        // state by the frame's colour, not by a fill.
        EXPECT_TRUE (colourNear (image.getPixelAt (5, 5), backdrop));

        button.setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeel, ProductButtonsDrawAnOutlineAndWhiteText)
{
    MorvaskLookAndFeel lf;
    juce::TextButton button ("HH");
    button.setLookAndFeel (&lf);
    button.setSize (80, 40);

    // The brightest pixel of the text, and the bounds of the pixels brighter than the backdrop.
    const auto textOf = [] (const juce::Image& image)
    {
        // Cuts 2 pixels off each side, which leaves 76 x 36, so the outline isn't taken for text.
        const auto inner = image.getClippedImage ({ 2, 2, 76, 36 });
        juce::Colour brightest (0xff000000);

        // Soft glyph edges mix with the background, so the brightest pixel is the best sample of
        // the text's real colour.
        for (int y = 0; y < inner.getHeight(); ++y)
            for (int x = 0; x < inner.getWidth(); ++x)
                if (inner.getPixelAt (x, y).getBrightness() > brightest.getBrightness())
                    brightest = inner.getPixelAt (x, y);

        // Moved back by the 2 pixels cut off, so the bounds can be compared with a reference
        // measured on the whole 80 x 40 button.
        return std::pair { brightest, inkBounds (inner, juce::Colours::black, 60).translated (2, 2) };
    };

    // The text in a 34-high font (0.85 of 40), centred between the insets of a button.
    const auto expectedInk = referenceInk ("HH", juce::Font (34.0f), { 12, 4, 56, 32 }, juce::Justification::centred, 80, 40);
    // The area {12, 4, 56, 32} leaves 12 at the sides and 4 above and below. Without ink in the
    // reference, the comparisons of place and height would say nothing.
    ASSERT_FALSE (expectedInk.isEmpty());

    struct Case { const char* name; juce::Button::ButtonState state; juce::Colour outline, text; };
    for (const auto& c : { Case { "up", juce::Button::buttonNormal, juce::Colours::white, juce::Colours::white },
                           Case { "down", juce::Button::buttonDown, juce::Colour (0xff808080), juce::Colour (0xffc4c4c4) } })
    {
        SCOPED_TRACE (c.name);
        // Set directly, so a pressed button can be painted without a mouse event.
        button.setState (c.state);
        const auto image = paintOn (button, juce::Colours::black);
        // Halfway down the first and last columns, where the outline runs. (3, 3) is already
        // inside it and stays black.
        EXPECT_TRUE (colourNear (image.getPixelAt (0, 20), c.outline));
        EXPECT_TRUE (colourNear (image.getPixelAt (79, 20), c.outline));
        EXPECT_TRUE (colourNear (image.getPixelAt (3, 3), juce::Colours::black));

        const auto [brightest, ink] = textOf (image);
        EXPECT_TRUE (colourNear (brightest, c.text, 3));

        // A pressed button is also lit behind its text: its size is measured unpressed.
        if (c.state == juce::Button::buttonNormal)
        {
            EXPECT_NEAR (ink.getY(), expectedInk.getY(), 1);
            EXPECT_NEAR (ink.getHeight(), expectedInk.getHeight(), 1);
            EXPECT_NEAR (ink.getCentreX(), expectedInk.getCentreX(), 1);
        }
    }

    button.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (LookAndFeel, DisplayScrollBarShowsItsThumbAsAGap)
{
    MorvaskLookAndFeel lf;
    const auto backdrop = juce::Colours::black;
    const juce::Colour thumb (0xff434447);

    // The thumb's place and size go straight to drawScrollbar, so the bar needs no range. It
    // supplies the "Display" property and the colours.
    const auto draw = [&] (bool display, int thumbStart, int thumbSize)
    {
        juce::ScrollBar bar (false);
        bar.setLookAndFeel (&lf);
        bar.getProperties().set ("Display", display);
        juce::Image image (juce::Image::ARGB, 200, 20, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (backdrop);
        lf.drawScrollbar (g, bar, 0, 0, 200, 20, false, thumbStart, thumbSize, false, false);
        bar.setLookAndFeel (nullptr);
        return image;
    };

    // A thumb over the whole track fills nothing.
    EXPECT_TRUE (inkBounds (draw (true, 0, 200), backdrop, 0).isEmpty());

    // Otherwise the parts left and right of the thumb are filled, the thumb is a gap.
    const auto window = draw (true, 50, 100);
    // The thumb covers x from 50 to 150, so 20 and 180 lie in the filled ends and 100 in the gap.
    // The plain bar below must show the reverse.
    EXPECT_TRUE (colourNear (window.getPixelAt (20, 10), thumb));
    EXPECT_TRUE (colourNear (window.getPixelAt (100, 10), backdrop));
    EXPECT_TRUE (colourNear (window.getPixelAt (180, 10), thumb));

    // A plain bar fills its thumb.
    const auto plain = draw (false, 50, 100);
    EXPECT_TRUE (colourNear (plain.getPixelAt (100, 10), thumb));
    EXPECT_TRUE (colourNear (plain.getPixelAt (20, 10), backdrop));
}

TEST (LookAndFeel, ComboTextIsShownOpaque)
{
    MorvaskLookAndFeel product;
    veltrinDefaultLookAndFeel plain;
    juce::ComboBox box;
    juce::Label label;
    box.setSize (120, 30);
    // Half transparent on purpose: the product must keep 12abcd and raise the alpha from 0x80 to
    // 0xff.
    box.setColour (juce::ComboBox::textColourId, juce::Colour (0x8012abcd));

    product.positionComboBoxText (box, label);
    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xff12abcdu);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (0, 0, 120, 30));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 25.0f);
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centred));

    // The same label is used again, so the default has to overwrite the product's colour and font.
    // It shows its yellow accent and not the colour set on the box.
    plain.positionComboBoxText (box, label);
    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xffffff00u);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 14.0f);
}

TEST (LookAndFeel, TooltipOpensAwayFromTheCentre)
{
    MorvaskLookAndFeel lf;
    const juce::Rectangle<int> area (0, 0, 1000, 800);
    const juce::String tip ("Mute the Drum Sequencer.");

    // The centre of the area is (500, 400). The point (700, 600) is right of it and below, so the
    // tip opens up and to the left, its right edge at 688 and its bottom at 584.
    const auto belowRight = lf.getTooltipBounds (tip, { 700, 600 }, area);
    EXPECT_EQ (belowRight.getRight(), 700 - 12);
    EXPECT_EQ (belowRight.getBottom(), 600 - 16);

    // Left of the centre and above it, the tip opens down and to the right, 24 across and 20 down
    // from the point.
    const auto aboveLeft = lf.getTooltipBounds (tip, { 100, 100 }, area);
    EXPECT_EQ (aboveLeft.getX(), 124);
    EXPECT_EQ (aboveLeft.getY(), 120);

    // Kept inside the parent area.
    const auto corner = lf.getTooltipBounds (tip, { 990, 100 }, { 0, 0, 1000, 800 });
    EXPECT_TRUE (area.contains (corner));

    // Drawn as a rounded box in the tooltip colours.
    juce::Image image (juce::Image::ARGB, belowRight.getWidth(), belowRight.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        lf.drawTooltip (g, tip, image.getWidth(), image.getHeight());
    }
    // The top middle is on the outline, with a wide tolerance because the edge may be blended. The
    // next probe is 3 pixels in from the left, on the background.
    EXPECT_TRUE (colourNear (image.getPixelAt (image.getWidth() / 2, 0), juce::Colours::white, 40));
    EXPECT_TRUE (colourNear (image.getPixelAt (3, image.getHeight() / 2), juce::Colour (0xff2a2a2a)));
}

TEST (LookAndFeel, FileBrowserRowsShowSelectionAndDefaultIcons)
{
    MorvaskLookAndFeel lf;
    // The thread isn't started and no folder is set: the list and its component are here because
    // drawFileBrowserRow takes one as an argument. Each refers to the object declared before it,
    // so their order matters.
    juce::TimeSliceThread thread ("list");
    juce::DirectoryContentsList list (nullptr, thread);
    juce::FileListComponent display (list);

    // File, icon, size and date are left empty, so a row shows its background, the name and
    // whichever default drawing fits.
    const auto draw = [&] (bool selected, bool directory)
    {
        juce::Image image (juce::Image::ARGB, 200, 32, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        lf.drawFileBrowserRow (g, 200, 32, {}, "kick.wav", nullptr, {}, {}, directory, selected, 0, display);
        return image;
    };

    const auto plainRow = draw (false, false);
    const auto selectedRow = draw (true, false);
    // (190, 4) is far to the right and near the top, clear of both the icon and the short name, so
    // it shows the bare row colour.
    EXPECT_TRUE (colourNear (plainRow.getPixelAt (190, 4), juce::Colour (0xff2a2a32)));
    EXPECT_TRUE (colourNear (selectedRow.getPixelAt (190, 4), juce::Colour (0xff412e2e)));
    EXPECT_TRUE (colourNear (selectedRow.getPixelAt (0, 16), juce::Colour (0xff1f1e23)));

    // Without an icon a file shows the document drawing and a folder JUCE's folder
    // drawing, each fitted into the icon box left of the name; a given icon replaces them.
    const auto iconBox = [] (const juce::Image& row) { return row.getClippedImage ({ 2, 2, 28, 28 }); };
    // The expected icon: the drawing alone on the plain row colour, in the 28 x 28 box at (2, 2).
    // It is centred and may be reduced but not enlarged.
    const auto drawnAlone = [&] (const juce::Drawable* drawable)
    {
        juce::Image image (juce::Image::ARGB, 200, 32, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff2a2a32));
        drawable->drawWithin (g, juce::Rectangle<float> (2.0f, 2.0f, 28.0f, 28.0f),
                              juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        return image;
    };
    // Returns gtest's own result type, so a failure names the first pixel that differs. The loop
    // runs over the size of a, so b must be at least as large.
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (! colourNear (a.getPixelAt (x, y), b.getPixelAt (x, y), 2))
                    return ::testing::AssertionFailure() << "differs at (" << x << ", " << y << ")";
        return ::testing::AssertionSuccess();
    };

    // The source of JUCE's folder drawing. It owns the drawing it hands out, so it has to live
    // until the comparison is done.
    juce::LookAndFeel_V2 standard;
    ASSERT_NE (standard.getDefaultFolderImage(), nullptr);
    ASSERT_NE (lf.getDefaultDocumentFileImage(), nullptr);
    const auto folderRow = draw (false, true);
    // Checked before the comparison, since two empty boxes would also count as the same.
    EXPECT_FALSE (inkBounds (iconBox (plainRow), juce::Colour (0xff2a2a32), 10).isEmpty());
    EXPECT_TRUE (samePixels (iconBox (plainRow), iconBox (drawnAlone (lf.getDefaultDocumentFileImage()))));
    EXPECT_TRUE (samePixels (iconBox (folderRow), iconBox (drawnAlone (standard.getDefaultFolderImage()))));
    EXPECT_FALSE (samePixels (iconBox (folderRow), iconBox (plainRow)));

    // As large as the icon box, so the box's centre at 2 + 14 = 16 must come out red.
    juce::Image icon (juce::Image::ARGB, 28, 28, true, juce::SoftwareImageType());
    icon.clear (icon.getBounds(), juce::Colours::red);
    juce::Image withIcon (juce::Image::ARGB, 200, 32, true, juce::SoftwareImageType());
    {
        juce::Graphics g (withIcon);
        lf.drawFileBrowserRow (g, 200, 32, {}, "kick.wav", &icon, {}, {}, false, false, 0, display);
    }
    EXPECT_TRUE (colourNear (withIcon.getPixelAt (16, 16), juce::Colours::red));

    // The name starts right of the icon, in its own colour.
    const auto nameArea = plainRow.getClippedImage ({ 32, 2, 160, 28 });
    // The clip starts at x = 32, so positions in nameInk count from there.
    const auto nameInk = inkBounds (nameArea, juce::Colour (0xff2a2a32), 10);
    ASSERT_FALSE (nameInk.isEmpty());
    int namePixels = 0;
    // Counts the pixels close to the name's colour. Soft glyph edges don't reach it, so a fair
    // number of solid ones is asked for and not the whole ink.
    for (int y = 0; y < nameArea.getHeight(); ++y)
        for (int x = 0; x < nameArea.getWidth(); ++x)
            namePixels += colourNear (nameArea.getPixelAt (x, y), juce::Colour (0xffe97e5b), 12) ? 1 : 0;
    EXPECT_GT (namePixels, 20);
    // At most 4 within the clip, so the name begins no further right than x = 36 of the row.
    EXPECT_LE (nameInk.getX(), 4);
}

TEST (LookAndFeel, CornerResizerReadsTheScaleFromTheState)
{
    auto processor = editortest::makeProcessor();
    // This reference belongs to the plugin state, so the processor has to outlive its use.
    auto& lf = processor->getPluginState().getLookAndFeel();
    // 0.625 is 5 / 8 and exact in binary, so it passes from double to float without rounding.
    processor->getPluginState().setProperty ("uiRatio", 0.625);

    juce::Image image (juce::Image::ARGB, 20, 20, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    lf.drawCornerResizer (g, 20, 20, false, false);

    // Asked after the drawing and not before it, so the ratio that the resizer worked with is the
    // one checked.
    EXPECT_FLOAT_EQ (lf.getUiRatio(), 0.625f);
    // The bottom right pixel is in the corner that the resizer marks. The wide tolerance allows
    // for blended edges.
    EXPECT_TRUE (colourNear (image.getPixelAt (19, 19), juce::Colour (0xffd3d3d3), 40));
}
