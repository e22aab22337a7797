/*
 * Paints JUCE widgets through two look-and-feels: a yellow-accented default and
 * MorvaskLookAndFeel, which builds on it with its own colours, embedded typeface and overrides.
 * The constructors fill the colour table; JUCE then calls the size and font methods while laying
 * out and the draw methods while painting, and these read the table back, mostly through
 * accentColourId. Layout and painting share helpers, so a font or height changed in one place
 * moves both: button text takes its size from getTextButtonFont, menu rows from getPopupMenuFont,
 * tooltips from layoutTooltip. A few widgets are steered by component properties ("uni",
 * "Display", "ShowLine"), where a missing property reads as false.
 */
#include "VeltrinLookAndFeels.h"
#include "core/PluginState.h"
#include <VeltrinBinaryData.h>

namespace veltrin
{

// Writes into this object's colour table, which findColour consults when a component has no colour
// of its own for an id. MorvaskLookAndFeel's constructor runs after this one, so an id set in both
// ends up with the value given there.
veltrinDefaultLookAndFeel::veltrinDefaultLookAndFeel()
{
    setColour (accentColourId, juce::Colour (0xffffff00));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0x80ffff00));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xffffff00));
    setColour (juce::Label::textColourId, juce::Colour (0xccffff00));
    // Contrasting lays white over black at 20% opacity here, giving a dark grey of about 51 of
    // 255.
    setColour (juce::AlertWindow::backgroundColourId, juce::Colours::black.contrasting (0.2f));
    setColour (juce::AlertWindow::outlineColourId, juce::Colour (0xff000000));
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff333333));
    setColour (juce::TooltipWindow::textColourId, juce::Colour (0xffffffff));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffff00));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffff00));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffffff00));
    setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0x66ffff00));
}

//==============================================================================
void veltrinDefaultLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                      bool highlighted, bool down)
{
    // The accent is the starting point for all three states. The pressed test comes last and
    // starts again from the accent, so a button that is both hovered and pressed gets the darker
    // outline.
    auto colour = findColour (accentColourId);

    if (highlighted)
        colour = findColour (accentColourId).brighter (0.4f);

    if (down)
        colour = findColour (accentColourId).darker (0.4f);

    g.setColour (colour);
    g.drawRoundedRectangle (button.getLocalBounds().toFloat(), 8.0f, 2.0f);
}

// Text takes 60% of the button's height up to 15: a 20 pixel button gets 12, and from 25 pixels
// upwards the size stays at 15.
juce::Font veltrinDefaultLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (juce::jmin (15.0f, (float) buttonHeight * 0.6f));
}

// Lays out the caption for both look-and-feels; only the colour comes from the caller. The font is
// asked of getTextButtonFont, so a subclass that overrides that method changes the text size and,
// through fontHeight, the side indents as well.
void veltrinDefaultLookAndFeel::drawFittedButtonText (juce::Graphics& g, juce::TextButton& button, juce::Colour colour)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (colour);

    const int w = button.getWidth(), h = button.getHeight();
    const int yIndent = juce::jmin (4, juce::roundToInt ((float) h * 0.3f));
    // Worked through for a free-standing 100 x 20 button with a 12 point font: yIndent is 4,
    // cornerSize 10, fontHeight 8, and both side indents are min (8, 2 + 10 / 2) = 7, leaving 86 x
    // 12 for the text. A side joined to a neighbour gets 2 + 10 / 4 = 4 instead, since it has no
    // rounded end to keep clear of.
    const int cornerSize = juce::jmin (w, h) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.7f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = w - leftIndent - rightIndent;

    // Very narrow buttons can have indents wider than themselves: at 4 x 20 both indents are 3 and
    // textWidth is -2, so no text is drawn.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, h - yIndent * 2,
                          juce::Justification::centred, 2);
}

// The text follows the accent colour and ignores the button's own text colour ids. As with the
// outline, pressed wins over hovered.
void veltrinDefaultLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    auto colour = findColour (accentColourId);

    if (highlighted)
        colour = findColour (accentColourId).brighter (0.8f);

    if (down)
        colour = findColour (accentColourId).brighter (0.6f);

    drawFittedButtonText (g, button, colour);
}

