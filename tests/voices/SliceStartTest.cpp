#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"
#include "support/TestSupport.h"
#include "VoiceTestSupport.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

// Notes on the real-time stretch path start from the slice starts that the voices' shared
// cache rendered ahead; these tests hold that against starting the stretcher in full.
using voicetest::maxDifference;
using voicetest::setParameter;

namespace
{
    constexpr double rate = 44100.0;

    juce::AudioBuffer<float> makeLoop() { return voicetest::makeHitsOverTone (rate); }
    SliceSynthVoice& voiceOf (Synth& synth, int index) { return voicetest::sliceVoice (synth, index); }
}

class SliceStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        voicetest::prepareSlicedLoop (processor, makeLoop(), rate, 100.0);
        setParameter (processor, "playToEnd", 1.0f);
        setParameter (processor, "folBPM", 1.0f);
        processor.getPluginState().getTempo().setTempo (120.0, 4, 4);
        processor.getPluginState().getTempo().timerCallback();

        // A stretch runs: every note goes through its real-time stretcher.
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            voiceOf (processor.synth, i).stretchStarted();

        base = processor.loopSample.baseNote.load();
    }

    SliceStartCache& cache() { return voiceOf (processor.synth, 0).getStartCache(); }

    // The pitch changes (the offline stretch renders again) while the cache's worker is held in
    // its first entry, until letTheCacheGo(): the cache has nothing for the new pitch.
    void changePitchHoldingTheCache()
    {
        holdTheCache = true;
        SliceStartCache::renderBlockHook = [] (const std::function<bool()>& exitRequested)
        {
            while (holdTheCache.load() && ! exitRequested())
                std::this_thread::yield();
        };
        setParameter (processor, "pitch", 5.0f);
    }

    void letTheCacheGo()
    {
        holdTheCache = false;
        SliceStartCache::renderBlockHook = nullptr;
    }

    static inline std::atomic<bool> holdTheCache { false };

    // One note at `at`, rendered in blocks; `precomputed` tells whether its voice played a
    // start from the cache.
    juce::AudioBuffer<float> renderNote (int number, int at, int block, int frames, bool& precomputed)
    {
        processor.synth.turnOffAllVoices (false);
        juce::AudioBuffer<float> out (2, frames), chunk (2, block);
        out.clear();
        precomputed = false;

        for (int start = 0; start < frames; start += block)
        {
            const int n = juce::jmin (block, frames - start);
            juce::MidiBuffer midi;

            if (at >= start && at < start + n)
                midi.addEvent (juce::MidiMessage::noteOn (1, number, (juce::uint8) 110), at - start);

            chunk.clear();
            processor.synth.renderNextBlock (chunk, midi, 0, n);

            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                precomputed = precomputed || voiceOf (processor.synth, i).isPlayingPrecomputedStart();

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, chunk, c, 0, n);
        }

        return out;
    }

    VeltrinCutwynAudioProcessor processor;
    int base = 0;
};

TEST_F (SliceStartTest, PrecomputedStartsSoundLikeFullStarts)
{
    struct Case
    {
        const char* name;
        int slice, at, block;
        float pitch, formantCorrection, reverse, gate;
        double slicePitch;
        bool stretchedAudio;
    };

    const Case cases[] {
        { "pitch up, formants kept",            1,   0, 256,  4.0f, 1.0f, 0.0f, 0.0f, 0.0, false },
        { "pitch down, mid-block start",        4, 100, 512, -3.0f, 1.0f, 0.0f, 0.0f, 0.0, false },
        { "mid-block start, reversed",          3, 100, 512, -3.0f, 1.0f, 1.0f, 0.0f, 0.0, false },
        { "small blocks, gate, no correction",  6,  37,  64,  0.0f, 0.0f, 0.0f, 0.3f, 0.0, false },
        { "slice pitch over stretched audio",   2, 300, 256,  2.0f, 1.0f, 0.0f, 0.0f, 5.0, true  },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setParameter (processor, "pitch", c.pitch);
        setParameter (processor, "perserveForm", c.formantCorrection);
        setParameter (processor, "reverse", c.reverse);
        setParameter (processor, "gate", c.gate);
        processor.loopSample.getSliceSettings (processor.loopSample.firstActiveSlice.load() + c.slice)->pitch = c.slicePitch;

        if (c.stretchedAudio)
        {
            // A finished offline stretch: only a slice with a pitch of its own still goes
            // through the stretcher.
            processor.loopSample.setStretchedAudio (new SampleAudio (makeLoop(), rate));

            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                voiceOf (processor.synth, i).stretchFinished();
        }

        ASSERT_TRUE (cache().waitUntilCurrent (20000));

        const int frames = SliceStartCache::startFrames * 2 + 1000;
        bool precomputed = false, full = true;
        const auto cached = renderNote (base + c.slice, c.at, c.block, frames, precomputed);

        cache().setBypassed (true);
        const auto reference = renderNote (base + c.slice, c.at, c.block, frames, full);
        cache().setBypassed (false);

        EXPECT_TRUE (precomputed);
        EXPECT_FALSE (full);
        EXPECT_GT (reference.getMagnitude (0, 0, frames), 0.05f);

        const float difference = maxDifference (cached, reference);
        std::printf ("[ slice starts ] %s: max difference %g\n", c.name, (double) difference);
        EXPECT_LT (difference, 1.0e-4f);
    }
}

