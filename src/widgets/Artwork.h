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

    // Captioned toggles, each a set of three pictures: the set's name followed by "On",
    // "Off" and "Over" (hover).
    static constexpr const char* cropButton = "cropButton";           // 153 x 41
    static constexpr const char* playToEndButton = "playToEndButton"; // 153 x 41
    static constexpr const char* syncButton = "syncButton";           // 153 x 41
    static constexpr const char* presetsTab = "presetsTab";           // 244 x 41
    static constexpr const char* samplesTab = "samplesTab";           // 244 x 41
    static constexpr const char* settingsButton = "settingsButton";   // 152 x 52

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
