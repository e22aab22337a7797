/*
 * Holds the look shared by the browser screens: proportional placing, the panel and row
 * backgrounds, and the styles of name fields and captions. The functions keep no state, so paint
 * code can call the drawing ones on each repaint, while the styling ones are meant for set-up.
 */
#include "BrowserDrawing.h"
#include "widgets/VeltrinLookAndFeels.h"

namespace veltrin
{
namespace BrowserDrawing
{

void place (juce::Component& child, int w, int h, double a, double b, double c, double d)
{
    // Each value is rounded by itself, so neighbours whose fractions meet exactly can still end up
    // a pixel apart.
    child.setBounds (juce::roundToInt (w * a), juce::roundToInt (h * b), juce::roundToInt (w * c), juce::roundToInt (h * d));
}

void paintPanel (juce::Graphics& g, juce::Component& panel)
{
    const auto area = panel.getLocalBounds().toFloat();
    g.setColour (juce::Colour::fromHSV (0.0f, 0.0f, 0.08f, 1.0f));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (panel.findColour (veltrinDefaultLookAndFeel::accentColourId));
    // The line is centred on the panel's edge, so only the inner half of its 2 pixels shows.
    g.drawRoundedRectangle (area, 5.0f, 2.0f);
}

void paintRow (juce::Graphics& g, int w, int h, bool selected, bool hovered, const juce::String& name,
               const std::function<void (juce::Graphics&)>& extra)
{
    g.fillAll (juce::Colour::fromHSV (0.0f, 0.0f, 0.08f, 1.0f));
    const float fontHeight = 0.75f * (float) h;

    g.setColour (juce::Colour (0xff2a2a32));
    g.fillRect (1, 1, w - 2, h - 2);
    g.setColour (juce::Colour (0xff1f1e23));
    g.drawRect (0, 0, w, h, 2);

    if (selected || hovered)
    {
        // Selection wins over hovering. Its colour is opaque and replaces the base, while the
        // hover colour is a faint tint over it.
        g.setColour (juce::Colour (selected ? 0xff412e2e : 0x1ae97e5b));
        g.fillRect (1, 1, w - 2, h - 2);
    }

    // Runs above the backgrounds and below the name. Colour and font are set afterwards, so the
    // callback may change both.
    if (extra != nullptr)
        extra (g);

    g.setColour (juce::Colour (0xffe97e5b));
    g.setFont (fontHeight);
    // With a height of 38 the font is 28.5, so a 300-pixel row leaves 300 - 32 - 28 = 240 for the
    // name.
    g.drawFittedText (name, 32, 0, w - 32 - (int) fontHeight, h, juce::Justification::centredLeft, 1, 0.0f);
}

void styleNameEditor (juce::TextEditor& editor, float fontHeight, const juce::String& emptyText, juce::Colour shadow)
{
    editor.setMultiLine (false);
    editor.setReturnKeyStartsNewLine (false);
    editor.setReadOnly (false);
    editor.setScrollbarsShown (false);
    editor.setCaretVisible (true);
    editor.setPopupMenuEnabled (false);
    // Empties the field without a change message. Style an editor before filling it, as this drops
    // its text.
    editor.setText ({}, false);
    editor.setFont (juce::Font (fontHeight));
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffd3d3d3));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffd3d3d3));
    editor.setColour (juce::TextEditor::shadowColourId, shadow);
    editor.setTextToShowWhenEmpty (emptyText, juce::Colour (0xff808080));
}

void styleCaption (juce::Label& label, float fontHeight, const juce::String& style)
{
    label.setFont (juce::Font (fontHeight).withTypefaceStyle (style));
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false, false, false);
}

} // namespace BrowserDrawing
} // namespace veltrin
