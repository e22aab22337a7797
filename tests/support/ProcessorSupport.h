#pragma once

// Header-only: each test program compiles it with the definitions of the edition it links.

#include <JuceHeader.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"

namespace testsupport
{
// A processor in plug-in mode whose content folder is a fresh temporary folder.
inline std::unique_ptr<VeltrinCutwynAudioProcessor> makeProcessor()
{
    auto p = std::make_unique<VeltrinCutwynAudioProcessor>();
    p->standaloneMode = false;
    p->getPluginState().setContentFolder (makeTempFolder ("content"));
    return p;
}

// Nothing that a load or a tempo started is still to come: the samples are in (a rack's noise
// recording too), the loop's offline stretch is rendered at the tempo the engine has, and new
// notes play it.
inline bool isSettled (VeltrinCutwynAudioProcessor& p)
{
    bool voicesPlayTheStretch = true;
    p.forEachSliceVoice ([&] (SliceSynthVoice& v) { voicesPlayTheStretch = voicesPlayTheStretch && ! v.isRealtimePending(); });

    bool noiseIn = true;
    for (auto& noise : p.noiseSamples)
        noiseIn = noiseIn && (noise.getLastLoadReport().file == juce::File() || noise.getLastLoadReport().finished);

    return ! p.isSuspended() && ! p.offlineStretch.isRendering() && ! p.offlineStretch.isRestartPending()
        && p.offlineStretch.getProgress() >= 1.0f && p.loopSample.hasStretchedAudio() && voicesPlayTheStretch
        && ! p.getPluginState().getTempo().hasPendingChange() && noiseIn;
}

// One block as a host's wrapper renders it: cleared, then under the callback lock, silence while
// the processor is suspended; false when it was.
inline bool renderHostBlock (VeltrinCutwynAudioProcessor& p, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    block.clear();
    const juce::ScopedLock sl (p.getCallbackLock());

    if (p.isSuspended())
        return false;

    p.processBlock (block, midi);
    return true;
}

// The first frame at which two renders differ, or -1.
inline int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
        return 0;

    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;

    return -1;
}
} // namespace testsupport
