#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"
#include "support/TestSupport.h"
#include "VoiceTestSupport.h"

#include <chrono>
#include <cstdio>
#include <thread>

// A worker renders the real-time stretch of sounding notes ahead of the audio thread. These
// tests drive the worker's passes by hand between blocks (the processor's own worker thread is
// stopped), so that every interleaving is the one the test names.
using voicetest::maxDifference;
using voicetest::setParameter;
using voicetest::sliceVoice;

namespace
{
    // How the worker gets to run between the blocks of a note.
    enum class Worker { off, keepsAhead, stalled, nowAndThen };
}

class RenderAheadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.sliceRenderAhead.stop();

        voicetest::prepareSlicedLoop (processor, voicetest::makeHitsOverTone(), 44100.0, 100.0);
        setParameter (processor, "playToEnd", 1.0f);
        setParameter (processor, "loop", 1.0f);
        setParameter (processor, "folBPM", 1.0f);
        setParameter (processor, "pitch", 3.0f);
        processor.getPluginState().getTempo().setTempo (120.0, 4, 4);
        processor.getPluginState().getTempo().timerCallback();

        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            sliceVoice (processor.synth, i).stretchStarted();

        base = processor.loopSample.baseNote.load();
        ASSERT_TRUE (sliceVoice (processor.synth, 0).getStartCache().waitUntilCurrent (20000));
    }

    auto& renderAhead() { return processor.sliceRenderAhead; }

    void workUntilAhead()
    {
        for (int pass = 0; pass < 10000 && renderAhead().runPass(); ++pass) {}
    }

    // One note from frame 0, rendered in blocks, the worker running as `worker` says.
    juce::AudioBuffer<float> renderNote (int note, int block, int frames, Worker worker, int* mostAhead = nullptr)
    {
        processor.synth.turnOffAllVoices (false);
        renderAhead().setEnabled (worker != Worker::off);
        renderAhead().setBlockSize (block);

        juce::AudioBuffer<float> out (2, frames), chunk (2, block);

        for (int start = 0, index = 0; start < frames; start += block, ++index)
        {
            const int n = juce::jmin (block, frames - start);
            juce::MidiBuffer midi;

            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);

            chunk.clear();
            processor.synth.renderNextBlock (chunk, midi, 0, n);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, chunk, c, 0, n);

            if (worker == Worker::keepsAhead || (worker == Worker::nowAndThen && index % 7 == 3))
                workUntilAhead();

            if (mostAhead != nullptr)
                for (int v = 0; v < processor.synth.getNumVoices(); ++v)
                    *mostAhead = juce::jmax (*mostAhead, sliceVoice (processor.synth, v).getStretcher().getNumBuffered());
        }

        renderAhead().setEnabled (false);
        return out;
    }

    VeltrinCutwynAudioProcessor processor;
    int base = 0;
};

TEST_F (RenderAheadTest, WhoeverRendersTheNoteItSoundsTheSame)
{
    // Past the precomputed frames, looping: the worker catches the stretcher up, then renders
    // ahead; a stalled worker leaves the audio thread all of it, one that runs now and then
    // some of it. The frames are the same in every case.
    const int frames = SliceStartCache::startFrames + 16384;
    auto& cache = sliceVoice (processor.synth, 0).getStartCache();

    for (bool precomputed : { true, false })
    {
        cache.setBypassed (! precomputed);

        for (int block : { 256, 64 })
        {
            SCOPED_TRACE ((precomputed ? "precomputed start, block " : "full start, block ") + std::to_string (block));
            const auto reference = renderNote (base + 2, block, frames, Worker::off);
            EXPECT_GT (reference.getMagnitude (0, frames - 8192, 8192), 0.05f);

            for (auto worker : { Worker::keepsAhead, Worker::stalled, Worker::nowAndThen })
            {
                int mostAhead = 0;
                const auto out = renderNote (base + 2, block, frames, worker, &mostAhead);
                EXPECT_EQ (maxDifference (out, reference), 0.0f) << "worker mode " << (int) worker;

                // A worker that runs fills the ring up to its lead.
                if (worker == Worker::keepsAhead)
                    EXPECT_GE (mostAhead, renderAhead().getLeadFrames());
            }
        }
    }

    cache.setBypassed (false);
}