// Draws a frame and a caption without filling the background, so the state shows in the frame
// alone: grey when off, a brightened accent when on, and the plain accent while pressed, whichever
// state the button is in.
void veltrinDefaultLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool down)
{
    const int w = button.getWidth(), h = button.getHeight();
    // Applied to both the frame and the text, so a disabled button fades as a whole but still
    // shows whether it is on.
    const float opacity = button.isEnabled() ? 1.0f : 0.5f;

    auto frame = button.getToggleState() ? findColour (accentColourId).brighter (0.5f) : juce::Colour (0xff808080);

    if (down)
        frame = findColour (accentColourId);

    g.setColour (frame.withMultipliedAlpha (opacity));
    g.drawRect (0, 0, w, h, 1);

    g.setFont (juce::Font (juce::jmin (15.0f, (float) h * 0.75f)));
    g.setColour (button.findColour (juce::ToggleButton::textColourId).withMultipliedAlpha (opacity));
    g.drawFittedText (button.getButtonText(), 0, 0, w, h, juce::Justification::centred, 2);
}

//==============================================================================
void veltrinDefaultLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble,
                                            const juce::Point<float>& tip, const juce::Rectangle<float>& body)
{
    juce::Path p;
    // The second rectangle is the area the arrow may use: the body stretched to take in the tip.
    // The arrow's base is at most 20 pixels and at most a fifth of either side of the body, so an
    // 80 x 30 body gets min (20, 16, 6) = 6. Shrinking the body by half a pixel keeps its one
    // pixel outline inside the given rectangle.
    p.addBubble (body.reduced (0.5f), body.getUnion (juce::Rectangle<float> (tip.x, tip.y, 1.0f, 1.0f)),
                 tip, 5.0f, juce::jmin (20.0f, body.getWidth() * 0.2f, body.getHeight() * 0.2f));

    g.setColour (bubble.findColour (juce::BubbleComponent::backgroundColourId));
    g.fillPath (p);

    g.setColour (bubble.findColour (juce::BubbleComponent::outlineColourId));
    g.strokePath (p, juce::PathStrokeType (1.0f));
}

//==============================================================================
void veltrinDefaultLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                   bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                                   bool hasSubMenu, const juce::String& text,
                                                   const juce::String& shortcutKeyText,
                                                   const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    // A separator is two one-pixel lines, dark above light, which read as a groove. In a row 10
    // pixels high, 4 are skipped and the lines fall on pixel rows 4 and 5.
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        r.removeFromTop (area.getHeight() / 2 - 1);

        g.setColour (juce::Colour (0x33000000));
        g.fillRect (r.removeFromTop (1));

        g.setColour (juce::Colour (0x66ffffff));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    auto r = area.reduced (1);
    // The order of choice matters: a colour given for the item beats the general text colour, and
    // the highlight below replaces both, because black or white, whichever contrasts with the
    // accent, has to stay readable on the filled row.
    auto textColour = textColourToUse != nullptr ? *textColourToUse : findColour (juce::PopupMenu::textColourId);

    if (isHighlighted)
    {
        const auto accent = findColour (accentColourId);
        g.setColour (accent);
        g.fillRect (r);
        textColour = accent.contrasting (1.0f);
    }

    // Inactive items draw at 30%. The graphics colour set here also serves the tick, the submenu
    // arrow and the shortcut text; an icon ignores that colour, so it is passed the opacity
    // separately.
    const float opacity = isActive ? 1.0f : 0.3f;
    g.setColour (textColour.withMultipliedAlpha (opacity));

    auto font = getPopupMenuFont();
    // The text may fill at most 1 / 1.3 of the row. The 40 point menu font would need a 52 pixel
    // row, so in the 48 pixel row asked for by getIdealPopupMenuItemSize it is drawn at about
    // 36.9.
    const float maxFontHeight = (float) area.getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    g.setFont (font);

    // The icon column is cut off whether or not there is an icon or tick, so the texts of all
    // items start at the same x. A 48 pixel row leaves r 46 high and makes the column 57 wide, or
    // 51 x 40 after the inset. An icon takes precedence over a tick.
    const auto iconArea = r.removeFromLeft (juce::jmin (r.getWidth(), r.getHeight() * 5 / 4)).reduced (3).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          opacity);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea, true));
    }

    // The arrow's strip is removed from r before any text is drawn, which keeps both the caption
    // and the shortcut to its left. The triangle points right and is half as wide as it is high,
    // so it fits within the strip.
    if (hasSubMenu)
    {
        const float arrowH = 0.5f * font.getAscent();
        const auto arrowArea = r.removeFromRight ((int) arrowH);
        const float x = (float) arrowArea.getX();
        const float cy = (float) r.getCentreY();

        juce::Path arrow;
        arrow.addTriangle (x, cy - arrowH * 0.5f, x, cy + arrowH * 0.5f, x + arrowH * 0.5f, cy);
        g.fillPath (arrow);
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // Works on a copy, so the menu font keeps its size. The shortcut is right-aligned in the
        // same rectangle that holds the left-aligned caption.
        auto shortcutFont = font;
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

juce::Font veltrinDefaultLookAndFeel::getPopupMenuFont()
{
    return juce::Font (40.0f);
}

void veltrinDefaultLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool, int,
                                                           int& idealWidth, int& idealHeight)
{
    const auto font = getPopupMenuFont();
    // With the 40 point font this gives 48, within the limits of 12 and 50. The standard item
    // height and the separator flag are ignored, so separators are as tall as other rows. The
    // width adds two row heights, 96 pixels, to the text to make room for the icon column, the
    // arrow and the margins.
    idealHeight = juce::jlimit (12, 50, juce::roundToInt (font.getHeight() * 1.2f));
    idealWidth = (int) std::ceil (font.getStringWidthFloat (text)) + 2 * idealHeight;
}