TEST_F (SliceStartTest, ChangedSettingsStartInFullUntilTheCacheCatchesUp)
{
    // The last slice is the last one the worker renders again, long after the note starts.
    const int note = base + 7;
    const int frames = SliceStartCache::startFrames + 2048;
    bool precomputed = false;

    setParameter (processor, "pitch", 3.0f);
    ASSERT_TRUE (cache().waitUntilCurrent (20000));
    const auto before = renderNote (note, 0, 512, frames, precomputed);
    EXPECT_TRUE (precomputed);

    setParameter (processor, "pitch", -2.0f);
    const auto changed = renderNote (note, 0, 512, frames, precomputed);
    EXPECT_FALSE (precomputed);

    ASSERT_TRUE (cache().waitUntilCurrent (20000));
    const auto caughtUp = renderNote (note, 0, 512, frames, precomputed);
    EXPECT_TRUE (precomputed);

    // Started in full at the new settings: it sounds, and its own stretcher ran from the start
    // (a plain reset: the waveform is not the cache's, whose stretcher starts settled).
    EXPECT_GT (changed.getMagnitude (0, 0, frames), 0.05f);
    EXPECT_GT (maxDifference (before, caughtUp), 0.05f);
}

TEST_F (SliceStartTest, ANoteStartedWhileARestretchRendersPlaysThePreviousStretchFirst)
{
    // The pitch changed: the offline stretch renders again and the cache has nothing yet for the
    // new pitch (its worker is held in its first entry). A note on the last slice plays its first
    // frames from the previous stretched audio, exactly as a note on that audio sounds, while its
    // stretcher starts behind it; once caught up, it crosses over to the stretcher over a fade
    // and from there sounds as a note started in full at the new pitch. Its first block starts no
    // stretcher.
    auto& loop = processor.loopSample;
    const double ratio = voiceOf (processor.synth, 0).getSpeedFactor() * voiceOf (processor.synth, 0).getTempoRatio();
    const int loopFrames = loop.getAudio()->getNumFrames();
    loop.setStretchedAudio (new SampleAudio (testsupport::makeSine (330.0, rate, std::round (loopFrames * ratio) / rate, 2, 0.3f), rate));
    ASSERT_TRUE (loop.hasStretchedAudio());

    const int note = base + 7, block = 256, frames = 64 * block;
    bool precomputed = false;
    const auto setPending = [&] (bool pending)
    {
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            pending ? voiceOf (processor.synth, i).stretchStarted() : voiceOf (processor.synth, i).stretchFinished();
    };

    // The note as it sounded before the change: from the stretched audio.
    setPending (false);
    const auto before = renderNote (note, 0, block, frames, precomputed);
    EXPECT_GT (before.getMagnitude (0, 0, frames), 0.05f);

    // The change; the cache's worker is held until the test ends.
    changePitchHoldingTheCache();
    setPending (true);

    // The note started in full at the new pitch (from the settled reset a catch-up starts from).
    cache().setBypassed (true);
    const auto full = renderNote (note, 0, block, frames, precomputed);
    cache().setBypassed (false);

    processor.synth.turnOffAllVoices (false);
    juce::AudioBuffer<float> out (2, frames), chunk (2, block);
    SliceSynthVoice* voice = nullptr;
    bool firstBlockStartedNoStretcher = false, crossedOver = false;
    std::size_t allocations = 0;

    for (int start = 0; start < frames; start += block)
    {
        juce::MidiBuffer midi;
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);

        chunk.clear();
        {
            const testsupport::ScopedAllocationCounter counter;
            processor.synth.renderNextBlock (chunk, midi, 0, block);
            allocations += counter.getCount();
        }

        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, start, chunk, c, 0, block);

        if (start == 0)
        {
            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                if (voiceOf (processor.synth, i).isActive())
                    voice = &voiceOf (processor.synth, i);

            ASSERT_NE (voice, nullptr);
            EXPECT_TRUE (voice->isBridging());
            EXPECT_FALSE (voice->isPlayingPrecomputedStart());
            firstBlockStartedNoStretcher = voice->getStretcher().getFramesAhead() == 0 && voice->getFramesCaughtUp() == 0;
        }

        crossedOver = crossedOver || ! voice->isBridging();
    }

    letTheCacheGo();
    EXPECT_TRUE (firstBlockStartedNoStretcher);
    EXPECT_TRUE (crossedOver);
    EXPECT_EQ (allocations, 0u);

    // The bridge's frames are the previous stretch's; then the cross-over; then the new pitch's.
    const auto same = [&] (int i, const juce::AudioBuffer<float>& reference, float gain, const juce::AudioBuffer<float>* other, float otherGain)
    {
        for (int c = 0; c < 2; ++c)
        {
            const float want = reference.getSample (c, i) * gain + (other != nullptr ? other->getSample (c, i) * otherGain : 0.0f);

            if (std::abs (out.getSample (c, i) - want) > 1.0e-5f)
                return false;
        }

        return true;
    };

    int handOver = 0;
    while (handOver < frames && same (handOver, before, 1.0f, nullptr, 0.0f))
        ++handOver;

    const int fade = voice->getStretcher().getFadeFrames();
    std::printf ("[ slice starts ] bridged from the previous stretch for %d frames\n", handOver);
    EXPECT_GT (handOver, 0);
    EXPECT_LT (handOver, SliceSynthVoice::bridgeFrames);
    ASSERT_LT (handOver + fade, frames);

    for (int k = 0; k < fade; ++k)
    {
        const float g = ZTXStretch::fadeGain (k + 1, fade);
        ASSERT_TRUE (same (handOver + k, full, g, &before, 1.0f - g)) << "cross-over frame " << k;
    }

    for (int i = handOver + fade; i < frames; ++i)
        ASSERT_TRUE (same (i, full, 1.0f, nullptr, 0.0f)) << "frame " << i << " after the cross-over at " << handOver;
}

