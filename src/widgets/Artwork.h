#pragma once

#include <JuceHeader.h>

// The editor's pictures. Each one is painted from code in the product palette at its
// fixed pixel size (always the same pixels, so screenshots compare) and kept in JUCE's
// image cache under a hash of its name, where the components take it from; a picture
// the cache has dropped is painted again on the next request.
class Artwork
{
public:
    // The pictures known so far; a name that is not listed gives an invalid image.
    static constexpr const char* mainBackground = "mainBackground"; // 2776 x 1768
    static constexpr const char* logo = "logo";                     // 128 x 35
    // The small knob of the effect panels and track rows: 128 frames of 60 x 54 stacked
    // vertically, minimum at the top.
    static constexpr const char* smallKnobStrip = "smallKnobStrip"; // 60 x 6912
    static constexpr int smallKnobFrames = 128;
    // The mixer knobs of the top bar: 128 frames of 52 x 52, vertical, minimum at the top.
    static constexpr const char* mixerKnobStrip = "mixerKnobStrip"; // 52 x 6656
    static constexpr int mixerKnobFrames = 128;
    // The slicer panel's onset-threshold bar: 128 frames of 239 x 41, vertical, empty at the top.
    static constexpr const char* thresholdStrip = "thresholdStrip"; // 239 x 5248
    static constexpr int thresholdFrames = 128;
    // The main editor page's knobs: 128 frames of 90 x 90, vertical, minimum at the top.
    static constexpr const char* pageKnobStrip = "pageKnobStrip"; // 90 x 11520
    static constexpr int pageKnobFrames = 128;
    // The main editor page's position selectors, one frame per position side by side, the
    // lowest position on the left: "STRETCH" (frames of 158 x 74) and "FX ROUTING" (180 x 74).
    static constexpr const char* stretchSelectorStrip = "stretchSelectorStrip"; // 474 x 74
    static constexpr int stretchSelectorFrames = 3;
    static constexpr const char* routingSelectorStrip = "routingSelectorStrip"; // 720 x 74
    static constexpr int routingSelectorFrames = 4;
    // The effect panels' gain-reduction meters: 100 frames of 46 x 139 side by side, empty
    // on the left, full reduction on the right.
    static constexpr const char* meterStrip = "meterStrip"; // 4600 x 139
    static constexpr int meterFrames = 100;
    // The settings page's picture, drawn stretched over its panel: transparent wherever
    // the page's controls are.
    static constexpr const char* settingsBackground = "settingsBackground"; // 1353 x 761

    // Captioned toggles, each a set of three pictures: the set's name followed by "On",
    // "Off" and "Over" (hover).
    static constexpr const char* cropButton = "cropButton";           // 153 x 41
    static constexpr const char* playToEndButton = "playToEndButton"; // 153 x 41
    static constexpr const char* syncButton = "syncButton";           // 153 x 41
    static constexpr const char* presetsTab = "presetsTab";           // 244 x 41
    static constexpr const char* samplesTab = "samplesTab";           // 244 x 41
    static constexpr const char* settingsButton = "settingsButton";   // 152 x 52
    // The main editor page's toggles.
    static constexpr const char* loopButton = "loopButton";                         // 153 x 58
    static constexpr const char* reverseButton = "reverseButton";                   // 154 x 58
    static constexpr const char* preserveFormantsButton = "preserveFormantsButton"; // 154 x 58
    static constexpr const char* sliceLoopButton = "sliceLoopButton";               // 153 x 45
    static constexpr const char* sliceReverseButton = "sliceReverseButton";         // 153 x 45

    static juce::Image get (const juce::String& name);

    // The on, off and hover pictures of a toggle set, in the order ImageToggleButton takes them.
    struct ToggleImages { juce::Image on, off, over; };
    static ToggleImages getToggleImages (const juce::String& set);

    // Pixel size of a listed picture, (0, 0) for an unknown name.
    static juce::Rectangle<int> getSize (const juce::String& name);

    // The image-cache key of a picture.
    static juce::int64 getHashCode (const juce::String& name);

private:
    Artwork() = delete;
};