//==============================================================================
void veltrinDefaultLookAndFeel::drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&)
{
    // The combo box paints itself.
}

juce::Font veltrinDefaultLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (14.0f);
}

// The label covers the whole box, so the text is centred on the box itself with no space kept
// aside for an arrow. The colour comes from this look-and-feel's accent, not from the box's own
// text colour.
void veltrinDefaultLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setColour (juce::Label::textColourId, findColour (accentColourId));
    label.setJustificationType (juce::Justification::centred); // repaints only on a change
    label.setBounds (0, 0, box.getWidth(), box.getHeight());
    label.setFont (getComboBoxFont (box));
}

// Paints the text alone, with no background or outline. The number of lines is however many whole
// font heights fit: 40 pixels at font height 14 allow 2, and a label lower than its font still
// gets 1.
void veltrinDefaultLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto font = label.getFont();
    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());

    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (font);
    g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

juce::Font veltrinDefaultLookAndFeel::getLabelFont (juce::Label&)
{
    return juce::Font (14.0f);
}

//==============================================================================
void veltrinDefaultLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                  float position, float startAngle, float endAngle,
                                                  juce::Slider& slider)
{
    // Half the smaller side less a 5 pixel margin: a 60 x 60 area gives radius 25 and rw 50. The
    // integer radius also decides below which of the two dial styles is drawn.
    const int radius = juce::jmin (height / 2, width / 2) - 5;
    const float centreX = (float) x + (float) width * 0.5f;
    const float centreY = (float) y + (float) height * 0.5f;
    const float rx = centreX - (float) radius;
    const float ry = centreY - (float) radius;
    const float rw = (float) radius * 2.0f;

    // With the "uni" property set, the value arc grows from the middle of the range instead of
    // from its start. For angles from 1.2 pi to 2.8 pi, position 0.75 gives angle 2.4 pi, and the
    // arc runs from 2.0 pi (straight up) rather than from 1.2 pi.
    const bool bipolar = (bool) slider.getProperties()["uni"];
    const float arcStart = bipolar ? startAngle + (endAngle - startAngle) * 0.5f : startAngle;
    const float angle = startAngle + position * (endAngle - startAngle);

    const bool enabled = slider.isEnabled();
    const bool mouseOver = enabled && slider.isMouseOverOrDragging();
    // withAlpha replaces the alpha stored with the colour, so a translucent fill colour still
    // draws at 80%, or fully opaque under the mouse. Disabled sliders do not react to the mouse
    // because mouseOver includes enabled.
    const auto baseFill = slider.findColour (juce::Slider::rotarySliderFillColourId).withAlpha (mouseOver ? 1.0f : 0.8f);

    // The ring needs a radius of at least 11, which means a smaller side of 32 pixels or more; at
    // 31 the radius is 10 and the simple dial below is used.
    if (radius > 10)
    {
        const auto fill = enabled ? baseFill.brighter (0.2f) : juce::Colour (0x80808080);

        g.setColour (fill);
        juce::Path valueArc;
        // The 0.7 is the inner radius as a share of the outer one, so a dial of radius 25 has a
        // ring 7.5 pixels thick.
        valueArc.addPieSegment (rx, ry, rw, rw, arcStart, angle, 0.7f);
        g.fillPath (valueArc);

        juce::Path track;
        track.addPieSegment (rx, ry, rw, rw, startAngle, endAngle, 0.7f);
        track.closeSubPath();

        // The track covers the full range, including the part already filled by the value, at
        // about 10% opacity. The same path is then stroked as the outline, thicker under the mouse
        // and thinnest when disabled.
        g.setColour (fill.withAlpha ((juce::uint8) 26));
        g.fillPath (track);

        const auto outline = enabled ? slider.findColour (juce::Slider::rotarySliderOutlineColourId)
                                     : juce::Colour (0x80808080);
        g.setColour (outline);
        g.strokePath (track, juce::PathStrokeType (! enabled ? 0.3f : (mouseOver ? 2.0f : 1.2f)));
    }
    else
    {
        g.setColour (enabled ? baseFill : juce::Colour (0x80808080));

        juce::Path p;
        // The small dial is built around the origin with its pointer straight up, so that it can
        // be rotated first and then moved to the centre. With radius 10 and rw 20 the circle has
        // radius 8, its line is 1 pixel thick, and the pointer runs from the centre to y = 2 - 10
        // = -8, just reaching the circle. Angle 0 points up, as it does for the pie segments
        // above.
        p.addEllipse (-0.4f * rw, -0.4f * rw, rw * 0.8f, rw * 0.8f);
        juce::PathStrokeType (rw * 0.05f).createStrokedPath (p, p);
        p.addLineSegment (juce::Line<float> (0.0f, 0.0f, 0.0f, rw * 0.1f - (float) radius), rw * 0.1f);

        g.fillPath (p, juce::AffineTransform::rotation (angle).translated (centreX, centreY));
    }
}