TEST_F (SliceStartTest, ANoteStartedFromThePreviousStretchLeavesItsRenderOutOfItsWait)
{
    // As above, a note starts from the previous stretched audio while a restretch renders, and
    // the worker (driven by hand here) catches its stretcher up, then renders ahead. Later a
    // worker step holds the note's lane until a block waits for it: that wait ends before the
    // block's slack by what rendering the note then costs the block, at least a step of the
    // note's lane as the worker timed it there.
    auto& loop = processor.loopSample;
    const double ratio = voiceOf (processor.synth, 0).getSpeedFactor() * voiceOf (processor.synth, 0).getTempoRatio();
    loop.setStretchedAudio (new SampleAudio (testsupport::makeSine (330.0, rate, std::round (loop.getAudio()->getNumFrames() * ratio) / rate,
                                                                    2, 0.3f), rate));
    changePitchHoldingTheCache();

    auto& worker = processor.sliceRenderAhead;
    worker.stop();
    const int block = 256;
    worker.setBlockSize (block, rate);
    worker.setEnabled (true);
    processor.synth.turnOffAllVoices (false);
    juce::AudioBuffer<float> chunk (2, block);
    SliceSynthVoice* voice = nullptr;
    bool bridged = false;
    std::atomic<bool> holding { false }, blocksDone { false };
    std::thread held;
    const auto waitsBefore = worker.getWaitsBegun(), timedOutBefore = worker.getWaitsTimedOut();

    for (int b = 0; b < 400 && worker.getWaitsBegun() == waitsBefore; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, base + 7, (juce::uint8) 110), 0);

        // A slack far above a step.
        worker.setWaitBudget (0.5, true);
        processor.synth.renderNextBlock (chunk, midi, 0, block);

        if (b == 0)
            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                if (voiceOf (processor.synth, i).isActive())
                    voice = &voiceOf (processor.synth, i);

        ASSERT_NE (voice, nullptr);
        bridged = bridged || voice->isBridging();

        // Crossed over and a few blocks on: a step holds the lane until a block waits for it.
        if (! voice->isBridging() && b > 40 && ! held.joinable())
        {
            held = std::thread ([&]
            {
                voice->runAsWorkerStep ([&]
                {
                    holding = true;

                    // A wait that ends before this thread sees it (a loaded machine kept it
                    // from its core for two steps) is not seen again: the blocks' end lets go.
                    while (! voice->isLaneWaitedFor() && ! blocksDone.load())
                        std::this_thread::yield();
                });
            });

            while (! holding.load())
                std::this_thread::yield();
        }

        if (! held.joinable())
            while (worker.runPass()) {}
    }

    blocksDone = true;

    if (held.joinable())
        held.join();

    worker.setEnabled (false);
    letTheCacheGo();

    EXPECT_TRUE (bridged);
    ASSERT_GT (worker.getWaitsBegun(), waitsBefore);
    EXPECT_GT (voice->getStepProcessorTime().count(), 0);
    EXPECT_GT (worker.getLastWaitBound().count(), 0);
    EXPECT_LE (worker.getLastWaitBound() + worker.getLastWaitRenderTime(), std::chrono::milliseconds (500));
    EXPECT_EQ (worker.getLastWaitRenderTime().count() % voice->getStepProcessorTime().count(), 0);
    // The wait got the lane, and the worker keeps the note; where the step outlasted it, the
    // note is the audio thread's.
    EXPECT_EQ (voice->isLaneAudioThreads(), worker.getWaitsTimedOut() > timedOutBefore);
}