TEST_F (RenderAheadTest, TheAudioThreadNeverWaitsForAWorkerStep)
{
    sliceVoice (processor.synth, 0).getStartCache().setBypassed (true);
    const int note = base + 3, block = 256;
    const auto reference = renderNote (note, block, 32 * block, Worker::off);

    renderAhead().setEnabled (true);
    renderAhead().setBlockSize (block);

    juce::AudioBuffer<float> chunk (2, block);
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
    processor.synth.turnOffAllVoices (false);
    processor.synth.renderNextBlock (chunk, on, 0, block);
    workUntilAhead();

    SliceSynthVoice* voice = nullptr;
    for (int v = 0; v < processor.synth.getNumVoices(); ++v)
        if (sliceVoice (processor.synth, v).isActive())
            voice = &sliceVoice (processor.synth, v);

    ASSERT_NE (voice, nullptr);
    const int ahead = voice->getStretcher().getNumBuffered();
    ASSERT_GE (ahead, 1024);

    // A worker step that stalls while it holds the note's stretcher.
    std::atomic<bool> holding { false }, release { false };
    std::thread stalled ([&]
    {
        voice->runAsWorkerStep ([&]
        {
            holding = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! release.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
    });

    while (! holding.load())
        std::this_thread::yield();

    // Blocks go on: the frames rendered ahead, then silence where the worker owes the rest.
    // The note also ends and starts again in the other lane meanwhile.
    const int heldBlocks = 12;
    juce::AudioBuffer<float> heldOut (2, heldBlocks * block), restarted (2, 32 * block);
    std::size_t allocations = 0;
    {
        testsupport::ScopedAllocationCounter counter;

        for (int b = 0; b < heldBlocks; ++b)
        {
            chunk.clear();
            processor.synth.renderNextBlock (chunk, {}, 0, block);
            for (int c = 0; c < 2; ++c)
                heldOut.copyFrom (c, b * block, chunk, c, 0, block);
        }

        processor.synth.turnOffAllVoices (false);

        for (int b = 0; b < 32; ++b)
        {
            chunk.clear();
            processor.synth.renderNextBlock (chunk, b == 0 ? on : juce::MidiBuffer(), 0, block);
            for (int c = 0; c < 2; ++c)
                restarted.copyFrom (c, b * block, chunk, c, 0, block);
        }

        allocations = counter.getCount();
    }

    const bool renderedWhileHeld = ! release.load();
    release = true;
    stalled.join();

    EXPECT_TRUE (renderedWhileHeld);
    EXPECT_EQ (allocations, 0u);

    // The frames rendered ahead play in order after the first block; the gap is silent.
    juce::AudioBuffer<float> expected (2, ahead);
    for (int c = 0; c < 2; ++c)
        expected.copyFrom (c, 0, reference, c, block, ahead);
    juce::AudioBuffer<float> played (2, ahead);
    for (int c = 0; c < 2; ++c)
        played.copyFrom (c, 0, heldOut, c, 0, ahead);
    EXPECT_EQ (maxDifference (played, expected), 0.0f);
    EXPECT_EQ (heldOut.getMagnitude (ahead, heldBlocks * block - ahead), 0.0f);

    // The note started again while the worker held the old one's lane sounds as a note does.
    EXPECT_EQ (maxDifference (restarted, reference), 0.0f);

    // Once the worker lets go, it works again, and the old lane's note lets go of its audio.
    workUntilAhead();
    EXPECT_GE (voice->getStretcher().getNumBuffered(), 1024);
    renderAhead().setEnabled (false);
}

TEST (RealtimePaceMeter, TellsARealTimePaceFromARender)
{
    RealtimePaceMeter meter;
    constexpr int block = 441;   // 10 ms at 44.1 kHz

    // Blocks back to back: a render.
    for (int i = 0; i < 200; ++i)
        meter.blockStarted (block, 44100.0);

    const auto renderStart = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - renderStart < std::chrono::milliseconds (60))
        meter.blockStarted (block, 44100.0);

    EXPECT_FALSE (meter.isPaced());

    // A block every 10 ms: real time.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 16; ++i)
    {
        meter.blockStarted (block, 44100.0);
        next += std::chrono::milliseconds (10);
        std::this_thread::sleep_until (next);
    }

    EXPECT_TRUE (meter.isPaced());
}