//==============================================================================
void veltrinDefaultLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    // Painting the corner also refreshes uiRatio from the state, so the member is as recent as the
    // last paint of this corner. Without a state it keeps the value it had.
    if (ownerState != nullptr)
        uiRatio = (float) (double) ownerState->getProperty ("uiRatio");

    g.setColour ((isMouseOver || isMouseDragging) ? findColour (accentColourId) : juce::Colour (0xffd3d3d3));

    const float lineThickness = (float) juce::jmin (w, h) * 0.1f;

    // Parallel diagonals that get shorter towards the bottom right corner. In a 20 x 20 corner, f
    // = 0.6 draws from (12, 21) to (21, 12) with a thickness of 2; the extra pixel lets the ends
    // run past the edge so that they are clipped flush.
    for (const float f : { 0.0f, 0.3f, 0.6f, 0.9f })
        g.drawLine ((float) w * f, (float) h + 1.0f, (float) w + 1.0f, (float) h * f, lineThickness);
}

} // namespace veltrin

//==============================================================================
MorvaskLookAndFeel::MorvaskLookAndFeel()
{
    // Ids that are not repeated here, such as the alert window's background and outline, keep the
    // values set by veltrinDefaultLookAndFeel. The drawing code inherited from it picks up the new
    // accent without further changes.
    setColour (accentColourId, juce::Colour (0xff73e6cd));
    setColour (pageBackgroundColourId, juce::Colour (0xff27282f));
    setColour (gridColour1Id, juce::Colour (0xff27282f));
    setColour (gridColour2Id, juce::Colour (0xff2b2c33));
    setColour (gridColour3Id, juce::Colour (0xfffffff0));
    setColour (gridColour4Id, juce::Colour (0xff37373e));
    setColour (gridColour5Id, juce::Colour (0xff808080));
    setColour (noteColour1Id, juce::Colour (0xffcab364));
    setColour (noteColour2Id, juce::Colour (0xff2a2a2a));
    setColour (noteColour3Id, juce::Colour (0xffaf64ca));

    // Brightening black by 0.2 gives a grey of about 42 of 255. Menus, tooltips and bubbles share
    // it so that floating panels look alike.
    const auto panel = juce::Colours::black.brighter (0.2f);
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff434447));
    setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0xff202126));
    setColour (juce::TooltipWindow::backgroundColourId, panel);
    setColour (juce::TooltipWindow::textColourId, juce::Colour (0xffbec0c3));
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour (0xffffffff));
    setColour (juce::BubbleComponent::backgroundColourId, panel);
    setColour (juce::BubbleComponent::outlineColourId, juce::Colour (0xff000000));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xff73e6cd));
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff808080));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff282a2f));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff2da087));
    setColour (juce::ToggleButton::textColourId, juce::Colour (0xff73e6cd));

    // A darker grey, about 20 of 255, for windows and lists; drawFileBrowserRow uses the same
    // level.
    const auto window = juce::Colour::greyLevel (0.08f);
    setColour (juce::ResizableWindow::backgroundColourId, window);
    setColour (juce::ListBox::backgroundColourId, window);
    setColour (juce::Label::textColourId, juce::Colour (0xffbec0c3));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xff73e6cd));
    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, juce::Colour (0xff73e6cd));
    setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, juce::Colour (0xff7f838c));
    setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, juce::Colour (0xff191b1f));
    setColour (juce::MidiKeyboardComponent::shadowColourId, juce::Colour (0xff000000));
    setColour (juce::LassoComponent<int>::lassoFillColourId, juce::Colour (0x33000000));
    setColour (juce::LassoComponent<int>::lassoOutlineColourId, juce::Colour (0xffadff2f));

    // Every font without an explicit face name draws in the embedded typeface
    // (this also clears JUCE's typeface cache).
    setDefaultSansSerifTypeface (getEmbeddedTypeface());
}

