// The host's bypass: while bypassed the instrument is silent, and nothing that sounded when
// the bypass began comes back when it ends (a held slice, a preview).

#include "ConcurrencyTestSupport.h"

using namespace concurrencytest;

namespace
{
bool anyVoiceActive (VeltrinCutwynAudioProcessor& p)
{
    for (int i = 0; i < p.synth.getNumVoices(); ++i)
        if (p.synth.getVoice (i)->isActive())
            return true;

    return false;
}
}

TEST (HostBypass, EndsEveryVoiceAndPreviewSoNothingResumesAfterIt)
{
    auto processor = makeProcessor (1024);
    auto& p = *processor;
    ASSERT_TRUE (loadLoop (p, writeLoopFile ("bypass 120BPM.wav")));
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return p.loopSample.getStretchedAudio() != nullptr; }, 20000));

    juce::AudioBuffer<float> block (2, 512);
    const int note = p.loopSample.baseNote.load();

    auto render = [&] (juce::MidiBuffer midi, bool bypassed)
    {
        block.clear();
        const juce::ScopedLock sl (p.getCallbackLock());

        if (bypassed)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);

        return block.getMagnitude (0, block.getNumSamples());
    };

    // A held slice note (half a second long) and a slice preview sound.
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    EXPECT_GT (render (on, false), 0.01f);
    p.previewSlice (1);
    EXPECT_GT (render ({}, false), 0.01f);
    ASSERT_TRUE (anyVoiceActive (p));
    ASSERT_TRUE (p.slicePreview.on.load());

    // Bypassed: silence, with MIDI arriving too.
    EXPECT_EQ (render (on, true), 0.0f);
    EXPECT_EQ (render ({}, true), 0.0f);
    EXPECT_FALSE (anyVoiceActive (p));
    EXPECT_FALSE (p.slicePreview.on.load());

    // After the bypass the held note and the preview stay ended, well within the slice.
    for (int b = 0; b < 4; ++b)
        EXPECT_LT (render ({}, false), 1.0e-4f) << "block " << b;

    EXPECT_FALSE (anyVoiceActive (p));

    // A new note plays as ever.
    EXPECT_GT (render (on, false), 0.01f);
    testsupport::runMessageLoop (20);
}
