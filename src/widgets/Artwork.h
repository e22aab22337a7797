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

    static juce::Image get (const juce::String& name);

    // Pixel size of a listed picture, (0, 0) for an unknown name.
    static juce::Rectangle<int> getSize (const juce::String& name);

    // The image-cache key of a picture.
    static juce::int64 getHashCode (const juce::String& name);

private:
    Artwork() = delete;
};