// C++ initialises the local static once even if two threads arrive together. The reference it
// holds keeps the face alive while look-and-feels come and go.
juce::Typeface::Ptr MorvaskLookAndFeel::getEmbeddedTypeface()
{
    // Made once: every processor's look-and-feel shares the same bytes and face.
    static const juce::Typeface::Ptr typeface =
        juce::Typeface::createSystemTypefaceFor (VeltrinBinaryData::LatoRegular_ttf,
                                                 (size_t) VeltrinBinaryData::LatoRegular_ttfSize);
    return typeface;
}

//==============================================================================
void MorvaskLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                        bool vertical, int thumbStart, int thumbSize, bool isMouseOver, bool)
{
    auto colour = bar.findColour (juce::ScrollBar::thumbColourId);

    // Bars without the "Display" property take this branch and get an ordinary rounded thumb, one
    // pixel smaller than its slot on every side.
    if (! (bool) bar.getProperties()["Display"])
    {
        const auto thumb = (vertical ? juce::Rectangle<int> (x, thumbStart, width, thumbSize)
                                     : juce::Rectangle<int> (thumbStart, y, thumbSize, height)).reduced (1);

        g.setColour (isMouseOver ? colour.brighter (0.25f) : colour);
        g.fillRoundedRectangle (thumb.toFloat(), 4.0f);
        return;
    }

    // A bar that shows a visible range as a window: the track outside the thumb is
    // filled, so the thumb shows as a gap.
    g.setColour (isMouseOver ? colour.brighter (0.1f) : colour);

    // For a vertical bar at the origin, 10 x 100 with a thumb from 40 to 60, the fills cover y 1
    // to 39 and 61 to 99, leaving the thumb and a pixel on either side of it open. The jmax calls
    // matter when the thumb touches an end: a thumbStart of 0 would otherwise give a height of -2.
    if (vertical)
    {
        g.fillRect (x + 1, y + 1, width - 2, juce::jmax (0, thumbStart - 2));
        g.fillRect (x + 1, thumbStart + thumbSize + 1, width - 2, juce::jmax (0, height - thumbStart - thumbSize - 2));
    }
    else
    {
        g.fillRect (x + 1, y + 1, juce::jmax (0, thumbStart - 2), height - 2);
        g.fillRect (thumbStart + thumbSize + 1, y + 1, juce::jmax (0, width - thumbStart - thumbSize - 2), height - 2);
    }
}

int MorvaskLookAndFeel::getMinimumScrollbarThumbSize (juce::ScrollBar&)
{
    // JUCE enlarges a shorter thumb to this size as far as the track allows, so it can still be
    // grabbed when the content is very long.
    return 30;
}

//==============================================================================
void MorvaskLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool highlighted, bool down)
{
    const float w = (float) button.getWidth(), h = (float) button.getHeight();

    if (highlighted)
    {
        // A radial glow from the centre, 40% accent fading to nothing. The second point sets the
        // radius: for a 100 x 50 button it is (90, 40), about 43 pixels from the centre. Without
        // the mouse over it the button has no fill, so whatever lies behind shows through.
        g.setGradientFill (juce::ColourGradient (findColour (accentColourId).withAlpha ((juce::uint8) 0x66), w / 2.0f, h / 2.0f,
                                                 juce::Colours::white.withAlpha ((juce::uint8) 0), w * 0.9f, h * 0.8f,
                                                 true));
        g.fillRect (button.getLocalBounds());
    }

    g.setColour (down ? juce::Colour (0xff808080) : juce::Colours::white);
    g.drawRect (button.getLocalBounds(), 1);
}

