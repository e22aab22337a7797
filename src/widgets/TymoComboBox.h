#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// The choice box of the editor, bound to list parameters. It draws its text itself
// (the label stays hidden), with optional dark side lines and a hover veil.
class TymoComboBox : public juce::ComboBox,
                     public juce::ComboBox::Listener,
                     public juce::Button::Listener,
                     public juce::Timer
{
public:
    TymoComboBox();
    ~TymoComboBox() override;

    void setHighlightOnHover (bool shouldHighlight) { highlightOnHover = shouldHighlight; repaint(); }
    void setShowSideLines (bool shouldShow)         { showSideLines = shouldShow; repaint(); }
    bool getShowSideLines() const noexcept          { return showSideLines; }
    int getSelectedIndexReported() const noexcept   { return selectedIndex; }
    bool isHovered() const noexcept                 { return hovered; }

    // The font the text is drawn with at the current size.
    juce::Font getTextFont() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    void resized() override;
    void comboBoxChanged (juce::ComboBox*) override;

    void buttonClicked (juce::Button*) override {}
    void timerCallback() override {}

private:
    juce::Label* findLabel() const;

    bool highlightOnHover = true;
    int selectedIndex = -1;
    bool showSideLines = true;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TymoComboBox)
};

} // namespace veltrin
