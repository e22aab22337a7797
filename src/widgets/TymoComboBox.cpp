/*
 * Draws a choice box whose label is laid out but hidden: the label supplies the text, font and
 * area, and paint draws from these. The box listens to itself, so a new choice reaches
 * comboBoxChanged, which stores the index and repaints.
 */
#include "TymoComboBox.h"

namespace veltrin
{

TymoComboBox::TymoComboBox() : juce::ComboBox (juce::String())
{
    setRepaintsOnMouseActivity (true);
    addListener (this);
}

TymoComboBox::~TymoComboBox()
{
    removeListener (this);
}

juce::Label* TymoComboBox::findLabel() const
{
    // Searched anew on each call, since the base class can replace its label when the
    // look-and-feel changes.
    for (auto* c : getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (c))
            return l;

    return nullptr;
}

juce::Font TymoComboBox::getTextFont() const
{
    auto* label = findLabel();
    const float labelHeight = label != nullptr ? label->getFont().getHeight() : 15.0f;
    auto font = label != nullptr ? label->getFont() : juce::Font (labelHeight);
    // A box 12 pixels high with a 15 pixel label font gives 11.4; a box of 20 keeps 15.
    return font.withHeight (juce::jmin ((float) getHeight() * 0.95f, labelHeight));
}

void TymoComboBox::mouseEnter (const juce::MouseEvent& e)
{
    hovered = true;
    juce::ComboBox::mouseEnter (e);
    repaint();
}

void TymoComboBox::mouseExit (const juce::MouseEvent& e)
{
    hovered = false;
    juce::ComboBox::mouseExit (e);
    repaint();
}

void TymoComboBox::mouseDown (const juce::MouseEvent& e)
{
    juce::ComboBox::mouseDown (e);
}

void TymoComboBox::resized()
{
    if (getWidth() > 0 && getHeight() > 0)
        if (auto* label = findLabel())
        {
            getLookAndFeel().positionComboBoxText (*this, *label);
            // Hidden, it keeps its bounds, which paint still reads.
            label->setVisible (false);
        }
}

void TymoComboBox::comboBoxChanged (juce::ComboBox*)
{
    selectedIndex = getSelectedItemIndex();
    repaint();
}

void TymoComboBox::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto textColour = findColour (juce::ComboBox::textColourId);
    const auto outline = findColour (juce::TextButton::buttonColourId);

    g.setColour (outline);
    g.drawRect (1, 1, w - 2, h - 2, 1);

    if (showSideLines)
    {
        g.setColour (juce::Colour (0xff1f1e23));
        g.drawRect (0, 0, 2, h, 2);
        g.drawRect (w - 2, 0, 2, h, 2);
    }

    // The second test also holds while the pointer is over a child.
    if (highlightOnHover && (hovered || isMouseOver (true)))
    {
        g.setColour (findColour (juce::ToggleButton::textColourId).darker (0.4f).withAlpha ((juce::uint8) 26));
        g.fillAll();
    }

    // Comes after the veil, so whatever the look-and-feel draws lies on top of it.
    juce::ComboBox::paint (g);

    if (auto* label = findLabel())
    {
        const auto font = getTextFont();
        const auto area = label->getBorderSize().subtractedFrom (label->getBounds());
        g.setFont (font);
        g.setColour (textColour);
        // The line count is at least 1; an area 40 high with a font of 15 takes two lines.
        g.drawFittedText (label->getText(), area, label->getJustificationType(),
                          juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                          label->getMinimumHorizontalScale());
    }
}

} // namespace veltrin