// 85% of the height, capped at 50, which is reached at about 59 pixels. getAlertWindowButtonHeight
// divides by the same 0.85, so the two factors have to change together.
juce::Font MorvaskLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (juce::jmin (50.0f, (float) buttonHeight * 0.85f));
}

void MorvaskLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    drawFittedButtonText (g, button, down ? juce::Colour (0xffc4c4c4) : juce::Colours::white);
}

// Unlike the default version, this one fills the button: on is a solid fill with black text, off a
// darker fill that takes a faint tint under the mouse. The outermost pixel is left out of the
// fills.
void MorvaskLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    const bool showLine = (bool) button.getProperties()["ShowLine"];
    const auto inner = juce::Rectangle<int> (1, 1, w - 2, h - 2);

    // Buttons with the "ShowLine" property use a fixed size whatever their height, while others
    // scale with it: 50 pixels high gives 30, and the cap is 40.
    g.setFont (juce::Font (showLine ? 24.0f : juce::jmin (40.0f, (float) h * 0.6f)));

    juce::Colour textColour;

    if (button.getToggleState())
    {
        // The fills use TextButton's colour ids although this is a ToggleButton, so a single
        // button is recoloured by setting those ids on it.
        g.setColour (button.findColour (juce::TextButton::buttonOnColourId));
        g.fillRect (inner);
        textColour = juce::Colours::black;
    }
    else
    {
        g.setColour (button.findColour (juce::TextButton::buttonColourId));
        g.fillRect (inner);

        if (highlighted)
        {
            g.setColour (button.findColour (juce::TextButton::buttonOnColourId).withAlpha ((juce::uint8) 26));
            g.fillRect (inner);
        }

        if (showLine)
        {
            // Two-pixel bars at the left and right edges, drawn after the fill and the hover tint
            // so that neither covers them. They appear only while the button is off.
            g.setColour (juce::Colour (0xff1f1e23));
            g.drawRect (0, 0, 2, h, 2);
            g.drawRect (w - 2, 0, 2, h, 2);
        }

        textColour = button.findColour (juce::ToggleButton::textColourId);
    }

    g.setColour (textColour);
    g.drawFittedText (button.getButtonText(), 0, 0, w, h, juce::Justification::centred, 2);

    // Comes last so that the 20% black shade dims the text together with the fill.
    if (! button.isEnabled())
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x33));
        g.fillRect (inner);
    }
}

//==============================================================================
const juce::Drawable* MorvaskLookAndFeel::getDefaultFolderImage()
{
    // JUCE's standard folder drawing, parsed on first use.
    if (folderIcon == nullptr)
        if (auto* standard = juce::LookAndFeel_V2::getDefaultFolderImage())
            folderIcon = standard->createCopy();

    // The copy stays owned by this object, so callers must neither delete it nor keep it longer
    // than the look-and-feel. It is null if there was no standard image to copy, and
    // drawFileBrowserRow then leaves the icon out.
    return folderIcon.get();
}

// Paints background, selection, border, icon and name in that order. The file size and time
// strings that JUCE passes in are not shown.
void MorvaskLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&,
                                             const juce::String& filename, juce::Image* icon,
                                             const juce::String&, const juce::String&,
                                             bool isDirectory, bool isItemSelected, int,
                                             juce::DirectoryContentsDisplayComponent&)
{
    const auto inner = juce::Rectangle<int> (0, 1, width - 2, height - 2);

    g.fillAll (juce::Colour::greyLevel (0.08f));
    g.setColour (juce::Colour (0xff2a2a32));
    g.fillRect (inner);

    if (isItemSelected)
    {
        g.setColour (juce::Colour (0xff412e2e));
        g.fillRect (inner);
    }

    g.setColour (juce::Colour (0xff1f1e23));
    // Drawn after the fills because its two pixels lie over their edges; in the other order the
    // selection colour would cut into the border.
    g.drawRect (0, 0, width, height, 2);

    const auto iconArea = juce::Rectangle<int> (2, 2, 28, height - 4);
    const auto placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;

    // A valid image for the file wins, otherwise a generic folder or document drawing is used.
    // Both are only ever shrunk to fit the 28 pixel column, which ends at x = 30, two pixels
    // before the name starts.
    if (icon != nullptr && icon->isValid())
    {
        g.drawImageWithin (*icon, iconArea.getX(), iconArea.getY(), iconArea.getWidth(), iconArea.getHeight(), placement);
    }
    else if (auto* drawable = isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage())
    {
        drawable->drawWithin (g, iconArea.toFloat(), placement, 1.0f);
    }

    g.setColour (juce::Colour (0xffe97e5b));
    g.setFont (juce::Font ((float) height * 0.75f));
    g.drawFittedText (filename, 32, 0, width - 32, height, juce::Justification::centredLeft, 1);
}

