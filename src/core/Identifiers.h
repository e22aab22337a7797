#pragma once

#include <JuceHeader.h>

// Identifier strings that key the state, presets and editor bindings. They are part of
// the saved-data contract: never rename one.
namespace ids
{
    inline const juce::StringArray rackPrefixes { "M", "FX1", "FX2", "FX3" };

    // Drum pads are named "d1" .. "d10"; their parameters add a suffix ("d3level").
    inline juce::String drumPad (int pad) { return "d" + juce::String (pad); }

    inline const char* const masterGain = "masterGain";
    inline const char* const sliceMode = "sliceMode";
    inline const char* const sliceThresh = "sliceThresh";
    inline const char* const playMode = "playMode";
    inline const char* const latch = "latch";
    inline const char* const appBpm = "AppBPM";
    inline const char* const uiRatio = "uiRatio";
    inline const char* const keyScale = "keyScale";
    inline const char* const analogNoise = "analogNoise";
    inline const char* const pingPong = "dPingPong";

    inline juce::String fxOrder (int rack) { return "fxOrder" + juce::String (rack + 1); }
}
