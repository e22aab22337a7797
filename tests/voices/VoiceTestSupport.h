#pragma once

#include <JuceHeader.h>
#include "engine/Sample.h"
#include "engine/SampleAudio.h"

namespace voicetest
{
// Puts generated audio into a sample at once, the way a finished load does.
inline void setSampleAudio (Sample& sample, juce::AudioBuffer<float> audio, double rate)
{
    Sample::XmlContent content;
    content.audio = new SampleAudio (std::move (audio), rate);
    sample.applyXmlContent (content, false);
}

inline void setSlicePoints (Sample& sample, const juce::Array<double>& seconds)
{
    juce::Array<double, juce::CriticalSection> points;
    points.addArray (seconds);
    sample.replaceSlicePoints (points);
}
} // namespace voicetest