// Left empty so that tree items show no open/close box; the connecting lines stay, as
// areLinesDrawnForTreeView returns true.
void MorvaskLookAndFeel::drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>&, juce::Colour, bool, bool)
{
}

bool MorvaskLookAndFeel::areLinesDrawnForTreeView (juce::TreeView&)
{
    return true;
}

int MorvaskLookAndFeel::getTreeViewIndentSize (juce::TreeView&)
{
    return 5;
}

//==============================================================================
juce::Font MorvaskLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (25.0f);
}

void MorvaskLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Asks the box rather than this look-and-feel, so a colour set on one combo box takes effect.
    // The text is made opaque whatever alpha that colour has.
    label.setColour (juce::Label::textColourId, box.findColour (juce::ComboBox::textColourId).withAlpha (1.0f));
    label.setJustificationType (juce::Justification::centred);
    label.setBounds (0, 0, box.getWidth(), box.getHeight());
    label.setFont (getComboBoxFont (box));
}

juce::Font MorvaskLookAndFeel::getLabelFont (juce::Label&)
{
    // labelFontHeight also sets the alert windows' title, message and button sizes, so changing it
    // alters those too.
    return juce::Font (labelFontHeight);
}

//==============================================================================
namespace
{
    // The column left of an alert's text that juce::AlertWindow keeps for the icon.
    constexpr int alertIconColumn = 80;
    // The text's top, as LookAndFeel_V4 places it.
    constexpr int alertTextTop = 30;
}

void MorvaskLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                       juce::TextLayout& textLayout)
{
    // As LookAndFeel_V4 draws an alert, with the icon inside its column beside the text's first
    // line rather than reaching out over the box's top left corner.
    constexpr float cornerSize = 4.0f;

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // The 2 pixel stroke is centred on the window's edge, so just its inner pixel is visible. The
    // fill and the clip region start one pixel in and leave that line uncovered.
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);

    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // With bounds starting at x = 1, the 80 pixel column shrinks by 10 on each side to a 60 x
        // 60 square from (11, 40) to (71, 100).
        const auto iconRect = juce::Rectangle<float> ((float) bounds.getX(), (float) alertTextTop,
                                                      (float) alertIconColumn, (float) alertIconColumn).reduced (10.0f);
        juce::Path icon;
        // These are the warning's mark and colour; the other branch replaces both. There, Info
        // gets an 'i' and any remaining type, such as a question, gets '?'.
        char character = '!';
        auto colour = juce::Colour (0x66ff2a00);

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (iconRect.getCentreX(), iconRect.getY(), iconRect.getRight(), iconRect.getBottom(),
                              iconRect.getX(), iconRect.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
        }
        else
        {
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (iconRect);
        }

        juce::GlyphArrangement glyph;
        glyph.addFittedText ({ iconRect.getHeight() * 0.9f, juce::Font::bold }, juce::String::charToString (character),
                             iconRect.getX(), iconRect.getY(), iconRect.getWidth(), iconRect.getHeight(),
                             juce::Justification::centred, false);
        // Adds the character's outline to the path that already holds the triangle or circle. With
        // the even-odd rule set next, the overlap counts as outside, so the character appears as a
        // hole through which the background shows. With non-zero winding it could merge into the
        // shape and disappear.
        glyph.createPath (icon);

        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);

        iconSpaceUsed = alertIconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text starts to the right of the icon column if there is an icon, otherwise at the box's
    // left edge. The height leaves out the button row and 20 more pixels at the bottom.
    textLayout.draw (g, juce::Rectangle<int> (bounds.getX() + iconSpaceUsed, alertTextTop, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20).toFloat());
}

