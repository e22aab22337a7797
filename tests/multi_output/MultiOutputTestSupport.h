#pragma once

#include <JuceHeader.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"
#include "voices/VoiceTestSupport.h"

// The entry point of the edition this program links.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace multiouttest
{
constexpr double rate = 44100.0;
constexpr int sliceKey = 24; // slice 0 of the loop
constexpr int drumKey = 12;  // live key of drum pad 1

// The processor the edition's plug-ins create, in plug-in mode.
inline std::unique_ptr<VeltrinCutwynAudioProcessor> makeEditionProcessor()
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    std::unique_ptr<VeltrinCutwynAudioProcessor> p (dynamic_cast<VeltrinCutwynAudioProcessor*> (created.get()));

    if (p != nullptr)
    {
        created.release();
        p->standaloneMode = false;
    }

    return p;
}

// Puts audio into a drum pad or the bass sample and tells its players at once, as the end
// of a load does.
inline void setInstrumentAudio (Sample& sample, juce::AudioBuffer<float> audio)
{
    voicetest::setSampleAudio (sample, std::move (audio), rate);
    sample.handleAsyncUpdate();
}

// Something to play on every route: a tone loop cut into eight slices (notes from 24, played
// from its stretched audio at once), a tone on every drum pad (live keys from 12) and on the
// bass sample (bass keyboard), at full gain with instant attacks.
inline void prepareSources (VeltrinCutwynAudioProcessor& p)
{
    p.standaloneMode = false;
    const auto tone = testsupport::makeSine (220.0, rate, 4.0, 2, 0.5f);
    voicetest::prepareSlicedLoop (p, tone, rate, 120.0);
    voicetest::setParameter (p, "gloFXRack", 1.0f);
    p.loopSample.setStretchedAudio (new SampleAudio (juce::AudioBuffer<float> (tone), rate));

    for (int i = 0; i < p.synth.getNumVoices(); ++i)
        if (auto* v = dynamic_cast<SliceSynthVoice*> (p.synth.getVoice (i)))
            v->stretchFinished();

    for (auto& pad : p.drumSamples)
        setInstrumentAudio (pad, testsupport::makeSine (440.0, rate, 1.0, 2, 0.5f));

    setInstrumentAudio (p.bassSample, testsupport::makeSine (110.0, rate, 2.0, 2, 0.5f));
}

// Renders through processBlock in blocks of 512 into a buffer of the given channel count.
inline juce::AudioBuffer<float> render (VeltrinCutwynAudioProcessor& p, int frames, const juce::MidiBuffer& midi = {},
                                        int channels = 6)
{
    juce::AudioBuffer<float> out (channels, frames), block (channels, 512);
    juce::MidiBuffer part;

    for (int start = 0; start < frames; start += 512)
    {
        const int n = juce::jmin (512, frames - start);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);
        part.clear();
        part.addEvents (midi, start, n, -start);
        p.processBlock (view, part);

        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, start, view, c, 0, n);
    }

    return out;
}

// The sum of squares of both channels of output bus b (channels 2b and 2b + 1).
inline double busEnergy (const juce::AudioBuffer<float>& out, int bus)
{
    double sum = 0.0;

    for (int c = 2 * bus; c < juce::jmin (out.getNumChannels(), 2 * bus + 2); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            sum += (double) out.getSample (c, i) * out.getSample (c, i);

    return sum;
}
} // namespace multiouttest