TEST_F (SliceStartTest, PrecomputedStartsAllocateNothing)
{
    setParameter (processor, "pitch", 4.0f);
    ASSERT_TRUE (cache().waitUntilCurrent (20000));

    juce::MidiBuffer notes;
    for (int k = 0; k < 8; ++k)
        notes.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), k * 7);

    juce::AudioBuffer<float> chunk (2, 256);
    bool allPrecomputed = true;

    for (int round = 0; round < 2; ++round)
    {
        processor.synth.turnOffAllVoices (false);
        chunk.clear();

        testsupport::ScopedAllocationCounter counter;
        testsupport::ScopedMallocCounter mallocs;
        processor.synth.renderNextBlock (chunk, notes, 0, 256);

        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            allPrecomputed = allPrecomputed && voiceOf (processor.synth, i).isPlayingPrecomputedStart();

        // Through the catch-up and past the end of the precomputed frames.
        for (int b = 0; b < SliceStartCache::startFrames / 256 + 24; ++b)
            processor.synth.renderNextBlock (chunk, {}, 0, 256);

        if (round == 1)
        {
            EXPECT_EQ (counter.getCount(), 0u);
            if (testsupport::ScopedMallocCounter::isAvailable())
                EXPECT_EQ (mallocs.getCount(), 0u);
        }
    }

    EXPECT_TRUE (allPrecomputed);
}

TEST_F (SliceStartTest, HopPhasesMoveTheWorkNotTheSound)
{
    // A voice with a hop phase makes its stretcher's frames ahead of need and paces its catch-up
    // differently; what it plays is what a voice without one plays, from a precomputed start
    // and from a full one, past the end of the precomputed frames.
    const int frames = SliceStartCache::startFrames + 8192;

    for (float pitch : { 4.0f, -7.0f })
    {
        setParameter (processor, "pitch", pitch);
        ASSERT_TRUE (cache().waitUntilCurrent (20000));

        for (bool bypassed : { false, true })
        {
            cache().setBypassed (bypassed);
            std::vector<juce::AudioBuffer<float>> outputs;

            for (double phase : { 0.0, 0.375, 0.875 })
            {
                for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                    voiceOf (processor.synth, i).setHopPhase (phase);

                bool precomputed = false;
                outputs.push_back (renderNote (base + 2, 77, 256, frames, precomputed));
                EXPECT_EQ (precomputed, ! bypassed);
            }

            cache().setBypassed (false);
            EXPECT_GT (outputs[0].getMagnitude (0, frames - 8192, 8192), 0.05f);

            for (size_t k = 1; k < outputs.size(); ++k)
            {
                const float difference = maxDifference (outputs[k], outputs[0]);
                std::printf ("[ hop phases ] pitch %g, %s start, phase %zu: max difference %g\n", (double) pitch,
                             bypassed ? "full" : "precomputed", k, (double) difference);
                EXPECT_LT (difference, 1.0e-4f) << pitch << " " << bypassed << " " << k;
            }
        }
    }
}