juce::Font MorvaskLookAndFeel::getAlertWindowTitleFont()
{
    return { labelFontHeight, juce::Font::bold };
}

juce::Font MorvaskLookAndFeel::getAlertWindowMessageFont()
{
    return { labelFontHeight };
}

juce::Font MorvaskLookAndFeel::getAlertWindowFont()
{
    return { labelFontHeight };
}

// Inverts getTextButtonFont: a labelFontHeight of 17 would give 17 / 0.85 = 20, and a 20 pixel
// button in turn gets text of height 17.
int MorvaskLookAndFeel::getAlertWindowButtonHeight()
{
    // The buttons' text (getTextButtonFont) at the labels' size.
    return juce::roundToInt (labelFontHeight / 0.85f);
}

//==============================================================================
void MorvaskLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float minSliderPos, float maxSliderPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Styles other than the two bars are drawn by JUCE's own background and thumb methods; the
    // code below handles the bars alone.
    if (style != juce::Slider::LinearBar && style != juce::Slider::LinearBarVertical)
    {
        drawLinearSliderBackground (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    auto base = slider.findColour (accentColourId);

    if (! slider.isEnabled())
        base = base.withMultipliedSaturation (0.5f);

    // Keeps 80% of the colour's own alpha, so an opaque accent ends at 204 and a translucent one
    // stays proportionally fainter.
    base = base.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt ((float) base.getAlpha() * 0.8f)));

    const bool horizontal = style == juce::Slider::LinearBar;
    // sliderPos is a pixel coordinate, not a proportion. The horizontal bar fills from the left
    // edge up to it, the vertical one from it down to the bottom, so a smaller sliderPos means a
    // taller bar.
    const auto bar = horizontal ? juce::Rectangle<float> ((float) x, (float) y, sliderPos - (float) x, (float) height)
                                : juce::Rectangle<float> ((float) x, sliderPos, (float) width, (float) height + 1.0f - sliderPos);

    g.setGradientFill (juce::ColourGradient (base.brighter (0.08f), 0.0f, 0.0f,
                                             base.darker (0.08f), 0.0f, (float) height, false));
    g.fillRect (bar);

    // A darker one-pixel line marks the value's edge, which keeps the position visible even when
    // the bar has no length.
    g.setColour (base.darker (0.2f));

    if (horizontal)
        g.fillRect (juce::Rectangle<float> (sliderPos, (float) y, 1.0f, (float) height));
    else
        g.fillRect (juce::Rectangle<float> ((float) x, sliderPos, (float) width, 1.0f));
}

juce::Font MorvaskLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return juce::Font (16.0f, juce::Font::bold);
}

//==============================================================================
namespace
{
    // Used for both measuring and drawing, so that the lines break at the same places in
    // getTooltipBounds and drawTooltip. Text wider than 800 pixels wraps, with the lines kept to
    // similar lengths.
    juce::TextLayout layoutTooltip (const juce::String& text, juce::Colour colour)
    {
        juce::AttributedString s;
        s.setJustification (juce::Justification::centred);
        s.append (text, juce::Font (14.0f), colour);

        juce::TextLayout layout;
        layout.createLayoutWithBalancedLineLengths (s, 800.0f);
        return layout;
    }
}

juce::Rectangle<int> MorvaskLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    // The colour has no effect on the size, so any would do for measuring.
    const auto layout = layoutTooltip (tipText, juce::Colours::black);
    // Adds 7 pixels left and right and 3 above and below: a text of 100 x 17 makes a tip of 114 x
    // 23. drawTooltip relies on this margin, since it centres the text in the whole area without
    // an inset of its own.
    const int tw = (int) (layout.getWidth() + 14.0f);
    const int th = (int) (layout.getHeight() + 6.0f);

    // The tip opens towards the middle of the parent area. In an area from 0 to 1000, a pointer at
    // x = 800 puts a 114 wide tip at 674, ending 12 pixels short of it, while one at x = 200 puts
    // it at 224. The vertical rule works the same way, and the last step pushes the result back
    // inside the area.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - tw - 12 : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - th - 16 : screenPos.y + 20;

    return juce::Rectangle<int> (x, y, tw, th).constrainedWithin (parentArea);
}

void MorvaskLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 5.0f);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    // The half-pixel inset keeps the one-pixel outline within the bounds, where it would otherwise
    // be half clipped.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 5.0f, 1.0f);

    layoutTooltip (text, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds);
}
