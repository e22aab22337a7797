#pragma once

#include <JuceHeader.h>

namespace veltrin
{

class PluginState;

// The framework's default look-and-feel: flat drawings with one accent colour on dark
// greys. A product look-and-feel derives from it and mostly replaces colours. Every
// look-and-feel that the plug-in state holds knows that state, so that drawing code can
// reach its properties.
class veltrinDefaultLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Own colour ids live in the same number space as JUCE's and are looked up the same way.
    enum ColourIds
    {
        accentColourId = 0xd56d
    };

    veltrinDefaultLookAndFeel();
    ~veltrinDefaultLookAndFeel() override = default;

    void setPluginState (PluginState* s) noexcept { ownerState = s; }
    PluginState* getPluginState() const noexcept  { return ownerState; }
    float getUiRatio() const noexcept             { return uiRatio; }

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;

    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

protected:
    // The text of a text button, fitted with the indents of a rounded button, centred,
    // in at most two lines.
    void drawFittedButtonText (juce::Graphics&, juce::TextButton&, juce::Colour colour);

    PluginState* ownerState = nullptr;
    float uiRatio = 1.0f;
};

} // namespace veltrin

// The product's look-and-feel: a turquoise accent on near-black greys, the embedded
// typeface as the default sans-serif face, and its own scroll bars, buttons, toggle
// buttons, bar sliders, file-browser rows and tooltips.
class MorvaskLookAndFeel : public veltrin::veltrinDefaultLookAndFeel
{
public:
    enum ColourIds
    {
        pageBackgroundColourId = 0x99002020,
        gridColour1Id = 0x99002001,
        gridColour2Id = 0x99002002,
        gridColour3Id = 0x99002003,
        gridColour4Id = 0x99002004,
        gridColour5Id = 0x99002005,
        noteColour1Id = 0x99002008,
        noteColour2Id = 0x99002009,
        noteColour3Id = 0x99002010
    };

    MorvaskLookAndFeel();
    ~MorvaskLookAndFeel() override = default;

    // The embedded "Lato Regular" typeface, made once per process from the compiled-in bytes.
    static juce::Typeface::Ptr getEmbeddedTypeface();

    //==============================================================================
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    int getMinimumScrollbarThumbSize (juce::ScrollBar&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    const juce::Drawable* getDefaultFolderImage() override;
    void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File& file,
                             const juce::String& filename, juce::Image* icon,
                             const juce::String& fileSizeDescription, const juce::String& fileTimeDescription,
                             bool isDirectory, bool isItemSelected, int itemIndex,
                             juce::DirectoryContentsDisplayComponent&) override;

    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area,
                                   juce::Colour backgroundColour, bool isOpen, bool isMouseOver) override;
    bool areLinesDrawnForTreeView (juce::TreeView&) override;
    int getTreeViewIndentSize (juce::TreeView&) override;

    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;
    // The text height of the editor's labels, in its design space.
    static constexpr float labelFontHeight = 40.0f;

    // Alerts opened over the editor are drawn at its scale, in its design space: their text at
    // the labels' size, their icon whole inside the box.
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    int getAlertWindowButtonHeight() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    std::unique_ptr<juce::Drawable> folderIcon;
};