TEST_F (SliceStartTest, ChangedSettingsReachANotePlayingPrecomputedFramesSoon)
{
    // A note plays its precomputed start; halfway through it, the pitch changes. The note hands
    // over to its own stretcher (which takes the new pitch) within a few blocks, and sounds on;
    // without the change it plays the precomputed frames to their end.
    const int change = SliceStartCache::startFrames / 2;
    const int frames = SliceStartCache::startFrames + 4096;

    for (bool changed : { false, true })
    {
        setParameter (processor, "pitch", 4.0f);
        ASSERT_TRUE (cache().waitUntilCurrent (20000));
        processor.synth.turnOffAllVoices (false);

        juce::AudioBuffer<float> chunk (2, 256);
        int handedOverAt = -1;
        float tailLevel = 0.0f;

        for (int start = 0; start < frames; start += 256)
        {
            juce::MidiBuffer midi;

            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, base + 1, (juce::uint8) 110), 0);

            if (start == change && changed)
                setParameter (processor, "pitch", -3.0f);

            chunk.clear();
            processor.synth.renderNextBlock (chunk, midi, 0, 256);
            ASSERT_TRUE (std::isfinite (chunk.getMagnitude (0, 256)));

            if (start > 0 && handedOverAt < 0 && ! voiceOf (processor.synth, 0).isPlayingPrecomputedStart())
                handedOverAt = start;

            if (start > change)
                tailLevel = juce::jmax (tailLevel, chunk.getMagnitude (0, 256));
        }

        std::printf ("[ slice starts ] pitch %s: own stretcher from frame %d\n", changed ? "changed" : "kept", handedOverAt);

        if (changed)
        {
            EXPECT_GE (handedOverAt, change);
            EXPECT_LT (handedOverAt, change + 4096);
        }
        else
        {
            EXPECT_GE (handedOverAt, SliceStartCache::startFrames - 256);
        }

        EXPECT_GT (tailLevel, 0.05f);
    }
}

TEST_F (SliceStartTest, MuteSilencesANotePlayedWholeFromItsPrecomputedFrames)
{
    // A one-beat slice ends within its precomputed frames, so no stretcher runs for it; muting
    // the slice voices while it sounds silences it at once, as on the stretched audio.
    setParameter (processor, "playToEnd", 0.0f);
    setParameter (processor, "pitch", 2.0f);
    ASSERT_TRUE (cache().waitUntilCurrent (20000));

    for (bool mute : { false, true })
    {
        processor.synth.turnOffAllVoices (false);
        juce::AudioBuffer<float> chunk (2, 256);
        bool precomputed = false;
        float levelAfter = 0.0f;

        for (int start = 0; start < 8192; start += 256)
        {
            juce::MidiBuffer midi;

            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, base + 3, (juce::uint8) 110), 0);

            if (start == 4096 && mute)
                processor.setSliceSequencerMuted (true);

            chunk.clear();
            processor.synth.renderNextBlock (chunk, midi, 0, 256);
            precomputed = precomputed || voiceOf (processor.synth, 0).isPlayingPrecomputedStart();

            if (start >= 4096)
                levelAfter = juce::jmax (levelAfter, chunk.getMagnitude (0, 256));
        }

        processor.setSliceSequencerMuted (false);
        EXPECT_TRUE (precomputed);

        if (mute)
            EXPECT_EQ (levelAfter, 0.0f);
        else
            EXPECT_GT (levelAfter, 0.05f);
    }
}
