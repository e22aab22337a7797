#pragma once

#include <JuceHeader.h>
#include "core/VeltrinCutwynAudioProcessor.h"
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

inline void setParameter (VeltrinCutwynAudioProcessor& p, const char* id, float plain)
{
    p.getPluginState().getParameter (id)->setPlainValueNotifyingHost (plain);
}

// A prepared processor whose loop holds the audio cut into eight half-second slices, at
// full gain, on the main bus, with an instant attack and a short release.
inline void prepareSlicedLoop (VeltrinCutwynAudioProcessor& p, juce::AudioBuffer<float> audio, double rate,
                               double fileBpm)
{
    p.prepareToPlay (rate, 512);
    auto& loop = p.loopSample;
    setSampleAudio (loop, std::move (audio), rate);
    loop.fileBpm = fileBpm;
    setSlicePoints (loop, { 0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0 });

    setParameter (p, "gain", 0.0f);
    setParameter (p, "gloFXRack", 0.0f);
    setParameter (p, "att", 0.0f);
    setParameter (p, "rel", 0.01f);
}
} // namespace voicetest
