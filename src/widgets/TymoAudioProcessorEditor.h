#pragma once

#include <JuceHeader.h>

namespace veltrin
{

class TymoAudioProcessor;

// The framework's editor base: one content component laid out at a fixed design size
// and shown scaled as a whole, so that the window size is a single scale factor. It
// decides the opening size (the size stored in the host state, else "GUISize.txt" in the
// content folder, else half the design size) and publishes the scale as the plug-in
// state's property "uiRatio". The editor is its own bounds constrainer.
class TymoAudioProcessorEditor : public juce::AudioProcessorEditor,
                                 public juce::ComponentBoundsConstrainer
{
public:
    explicit TymoAudioProcessorEditor (TymoAudioProcessor& processor);
    ~TymoAudioProcessorEditor() override;

    // Takes ownership of the content (deleting a previous one), shows it with the
    // component ID "mainUI" and creates the hidden resize corner.
    void setContent (juce::Component* newContent);

    // Fixes the design size, the limits and the aspect ratio, and opens at the stored,
    // saved or default size.
    void initSize (int designWidth, int designHeight);

    void resized() override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    void resizeEnd() override;

    // Shows the content at a new scale: sets the scale, "uiRatio" and the content's
    // transform, sizes the editor (keeping its position, outside its size limits) to the
    // scaled design size, and stores that size in the processor and the scale in
    // "GUISize.txt", so that the next editor and the host state open at it.
    void setGuiScale (double newScale);
    void applyBoundsToComponent (juce::Component&, juce::Rectangle<int> bounds) override;

    double getScale() const noexcept               { return scale; }
    int getDesignWidth() const noexcept            { return designWidth; }
    int getDesignHeight() const noexcept           { return designHeight; }
    bool isInScaleMode() const noexcept            { return scaleMode; }
    juce::Component* getContent() const noexcept   { return content.get(); }
    juce::ResizableCornerComponent* getResizer() const noexcept { return resizer.get(); }

    // "GUISize.txt" in the processor's content folder.
    juce::File getGuiSizeFile() const;

    // The scale read from a "GUISize" element: a finite number from a quarter to the full
    // design size, else the default half size.
    static double scaleFromGuiSize (const juce::XmlElement* guiSize);

    static constexpr double defaultScale = 0.5;
    static constexpr double minimumScale = 0.25;
    static constexpr double maximumScale = 1.0;

protected:
    // Sets "uiRatio" and the content's uniform scale transform.
    void applyScale();

    bool scaleMode = false;
    std::unique_ptr<juce::Component> content;
    TymoAudioProcessor* processor = nullptr;
    int designWidth = 400, designHeight = 200;
    double scale = defaultScale;
    bool resetToHalf = false;
    std::unique_ptr<juce::ResizableCornerComponent> resizer;

private:
    // A size restored from the host state counts only within the size limits.
    bool isStoredSizeUsable (int width, int height) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TymoAudioProcessorEditor)
};

} // namespace veltrin
