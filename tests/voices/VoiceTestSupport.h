#pragma once

#include <JuceHeader.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "engine/sample/Sample.h"
#include "engine/sample/SampleAudio.h"
#include "support/SampleSupport.h"
#include "support/TestSupport.h"

#include <cmath>

namespace voicetest
{
// Puts generated audio into a sample at once, the way a finished load does.
using testsupport::setSampleAudio;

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

// Two bars at 120 BPM (44.1 kHz): a hit on every beat, a little later each beat, over a tone.
inline juce::AudioBuffer<float> makeHitsOverTone (double rate = 44100.0)
{
    constexpr int beat = 22050, loopFrames = 8 * beat;
    juce::Array<int> hits;

    for (int b = 0; b < 8; ++b)
        hits.add (b * beat + 300 * b);

    auto loop = testsupport::makeHits (hits, loopFrames, rate, 2, 0.8f, 0.08);
    auto tone = testsupport::makeSine (247.0, rate, loopFrames / rate, 2, 0.2f);

    for (int c = 0; c < 2; ++c)
        loop.addFrom (c, 0, tone, c, 0, loopFrames);

    return loop;
}

inline SliceSynthVoice& sliceVoice (Synth& synth, int index)
{
    return *static_cast<SliceSynthVoice*> (synth.getVoice (index));
}

// The largest difference between two stereo buffers of one length.
inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float d = 0.0f;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            d = juce::jmax (d, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return d;
}
} // namespace voicetest
