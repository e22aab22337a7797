#pragma once

#include <JuceHeader.h>

namespace slicingtest
{
// A cleared buffer (a new AudioBuffer holds whatever the memory held).
inline juce::AudioBuffer<float> silence (int channels, int frames)
{
    juce::AudioBuffer<float> b (channels, frames);
    b.clear();
    return b;
}
} // namespace slicingtest
