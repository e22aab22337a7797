#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/HeldCores.h"
#include "support/HeldWorkerStep.h"
#include "support/MallocCounter.h"
#include "support/RealtimeProbe.h"
#include "support/TestSupport.h"
#include "VoiceTestSupport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <sched.h>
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

    SliceSynthVoice* soundingVoice (Synth& synth)
    {
        for (int v = 0; v < synth.getNumVoices(); ++v)
            if (sliceVoice (synth, v).isActive())
                return &sliceVoice (synth, v);

        return nullptr;
    }

    juce::int64 underrunFrames (Synth& synth)
    {
        juce::int64 frames = 0;
        for (int v = 0; v < synth.getNumVoices(); ++v)
            frames += sliceVoice (synth, v).getUnderrunFrames();
        return frames;
    }

    // The hits of a render from frame `from` on: the frames where its level first passes half
    // the loudest frame after at least 1000 frames below that.
    std::vector<int> hitsOf (const juce::AudioBuffer<float>& audio, int from)
    {
        const float threshold = 0.5f * audio.getMagnitude (0, audio.getNumSamples());
        std::vector<int> hits;
        int quiet = 0;

        for (int i = from; i < audio.getNumSamples(); ++i)
        {
            const bool loud = std::abs (audio.getSample (0, i)) > threshold;

            if (loud && quiet >= 1000)
                hits.push_back (i);

            quiet = loud ? 0 : quiet + 1;
        }

        return hits;
    }

    // A render of a note that played on from a new run of its stretcher: never silent where the
    // reference sounds (no frame of silence but a few that cross zero), and from frame `from` on
    // each hit of the reference has its hit in the render within a fade: where the render first
    // passes half the reference's hit within a few thousand frames of it (a new run places and
    // shapes a hit a little differently; a note late or early by what it owed would miss by
    // thousands of frames).
    void expectInTime (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& reference, int from, int fade)
    {
        const int n = juce::jmin (out.getNumSamples(), reference.getNumSamples());
        int silent = 0;

        for (int i = 0; i < n; ++i)
            silent += out.getSample (0, i) == 0.0f && out.getSample (1, i) == 0.0f
                   && (reference.getSample (0, i) != 0.0f || reference.getSample (1, i) != 0.0f) ? 1 : 0;

        EXPECT_LE (silent, 2) << "frames of silence where the note sounds";

        const auto expected = hitsOf (reference, from);
        EXPECT_GE (expected.size(), 1u) << "no hit to compare";

        for (const int h : expected)
        {
            const float level = 0.5f * reference.getMagnitude (0, h, juce::jmin (512, n - h));
            int found = -1;

            for (int i = juce::jmax (from, h - 2000); i < juce::jmin (n, h + 2000) && found < 0; ++i)
                found = std::abs (out.getSample (0, i)) > level ? i : -1;

            EXPECT_LE (std::abs (found - h), fade) << "the reference's hit at frame " << h << ", the render's at " << found;
        }
    }
}

class RenderAheadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        voicetest::prepareSlicedLoop (processor, voicetest::makeHitsOverTone(), 44100.0, 100.0);
        processor.sliceRenderAhead.stop();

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

    // The MIDI of a note's block: its note-on where the note starts (the first block).
    static juce::MidiBuffer noteStartIn (bool firstBlock, int note)
    {
        juce::MidiBuffer midi;

        if (firstBlock)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);

        return midi;
    }

    void workUntilAhead()
    {
        for (int pass = 0; pass < 10000 && renderAhead().runPass(); ++pass) {}
    }

    // The MIDI of block `b`: eight notes at the first block, then one of them started again
    // every `every` blocks, half-way through the block.
    juce::MidiBuffer eightNotesThenOneAgain (int b, int every, int block) const
    {
        juce::MidiBuffer midi;

        if (b == 0)
        {
            for (int k = 0; k < 8; ++k)
                midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);
        }
        else if (b % every == 0)
        {
            const int k = (b / every) % 8;
            midi.addEvent (juce::MidiMessage::noteOff (1, base + k), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), block / 2);
        }

        return midi;
    }

    // The blocks from a note's start (from its precomputed frames, the slice-start cache current)
    // to the first block after they end: the worker, catching the note's stretcher up and then
    // rendering ahead before they end, keeps the note from there on (a note started in full is
    // the audio thread's, as without a worker).
    int blocksToHandOver (int block) const
    {
        return SliceStartCache::startFramesFor (processor.loopSample.getNumSlices()) / block + 1;
    }

    // One note from frame 0, rendered in blocks, the worker running as `worker` says.
    juce::AudioBuffer<float> renderNote (int note, int block, int frames, Worker worker, int* mostAhead = nullptr)
    {
        processor.synth.turnOffAllVoices (false);
        renderAhead().setEnabled (worker != Worker::off);
        renderAhead().setBlockSize (block, 44100.0);

        juce::AudioBuffer<float> out (2, frames), chunk (2, block);

        for (int start = 0, index = 0; start < frames; start += block, ++index)
        {
            const int n = juce::jmin (block, frames - start);
            auto midi = noteStartIn (start == 0, note);

            chunk.clear();
            renderAhead().setWaitBudget (0.5 * n / 44100.0, true);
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
    // some of it. A note started in full is the audio thread's: the worker renders none of it.
    // The frames are the same in every case.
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
                const auto stepsBefore = renderAhead().getStepsDone();
                const auto out = renderNote (base + 2, block, frames, worker, &mostAhead);
                EXPECT_EQ (maxDifference (out, reference), 0.0f) << "worker mode " << (int) worker;

                // A worker that runs fills the ring up to its lead.
                if (worker == Worker::keepsAhead && precomputed)
                    EXPECT_GE (mostAhead, renderAhead().getLeadFrames());

                if (! precomputed)
                    EXPECT_EQ (renderAhead().getStepsDone(), stepsBefore);
            }
        }
    }

    cache.setBypassed (false);
}

TEST_F (RenderAheadTest, AStalledStepCostsOneBoundedWaitAndTheNotePlaysOnInTime)
{
    const int note = base + 3, block = 256, blocksBefore = blocksToHandOver (block) + 2;
    const auto reference = renderNote (note, block, (blocksBefore + 120) * block, Worker::off);

    renderAhead().setEnabled (true);
    renderAhead().setBlockSize (block, 44100.0);

    juce::AudioBuffer<float> chunk (2, block);
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
    // The note plays its precomputed frames while the worker catches its stretcher up, then the
    // worker's frames.
    processor.synth.turnOffAllVoices (false);

    for (int b = 0; b < blocksBefore; ++b)
    {
        renderAhead().setWaitBudget (0.002, true);
        processor.synth.renderNextBlock (chunk, b == 0 ? on : juce::MidiBuffer(), 0, block);
        workUntilAhead();
    }

    auto* const voice = soundingVoice (processor.synth);
    ASSERT_NE (voice, nullptr);
    ASSERT_FALSE (voice->isPlayingPrecomputedStart());
    const int ahead = voice->getStretcher().getNumBuffered();
    ASSERT_GE (ahead, 1024);

    // A thread holds the note's stretcher and stalls (as a step of the worker held off its core).
    std::atomic<bool> holding { false }, release { false };
    std::thread stalled ([&]
    {
        voice->runWithLaneHeld ([&]
        {
            holding = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! release.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
    });

    while (! holding.load())
        std::this_thread::yield();

    // Blocks go on, each allowed to wait 4 ms: the frames rendered ahead, one wait that gives up
    // where the ring runs dry, and there the note plays on from a new run of its stretcher in the
    // voice's other lane, at its time, the ring's last frames crossed over into it. Nothing is
    // silent, nothing owed. The note also ends and starts again meanwhile.
    const int heldBlocks = 120;
    juce::AudioBuffer<float> heldOut (2, heldBlocks * block), restarted (2, 32 * block);
    std::size_t allocations = 0;
    testsupport::ScopedRealtimeProbe::Report waits;
    const auto waitsBegun = renderAhead().getWaitsBegun(), waitsRefused = renderAhead().getWaitsRefused();
    const auto underrunBefore = underrunFrames (processor.synth), restartsBefore = voice->getRestarts();
    {
        testsupport::ScopedAllocationCounter counter;
        testsupport::ScopedRealtimeProbe probe;

        for (int b = 0; b < heldBlocks; ++b)
        {
            chunk.clear();
            renderAhead().setWaitBudget (0.004, true);
            processor.synth.renderNextBlock (chunk, {}, 0, block);
            for (int c = 0; c < 2; ++c)
                heldOut.copyFrom (c, b * block, chunk, c, 0, block);
        }

        processor.synth.turnOffAllVoices (false);

        for (int b = 0; b < 32; ++b)
        {
            chunk.clear();
            renderAhead().setWaitBudget (0.002, true);
            processor.synth.renderNextBlock (chunk, b == 0 ? on : juce::MidiBuffer(), 0, block);
            for (int c = 0; c < 2; ++c)
                restarted.copyFrom (c, b * block, chunk, c, 0, block);
            workUntilAhead();
        }

        allocations = counter.getCount();
        waits = probe.getReport();
    }

    const bool renderedWhileHeld = ! release.load();
    release = true;
    stalled.join();

    EXPECT_TRUE (renderedWhileHeld);
    EXPECT_EQ (allocations, 0u);

    // One wait, which never gave the thread's core away (no sleep, no yield, no lock wait).
    if (testsupport::ScopedRealtimeProbe::isAvailable())
        EXPECT_EQ (waits.waits(), 0u);

    // (Where what the block still renders is more than its slack, as in a sanitizer build, it may
    // not wait at all; the note plays on all the same.)
    if (renderAhead().getWaitsRefused() == waitsRefused)
        EXPECT_EQ (renderAhead().getWaitsBegun() - waitsBegun, 1);
    else
        EXPECT_EQ (renderAhead().getWaitsBegun() - waitsBegun, 0);

    // It ended at the block's deadline (4 ms), not with the step, held for as long as the
    // blocks went on: a margin for a loaded machine's preemption, far below that.
    EXPECT_LT (renderAhead().getLongestWait(), std::chrono::milliseconds (250));

    // The frames rendered ahead play as the worker rendered them up to the last fade's worth
    // before the ring's end, and from there the note's new run; not a frame owed, and the note
    // in time: its hits where the worker-off render has them.
    EXPECT_EQ (voice->getRestarts() - restartsBefore, 1);
    EXPECT_EQ (underrunFrames (processor.synth) - underrunBefore, 0);
    const int fade = voice->getStretcher().getFadeFrames();

    for (int i = 0; i < ahead - fade; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (heldOut.getSample (c, i), reference.getSample (c, blocksBefore * block + i)) << "frame " << i;

    juce::AudioBuffer<float> heldReference (2, heldBlocks * block);
    for (int c = 0; c < 2; ++c)
        heldReference.copyFrom (c, 0, reference, c, blocksBefore * block, heldBlocks * block);

    expectInTime (heldOut, heldReference, ahead + fade, fade);

    // The note started again while the stalled thread held the old note's first lane sounds as a
    // note does.
    EXPECT_EQ (maxDifference (restarted, reference), 0.0f);

    // The worker caught the new note's stretcher up while the stalled thread held the old
    // note's first lane.
    EXPECT_GT (voice->getFramesCaughtUp(), 0);
    renderAhead().setEnabled (false);
}


namespace
{
    // A note's lane held on a thread of its own until the test lets go: as a thread that is not
    // the worker holds it, or (`asAStep`) as a step of the worker does.
    class HeldStep
    {
    public:
        // Held until release(), or, with `untilWaitedFor`, until a thread waits for the lane (or
        // release() comes first).
        explicit HeldStep (SliceSynthVoice& voice, bool untilWaitedFor = false, bool asAStep = false)
            : thread ([this, &voice, untilWaitedFor, asAStep]
              {
                  const std::function<void()> whileHeld = [this, &voice, untilWaitedFor]
                  {
                      took = true;
                      holding = true;

                      if (untilWaitedFor)
                      {
                          while (! voice.isLaneWaitedFor() && ! stop.load())
                              std::this_thread::yield();

                          return;
                      }

                      std::unique_lock<std::mutex> lock (mutex);
                      released.wait (lock, [this] { return letGo; });
                  };

                  if (asAStep)
                      voice.runAsWorkerStep (whileHeld);
                  else
                      voice.runWithLaneHeld (whileHeld);

                  holding = true;
              })
        {
            while (! holding.load())
                std::this_thread::yield();
        }

        ~HeldStep() { release(); }

        void release()
        {
            stop = true;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                letGo = true;
            }
            released.notify_all();

            if (thread.joinable())
                thread.join();
        }

        bool tookTheLane() const { return took.load(); }

    private:
        std::mutex mutex;
        std::condition_variable released;
        bool letGo = false;
        // Also ends a step held until it is waited for, should the wait end unseen.
        std::atomic<bool> holding { false }, took { false }, stop { false };
        std::thread thread;
    };

}

TEST_F (RenderAheadTest, AWaitLeavesTheBlockWhatItStillRenders)
{
    // A note the worker keeps (from its precomputed frames) in the first voice, and seven notes
    // started in full in the voices after it, which the audio thread renders each block as the
    // plain path does. A thread holds the first note's stretcher (as a worker step held off its
    // core): the block that needs it waits, and then still renders the seven notes (and, where
    // the wait ends without the lane, may start the first note again elsewhere). The wait ends
    // early enough for all of that to fit before the block's slack: its bound leaves at least
    // what the blocks before it cost this thread.
    auto& cache = sliceVoice (processor.synth, 0).getStartCache();
    const int block = 256, slackMs = 8;
    renderAhead().setBlockSize (block, 44100.0);
    renderAhead().setEnabled (true);
    processor.synth.turnOffAllVoices (false);
    juce::AudioBuffer<float> chunk (2, block);
    std::vector<double> workMs;

    const auto renderBlock = [&] (const juce::MidiBuffer& midi)
    {
        chunk.clear();
        renderAhead().setWaitBudget (slackMs * 1.0e-3, true);
        const auto before = SliceRenderAhead::threadProcessorTime();
        processor.synth.renderNextBlock (chunk, midi, 0, block);
        workMs.push_back (1.0e-6 * (double) (SliceRenderAhead::threadProcessorTime() - before).count());
    };

    juce::MidiBuffer first, seven;
    first.addEvent (juce::MidiMessage::noteOn (1, base + 3, (juce::uint8) 110), 0);

    for (int k = 0; k < 7; ++k)
        seven.addEvent (juce::MidiMessage::noteOn (1, base + (k < 3 ? k : k + 1), (juce::uint8) 100), 0);

    for (int b = 0; b < blocksToHandOver (block) + 2; ++b)
    {
        renderBlock (b == 0 ? first : juce::MidiBuffer());
        workUntilAhead();
    }

    auto* const voice = soundingVoice (processor.synth);
    ASSERT_NE (voice, nullptr);
    ASSERT_FALSE (voice->isPlayingPrecomputedStart());
    cache.setBypassed (true);

    for (int b = 0; b < 8; ++b)
    {
        renderBlock (b == 0 ? seven : juce::MidiBuffer());
        workUntilAhead();
    }

    const auto waitsBefore = renderAhead().getWaitsBegun(), refusedBefore = renderAhead().getWaitsRefused();
    double workBefore = 0.0;
    {
        HeldStep held (*voice);

        for (int b = 0; b < 40 && renderAhead().getWaitsBegun() == waitsBefore && renderAhead().getWaitsRefused() == refusedBefore; ++b)
        {
            workBefore = *std::max_element (workMs.end() - 4, workMs.end());
            renderBlock ({});
        }
    }

    cache.setBypassed (false);
    renderAhead().setEnabled (false);

    // (Where what the block still renders is more than its slack, as in a sanitizer build, it may
    // not wait at all.)
    if (renderAhead().getWaitsRefused() != refusedBefore)
    {
        EXPECT_EQ (renderAhead().getWaitsBegun(), waitsBefore);
        return;
    }

    ASSERT_EQ (renderAhead().getWaitsBegun() - waitsBefore, 1);

    const double boundMs = 1.0e-6 * (double) renderAhead().getLastWaitBound().count();
    std::printf ("[ a wait beside seven notes the audio thread renders ] bound %.2f ms of a %d ms slack, the blocks before "
                 "cost up to %.2f ms, the waiting block %.2f ms\n", boundMs, slackMs, workBefore, workMs.back());
    EXPECT_LE (boundMs + 0.9 * workBefore, (double) slackMs);
}

TEST_F (RenderAheadTest, ABlockThatMayNotWaitPlaysWhatItsRingHoldsAndLeavesTheLane)
{
    // A worker step holds a note's lane (past its precomputed frames) while the blocks go on with
    // their slack spent (a host that is late): they may not wait. Each plays what the ring holds,
    // whole, and leaves the lane to the step, down to a ring that holds the block but not a fade
    // beyond it; the step ends before the ring runs out of a block. The note sounds as with the
    // worker off: no frame faded, none owed, and the worker takes the lane again.
    const int note = base + 3;

    for (const int block : { 128, 256 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (block));
        const int holdAt = blocksToHandOver (block) + 12, frames = (holdAt + 36) * block;
        renderAhead().setBlockSize (block, 44100.0);
        std::vector<int> sizes;
        juce::AudioBuffer<float> out (2, frames), reference (2, frames), chunk (2, block);
        std::unique_ptr<HeldStep> held;
        SliceSynthVoice* voice = nullptr;
        int heldBlocks = 0, blocksHoldingLessThanAFadeMore = 0;
        const auto refusedBefore = renderAhead().getWaitsRefused(), waitsBegunBefore = renderAhead().getWaitsBegun();
        const auto underrunBefore = underrunFrames (processor.synth);
        juce::int64 stepsAtRelease = 0;
        testsupport::ScopedRealtimeProbe::Report waits;

        const auto renderInto = [&] (juce::AudioBuffer<float>& into, int at, int n)
        {
            auto midi = noteStartIn (at == 0, note);

            chunk.clear();
            processor.synth.renderNextBlock (chunk, midi, 0, n);
            for (int c = 0; c < 2; ++c)
                into.copyFrom (c, at, chunk, c, 0, n);
        };

        processor.synth.turnOffAllVoices (false);
        renderAhead().setEnabled (true);

        for (int at = 0, b = 0; at < frames; ++b)
        {
            int n = juce::jmin (block, frames - at);

            if (b == holdAt)
            {
                // The hold begins where the ring's frames ahead leave less than a fade over a
                // whole number of blocks: one block in between moves it there where needed.
                voice = soundingVoice (processor.synth);
                ASSERT_NE (voice, nullptr);
                const int ahead = voice->getStretcher().getFramesAhead(), fade = voice->getStretcher().getFadeFrames();
                ASSERT_GE (ahead, 2 * block + fade);

                if (ahead % block >= fade)
                    n = ahead % block - fade / 2;
            }

            if (b == holdAt + 1)
                held = std::make_unique<HeldStep> (*voice);

            // The step ends before a block with which the ring would run out.
            if (held != nullptr && voice->getStretcher().getFramesAhead() <= n)
            {
                held = nullptr;
                stepsAtRelease = renderAhead().getStepsDone();
            }

            if (held != nullptr)
            {
                ++heldBlocks;
                const int ahead = voice->getStretcher().getFramesAhead();
                blocksHoldingLessThanAFadeMore += ahead < n + voice->getStretcher().getFadeFrames() ? 1 : 0;
            }

            renderAhead().setWaitBudget (held != nullptr ? 0.0 : 0.5 * n / 44100.0, true);
            {
                testsupport::ScopedRealtimeProbe probe;
                renderInto (out, at, n);
                waits += probe.getReport();
            }

            sizes.push_back (n);
            at += n;

            if (held == nullptr)
                workUntilAhead();
        }

        const bool ownedAfter = voice->isLaneAudioThreads();
        const auto stepsAfter = renderAhead().getStepsDone();
        const auto owed = underrunFrames (processor.synth) - underrunBefore;

        // The same blocks with the worker off.
        processor.synth.turnOffAllVoices (false);
        renderAhead().setEnabled (false);

        for (size_t i = 0, at = 0; i < sizes.size(); at += (size_t) sizes[i], ++i)
        {
            renderAhead().setWaitBudget (0.5 * sizes[i] / 44100.0, true);
            renderInto (reference, (int) at, sizes[i]);
        }

        EXPECT_GT (heldBlocks, 1);
        EXPECT_GE (blocksHoldingLessThanAFadeMore, 1);
        EXPECT_GE (renderAhead().getWaitsRefused() - refusedBefore, 1);
        EXPECT_EQ (owed, 0);
        EXPECT_EQ (maxDifference (out, reference), 0.0f);
        EXPECT_FALSE (ownedAfter);
        // The ring the step let fall below its reserve leaves the note to the audio thread, as
        // without a worker, from there on.
        EXPECT_EQ (stepsAfter, stepsAtRelease);

        EXPECT_EQ (renderAhead().getWaitsBegun() - waitsBegunBefore, 0);

        if (testsupport::ScopedRealtimeProbe::isAvailable())
            EXPECT_EQ (waits.waits(), 0u);
    }
}

namespace
{
    // Frames that differ from the reference from the first one on: a gap of silence that begins
    // in or after a block (of `block` frames from the first frame) whose frames before it fade
    // out (over `fade` frames, or those there are), and that ends with a fade-in over `fade`
    // frames, the reference's frames exactly elsewhere. The gap's length (0: none, every frame is the
    // reference's). With `jumpedOver`, the note's stretch started again after the gap, at its
    // time: the frames after the gap are not the reference's, but its hits are where the
    // reference has them.
    int expectOnlyAFadedGap (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& reference, int fade, int block,
                             bool jumpedOver = false)
    {
        const int n = out.getNumSamples();
        // A faded frame is scaled before the voice's gain, the reference's product after it.
        const auto scaled = [&] (int i, float gain)
        {
            for (int c = 0; c < 2; ++c)
                if (std::abs (out.getSample (c, i) - reference.getSample (c, i) * gain) > 1.0e-6f)
                    return false;

            return true;
        };
        const auto silent = [&] (int i) { return out.getSample (0, i) == 0.0f && out.getSample (1, i) == 0.0f; };

        int first = 0;
        while (first < n && scaled (first, 1.0f))
            ++first;

        if (first == n)
            return 0;

        int gapStart = first;
        while (gapStart < n && ! silent (gapStart))
            ++gapStart;

        int gapEnd = gapStart;
        while (gapEnd < n && silent (gapEnd))
            ++gapEnd;

        const int fadeOut = juce::jmin (fade, (gapStart - 1) % block + 1);
        EXPECT_LE (gapStart - first, fadeOut) << "frames differ from " << first << ", before the gap at " << gapStart;
        EXPECT_LT (gapEnd, n) << "the note never came back";

        for (int i = gapStart - fadeOut; i < gapStart; ++i)
            EXPECT_TRUE (scaled (i, ZTXStretch::fadeGain (gapStart - i, fadeOut))) << "fade-out, frame " << i;

        // In time: each hit within a fade of the reference's (a new run of the stretcher places
        // a hit a little differently; a note late or early by what it owed would miss by
        // thousands of frames).
        if (jumpedOver)
        {
            const auto hits = hitsOf (out, gapEnd + fade), expected = hitsOf (reference, gapEnd + fade);
            EXPECT_GE (expected.size(), 1u) << "no hit after the gap to compare";
            EXPECT_EQ (hits.size(), expected.size());

            for (size_t h = 0; h < juce::jmin (hits.size(), expected.size()); ++h)
                EXPECT_LE (std::abs (hits[h] - expected[h]), fade) << "a hit at frame " << hits[h] << ", in the reference at " << expected[h];

            return gapEnd - gapStart;
        }

        for (int i = gapEnd; i < n; ++i)
        {
            const float gain = i - gapEnd < fade ? ZTXStretch::fadeGain (i - gapEnd + 1, fade) : 1.0f;

            if (! scaled (i, gain))
            {
                ADD_FAILURE() << "after the gap (" << gapStart << " to " << gapEnd << "), frame " << i << " is not the reference's";
                break;
            }
        }

        return gapEnd - gapStart;
    }
}

TEST_F (RenderAheadTest, ANoteTheWorkerHoldsUpStaysInTime)
{
    // A thread holds a sounding note's stretcher for a dozen blocks or more (as a step of the
    // worker held off its core), while the note plays past its start or catches up at the end of
    // a precomputed start, and in half the cases the worker is switched off meanwhile. Where the
    // holder lets go while the audio thread waits for it, the note sounds as without the worker.
    // Where it holds on past the block's deadline, the audio thread waits once and goes on
    // without waiting; where the ring (or the precomputed frames) then runs out, the note plays
    // on from a new run of its stretcher in the voice's other lane, at its time, in that block:
    // no frame is silent, none is owed, and the note stays in time. The lane left behind is the
    // audio thread's: the worker, on again, never takes it. Every block is one a device waits for.
    constexpr int totalFrames = 360 * 256;
    const int note = base + 3;
    auto& cache = sliceVoice (processor.synth, 0).getStartCache();
    const int entryFrames = SliceStartCache::startFramesFor (processor.loopSample.getNumSlices());

    struct Case
    {
        const char* name;
        bool precomputed, switchOff, stepEndsWhileWaited;
        // Where the hold begins, in frames, and how many blocks it lasts.
        int holdAt, heldBlocks = 12;
        int block = 256;
        // After the stall the worker stays off.
        bool offAfterStall = false;
    };

    const Case cases[] = {
        { "full start, worker on", false, false, false, 16 * 256, 24 },
        { "full start, worker switched off while it holds the note", false, true, false, 16 * 256, 24 },
        { "precomputed start, held over the hand-over", true, false, false, entryFrames - 3 * 256, 16 },
        { "precomputed start, switched off over the hand-over", true, true, false, entryFrames - 3 * 256, 16 },
        { "precomputed start, held from long before the hand-over", true, false, false, entryFrames - 24 * 256, 38 },
        { "precomputed start, held after the hand-over", true, false, false, entryFrames + 12 * 256, 24 },
        { "full start, the step ends while waited for", false, false, true, 16 * 256 },
        { "full start, switched off, the step ends while waited for", false, true, true, 16 * 256 },
        { "precomputed start, the step ends while waited for over the hand-over", true, false, true, entryFrames - 3 * 256 },
        { "full start, 64-frame blocks", false, false, false, 64 * 64, 48, 64 },
        { "full start, 128-frame blocks", false, false, false, 32 * 128, 24, 128 },
        { "precomputed start, 128-frame blocks, held over the hand-over", true, false, false, entryFrames - 6 * 128, 24, 128 },
        { "full start, the worker off after the stall", false, false, false, 16 * 256, 12, 256, true },
        { "precomputed start, held over the hand-over, the worker off after the stall", true, false, false,
          entryFrames - 3 * 256, 12, 256, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int block = c.block, totalBlocks = totalFrames / block, holdFrom = c.holdAt / block;
        cache.setBypassed (! c.precomputed);
        const auto reference = renderNote (note, block, totalBlocks * block, Worker::off);

        processor.synth.turnOffAllVoices (false);
        renderAhead().setBlockSize (block, 44100.0);
        renderAhead().setEnabled (true);

        juce::AudioBuffer<float> out (2, totalBlocks * block), chunk (2, block);
        std::unique_ptr<HeldStep> held;
        SliceSynthVoice* voice = nullptr;
        const auto underrunBefore = underrunFrames (processor.synth);
        testsupport::ScopedRealtimeProbe::Report waits;
        juce::int64 stepsAtRelease = 0, restartsBefore = 0;
        const auto waitsBegunBefore = renderAhead().getWaitsBegun();
        constexpr std::chrono::milliseconds slack { 5 };
        bool ownedAfterRelease = false;

        for (int b = 0; b < totalBlocks; ++b)
        {
            auto midi = noteStartIn (b == 0, note);

            if (b == holdFrom)
            {
                voice = soundingVoice (processor.synth);
                ASSERT_NE (voice, nullptr);
                EXPECT_EQ (voice->isPlayingPrecomputedStart(), c.precomputed && c.holdAt < entryFrames);
                restartsBefore = voice->getRestarts();
                held = std::make_unique<HeldStep> (*voice, c.stepEndsWhileWaited);
                ASSERT_TRUE (held->tookTheLane());

                if (c.switchOff)
                    renderAhead().setEnabled (false);
            }

            chunk.clear();
            {
                // A waited-for step ends when the waiter comes, however slow the machine. A stalled
                // one is waited for until the slack, less what the block then renders, ends.
                renderAhead().setWaitBudget (c.stepEndsWhileWaited ? 1.0 : slack.count() * 1.0e-3, true);
                testsupport::ScopedRealtimeProbe probe;
                processor.synth.renderNextBlock (chunk, midi, 0, block);
                waits += probe.getReport();
            }

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, b * block, chunk, ch, 0, block);

            if (b == holdFrom + c.heldBlocks - 1)
            {
                held->release();
                renderAhead().setEnabled (! c.offAfterStall);
                ownedAfterRelease = voice->isLaneAudioThreads();
                stepsAtRelease = renderAhead().getStepsDone();
            }

            if (held == nullptr || b >= holdFrom + c.heldBlocks)
                workUntilAhead();
        }

        renderAhead().setEnabled (false);
        const auto owed = underrunFrames (processor.synth) - underrunBefore;
        EXPECT_EQ (waits.waits(), 0u);
        EXPECT_EQ (owed, 0);

        if (c.stepEndsWhileWaited)
        {
            // A wait for the step in hand, and the note goes on as without the worker.
            EXPECT_GE (renderAhead().getWaitsBegun() - waitsBegunBefore, 1);
            EXPECT_FALSE (ownedAfterRelease);
            EXPECT_EQ (voice->getRestarts(), restartsBefore);
            EXPECT_EQ (maxDifference (out, reference), 0.0f);
            continue;
        }

        // At most one wait, which gave up: the blocks after it only tried the lane; then the note
        // started again elsewhere, once, and the lane left behind is the audio thread's; the
        // worker, on again, took no step in it.
        EXPECT_LE (renderAhead().getWaitsBegun() - waitsBegunBefore, 1);
        EXPECT_EQ (voice->getRestarts() - restartsBefore, 1);
        EXPECT_TRUE (ownedAfterRelease);
        EXPECT_EQ (renderAhead().getStepsDone(), stepsAtRelease);

        // The wait left the block, before its slack ended, what it then renders (the note started
        // elsewhere, the rest of the block). (Where that is more than the slack, as in a sanitizer
        // build, it could not wait.)
        if (renderAhead().getWaitsBegun() > waitsBegunBefore)
        {
            EXPECT_GT (renderAhead().getLastWaitBound().count(), 0);
            EXPECT_LE (renderAhead().getLastWaitBound() + renderAhead().getLastWaitRenderTime() + renderAhead().getLastWaitRest(), slack);
        }

        // Every frame as without the worker up to where the hold made the note start again, and
        // from there the note sounds, in time.
        int first = 0;
        while (first < out.getNumSamples() && out.getSample (0, first) == reference.getSample (0, first)
               && out.getSample (1, first) == reference.getSample (1, first))
            ++first;

        EXPECT_GE (first, holdFrom * block);
        expectInTime (out, reference, first, voice->getStretcher().getFadeFrames());
    }

    cache.setBypassed (false);
}

TEST_F (RenderAheadTest, ALaneClaimedFromAWorkerStepCostsTheNoteNoFrame)
{
    // A worker step holds a sounding note's lane (past its precomputed frames) while the blocks
    // go on with their slack spent (a host that is late): the ring runs out with a block that may
    // not wait, and the block claims the lane: it plays what the ring holds and the note plays
    // on in the voice's other lane, from a new run of its stretcher, at its time, in that block.
    // The step still holds the lane, raised above the render thread until it lets go, and no
    // later block needs it: no frame is missing in any block, none waits, and every frame is the
    // worker-off render's up to the ring's last fade, the note in time from there.
    const int note = base + 3, block = 256, holdFrom = blocksToHandOver (block) + 12, totalBlocks = holdFrom + 120;
    const auto reference = renderNote (note, block, totalBlocks * block, Worker::off);

    processor.synth.turnOffAllVoices (false);
    renderAhead().setBlockSize (block, 44100.0);
    renderAhead().setEnabled (true);
    auto held = std::make_unique<testsupport::HeldWorkerStep> (std::chrono::nanoseconds (0), true);

    juce::AudioBuffer<float> out (2, totalBlocks * block), chunk (2, block);
    std::vector<juce::int64> lostIn ((size_t) totalBlocks, 0);
    SliceSynthVoice* voice = nullptr;
    std::thread step;
    std::atomic<bool> stopPasses { false };
    int claimedIn = -1;
    testsupport::ScopedRealtimeProbe::Report waits;
    const auto waitsBegunBefore = renderAhead().getWaitsBegun();

    for (int b = 0; b < totalBlocks; ++b)
    {
        auto midi = noteStartIn (b == 0, note);

        if (b == holdFrom)
        {
            voice = soundingVoice (processor.synth);
            ASSERT_NE (voice, nullptr);
            held->arm (*voice);
            // The worker's next step in the note's lane (once a block has read below the lead).
            step = std::thread ([this, &stopPasses]
            {
                while (! testsupport::HeldWorkerStep::hasBegun() && ! stopPasses.load())
                    renderAhead().runPass();
            });
        }

        const auto underrunBefore = underrunFrames (processor.synth);
        chunk.clear();
        {
            // Until the claim, no block may wait; after it, as long as it likes.
            renderAhead().setWaitBudget (claimedIn < 0 && b >= holdFrom ? 0.0 : 1.0, true);
            testsupport::ScopedRealtimeProbe probe;
            processor.synth.renderNextBlock (chunk, midi, 0, block);
            waits += probe.getReport();
        }
        lostIn[(size_t) b] = underrunFrames (processor.synth) - underrunBefore;

        if (voice != nullptr && claimedIn < 0 && voice->isLaneAudioThreads())
            claimedIn = b;

        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, b * block, chunk, c, 0, block);

        if (! step.joinable())
            workUntilAhead();

        // Until the step holds the lane, each block waits for the worker's passes to come round.
        while (step.joinable() && ! held->hasBegun() && ! renderAhead().isCaughtUp())
            std::this_thread::yield();
    }

    // (Whatever the step waited for came, or not.)
    stopPasses = true;
    held = nullptr;
    step.join();
    renderAhead().setEnabled (false);

    ASSERT_GE (claimedIn, holdFrom);
    ASSERT_LT (claimedIn, totalBlocks - 100);

    // No wait, and none without a deadline.
    EXPECT_EQ (renderAhead().getWaitsBegun() - waitsBegunBefore, 0);

    if (testsupport::ScopedRealtimeProbe::isAvailable())
        EXPECT_EQ (waits.waits(), 0u);

    for (int b = 0; b < totalBlocks; ++b)
        EXPECT_EQ (lostIn[(size_t) b], 0) << "block " << b << ", the lane claimed in block " << claimedIn;

    int first = 0;
    while (first < out.getNumSamples() && out.getSample (0, first) == reference.getSample (0, first))
        ++first;

    EXPECT_GE (first, claimedIn * block);
    expectInTime (out, reference, first, voice->getStretcher().getFadeFrames());
    EXPECT_TRUE (voice->isLaneAudioThreads());
    EXPECT_EQ (voice->getRestarts(), 1);
}

TEST_F (RenderAheadTest, WaitsLeaveTheHostsThreadAsTheHostSetIt)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: the host's thread cannot be real-time";

    // A host's real-time render thread plays a note whose lane a worker step holds until a block
    // waits for it; later the host raises the thread (with the reset-on-fork flag a desktop's
    // broker sets) and the same happens again. After every block the thread's class is exactly
    // what the host set; the worker (ours) is what runs above it, during a wait only: a block
    // that waits for nothing raises nothing, and after every block the worker is one step below
    // the render thread again, whatever it was doing (here it sleeps). (The waits may last as
    // long as the step takes to see them, however slow the machine.)
    constexpr int resetOnFork = 0x40000000;
    const struct { int policy, priority; } hostSettings[] = { { SCHED_FIFO, 40 }, { SCHED_FIFO | resetOnFork, 70 } };

    sliceVoice (processor.synth, 0).getStartCache().setBypassed (true);
    renderAhead().start();
    const int block = 256;
    juce::int64 waitsBefore = 0, waits = 0, raisesBefore = renderAhead().getRaisesForWaits();
    testsupport::ScopedRealtimeProbe::Report report;
    std::vector<juce::String> mismatches, workerMismatches;
    juce::int64 raisesWithoutAWait = 0;

    std::thread host ([&]
    {
        juce::AudioBuffer<float> chunk (2, block);
        juce::MidiBuffer on;
        on.addEvent (juce::MidiMessage::noteOn (1, base + 3, (juce::uint8) 110), 0);

        for (const auto& setting : hostSettings)
        {
            sched_param param {};
            param.sched_priority = setting.priority;
            ASSERT_EQ (sched_setscheduler (0, setting.policy, &param), 0);

            processor.synth.turnOffAllVoices (false);
            renderAhead().setEnabled (false);
            std::unique_ptr<HeldStep> held;
            waitsBefore = renderAhead().getWaitsBegun();

            for (int b = 0; b < 24; ++b)
            {
                if (b == 4)
                    held = std::make_unique<HeldStep> (*soundingVoice (processor.synth), true, true);

                renderAhead().setBlockSize (block, 44100.0);
                renderAhead().setWaitBudget (1.0, true);
                renderAhead().followAudioThreadPriority();
                const auto raisesThen = renderAhead().getRaisesForWaits(), waitsThen = renderAhead().getWaitsBegun();
                {
                    testsupport::ScopedRealtimeProbe probe;
                    processor.synth.renderNextBlock (chunk, b == 0 ? on : juce::MidiBuffer(), 0, block);
                    report += probe.getReport();
                }

                if (renderAhead().getWaitsBegun() == waitsThen)
                    raisesWithoutAWait += renderAhead().getRaisesForWaits() - raisesThen;

                // (The host's raise is followed once the thread is read again, a second of audio
                // later: meanwhile the target is one below the class read before.)
                PriorityFollow::Class target;
                renderAhead().getPriorityFollow().appliedTarget (target);
                const auto expected = (target.policy == SCHED_FIFO ? "SCHED_FIFO " : "SCHED_RR ") + juce::String (target.priority);

                if (renderAhead().getSchedulingClass() != expected)
                    workerMismatches.push_back ("block " + juce::String (b) + ": " + renderAhead().getSchedulingClass()
                                                + " for " + expected);

                sched_param now {};
                const int policy = sched_getscheduler (0);
                sched_getparam (0, &now);

                if (policy != setting.policy || now.sched_priority != setting.priority)
                    mismatches.push_back ("block " + juce::String (b) + ": " + juce::String (policy) + " " + juce::String (now.sched_priority));
            }

            held = nullptr;
            waits += renderAhead().getWaitsBegun() - waitsBefore;
        }
    });

    host.join();
    renderAhead().stop();
    sliceVoice (processor.synth, 0).getStartCache().setBypassed (false);

    EXPECT_TRUE (mismatches.empty()) << mismatches.front();
    EXPECT_TRUE (workerMismatches.empty()) << workerMismatches.size() << " blocks, " << workerMismatches.front();
    // Each hold made a block wait once (its ring ran short), which got the lane, and the worker
    // was set to run above the render thread for each wait and for nothing else.
    EXPECT_EQ (waits, 2);
    EXPECT_EQ (renderAhead().getRaisesForWaits() - raisesBefore, 2);
    EXPECT_EQ (raisesWithoutAWait, 0);

    if (testsupport::ScopedRealtimeProbe::isAvailable())
    {
        EXPECT_EQ (report.ownSchedulingChanges, 0u);
        EXPECT_EQ (report.waits(), 0u);
    }
}

namespace
{
    // The next step of the worker in a voice's sounding lane, once armed: it says that it holds
    // the lane, then looks every 100 µs whether a block waits for it, and lets go once one does
    // (or the test ends it).
    struct StepUntilWaitedFor
    {
        static void hook (SliceSynthVoice& voice)
        {
            if (! armed.exchange (false))
                return;

            {
                const std::lock_guard<std::mutex> lock (mutex);
                holding = true;
            }

            changed.notify_all();

            while (! voice.isLaneWaitedFor() && ! letGo.load())
                std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        static bool isHolding()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return holding;
        }

        static inline std::atomic<bool> armed { false }, letGo { false };
        static inline std::mutex mutex;
        static inline std::condition_variable changed;
        static inline bool holding = false;
    };
}

TEST_F (RenderAheadTest, AWaitKeepsItsCoreToItsEndWhileTheRaisedWorkerStillReachesIt)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: no thread can keep its core from another";

    // (The worker keeps a note only while it keeps its ring ahead of blocks that come here at
    // several times real time, and a block waits only where what it still renders leaves it
    // time: a sanitizer build, several times slower, does neither.)
   #if defined (__SANITIZE_THREAD__) || defined (__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build runs every thread several times slower: it cannot keep real time";
   #endif

    // The host's render thread at FIFO 40 and another thread of the host at the same priority that
    // wants the core every 50 µs share one core with the worker (one step below the render thread
    // there). A block needs the note's lane while it is held: by a thread that is not the worker,
    // past the block's deadline, or by a step of the worker that lets go once it gets the core
    // (raised above the render thread for the wait). The wait ends at its deadline without the
    // lane, or with it, and the other thread never runs while the render thread waits: a thread
    // of equal priority is not handed the core by a wait (it would keep it for its slice, long
    // past the wait's deadline); the raised worker still is.
    const int note = base + 3, block = 256;
    const struct { const char* name; bool workerStep; double slack; bool taken; } rows[] = {
        { "a thread that is not the worker holds the lane past the deadline", false, 0.005, false },
        { "a step of the worker holds the lane until it runs raised", true, 1.0, true },
    };

    const testsupport::HeldCores core (1);
    SliceSynthVoice::workerStepHook = &StepUntilWaitedFor::hook;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The worker starts on this thread's core.
        renderAhead().start();
        StepUntilWaitedFor::letGo = false;
        StepUntilWaitedFor::holding = false;
        std::atomic<bool> rivalSawAWait { false }, rivalRan { false }, blocksDone { false };
        juce::int64 waitsBegun = 0, waitsTimedOut = 0;
        std::unique_ptr<HeldStep> held;

        std::thread host ([&]
        {
            sched_param param {};
            param.sched_priority = 40;
            ASSERT_EQ (pthread_setschedparam (pthread_self(), SCHED_FIFO, &param), 0);
            juce::AudioBuffer<float> chunk (2, block);
            renderAhead().setBlockSize (block, 44100.0);
            renderAhead().setEnabled (true);
            processor.synth.turnOffAllVoices (false);

            // The note plays its precomputed frames while the worker (given the core between
            // blocks) catches its stretcher up and renders ahead: from their end on the worker
            // keeps the note, and the lane is held.
            SliceSynthVoice* voice = nullptr;

            for (int b = 0; b < 4000 && (voice == nullptr || voice->isPlayingPrecomputedStart()
                                         || voice->getStretcher().getNumBuffered() < renderAhead().getLeadFrames()); ++b)
            {
                renderAhead().setWaitBudget (0.002, true);
                renderAhead().followAudioThreadPriority();
                processor.synth.renderNextBlock (chunk, noteStartIn (b == 0, note), 0, block);
                voice = soundingVoice (processor.synth);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            ASSERT_NE (voice, nullptr);
            ASSERT_FALSE (voice->isPlayingPrecomputedStart());

            if (row.workerStep)
            {
                // The worker's next step in the note's lane, once a block has read below its lead.
                StepUntilWaitedFor::armed = true;

                for (int b = 0; b < 4000 && ! StepUntilWaitedFor::isHolding(); ++b)
                {
                    renderAhead().setWaitBudget (0.002, true);
                    renderAhead().followAudioThreadPriority();
                    processor.synth.renderNextBlock (chunk, {}, 0, block);
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }

                ASSERT_TRUE (StepUntilWaitedFor::isHolding());
            }
            else
            {
                held = std::make_unique<HeldStep> (*voice);
            }

            // Started from here, the other thread has this one's class and core.
            std::thread rival ([&]
            {
                rivalRan = true;

                while (! blocksDone.load())
                {
                    rivalSawAWait = rivalSawAWait.load() || voice->isLaneWaitedFor();
                    std::this_thread::sleep_for (std::chrono::microseconds (50));
                }
            });

            const auto begunBefore = renderAhead().getWaitsBegun(), timedOutBefore = renderAhead().getWaitsTimedOut();

            for (int b = 0; b < 64 && renderAhead().getWaitsBegun() == begunBefore; ++b)
            {
                renderAhead().setWaitBudget (row.slack, true);
                renderAhead().followAudioThreadPriority();
                processor.synth.renderNextBlock (chunk, {}, 0, block);
            }

            waitsBegun = renderAhead().getWaitsBegun() - begunBefore;
            waitsTimedOut = renderAhead().getWaitsTimedOut() - timedOutBefore;
            blocksDone = true;
            rival.join();
        });

        host.join();
        StepUntilWaitedFor::letGo = true;
        held = nullptr;
        renderAhead().setEnabled (false);
        renderAhead().stop();

        EXPECT_EQ (waitsBegun, 1);
        EXPECT_EQ (waitsTimedOut, row.taken ? 0 : 1);
        EXPECT_TRUE (rivalRan.load());
        EXPECT_FALSE (rivalSawAWait.load()) << "the other thread of the render thread's priority ran while it waited";
    }

    SliceSynthVoice::workerStepHook = nullptr;
}

TEST_F (RenderAheadTest, TheLeadFollowsTheBlocksInUse)
{
    // One large block raises the lead; a second or so of audio in small blocks brings it back.
    renderAhead().setBlockSize (128, 44100.0);
    const int small = renderAhead().getLeadFrames();
    renderAhead().setBlockSize (2048, 44100.0);
    const int large = renderAhead().getLeadFrames();
    EXPECT_EQ (large - small, 2 * (2048 - 128));

    int blocks = 0;
    while (renderAhead().getLeadFrames() != small && blocks < 2000)
    {
        renderAhead().setBlockSize (128, 44100.0);
        ++blocks;
    }

    EXPECT_EQ (renderAhead().getLeadFrames(), small);
    EXPECT_EQ (renderAhead().getBlockFrames(), 128);
    EXPECT_GE (blocks * 128, 44100);
    EXPECT_LE (blocks * 128, 2 * 44100 + 128);
}


// The processor with its own worker and pace meter, blocks timed by a clock the test moves: at
// the pace of real time the test lets the worker get ahead after each block; in a burst the
// clock stands still, as in an export or a freeze by a host that does not say it renders
// offline. Whatever the worker did, the output is the worker-off render's.
TEST_F (RenderAheadTest, NoBlockRendersMoreThanThePlainPathsSameBlock)
{
    // Eight notes start together, then one again every 40 blocks, half-way through it; the blocks
    // run past the notes' precomputed frames. The worker runs between the blocks (after each, now
    // and then, or never: held off its core for good), or the render-ahead is off: the plain
    // path. Whatever the worker did or left undone, no block renders more than the plain path's
    // same block (frames made and the catch-up's steps, each a hop of output): a note the worker
    // does not keep ahead (one started in full) is rendered as the plain path renders it, block
    // by block, never with a reserve made for the worker, and what a worker that does not come
    // left undone is spread as the plain path spreads it. Where the host's blocks are shorter
    // than 2 ms (64 frames here), the worker takes no note at all: every block is the plain
    // path's. The audio is the plain path's throughout.
    auto& cache = sliceVoice (processor.synth, 0).getStartCache();
    const int voices = processor.synth.getNumVoices();
    ASSERT_GE (voices, 8);

    const auto work = [&]
    {
        double w = 0.0;

        for (int v = 0; v < voices; ++v)
            w += (double) sliceVoice (processor.synth, v).getAudioThreadWork();

        return w;
    };

    struct Run
    {
        std::vector<double> work;
        juce::AudioBuffer<float> out;
        juce::int64 steps = 0;
    };

    const auto play = [&] (int block, int blocks, Worker worker)
    {
        processor.synth.turnOffAllVoices (false);
        renderAhead().setBlockSize (block, 44100.0);
        renderAhead().setEnabled (worker != Worker::off);
        juce::AudioBuffer<float> chunk (2, block);
        Run run { {}, juce::AudioBuffer<float> (2, blocks * block) };
        const auto stepsBefore = renderAhead().getStepsDone();
        double before = work();

        for (int b = 0; b < blocks; ++b)
        {
            const auto midi = eightNotesThenOneAgain (b, 40, block);

            chunk.clear();
            renderAhead().setWaitBudget (0.5 * block / 44100.0, true);
            processor.synth.renderNextBlock (chunk, midi, 0, block);
            const double after = work();
            run.work.push_back (after - before);

            for (int c = 0; c < 2; ++c)
                run.out.copyFrom (c, b * block, chunk, c, 0, block);

            if (worker == Worker::keepsAhead || (worker == Worker::nowAndThen && b % 7 == 3))
                workUntilAhead();

            before = work();
        }

        run.steps = renderAhead().getStepsDone() - stepsBefore;
        processor.synth.turnOffAllVoices (false);
        renderAhead().setEnabled (false);
        return run;
    };

    const int entryFrames = SliceStartCache::startFramesFor (processor.loopSample.getNumSlices());

    for (const int block : { 64, 128, 256 })
    {
        for (const bool bypassed : { false, true })
        {
            SCOPED_TRACE (std::to_string (block) + "-frame blocks, the slice-start cache " + (bypassed ? "bypassed" : "current"));
            cache.setBypassed (bypassed);
            const int blocks = (entryFrames + 16 * 256) / block;
            const auto plain = play (block, blocks, Worker::off);

            // (Notes started in full are the audio thread's whatever the worker does.)
            std::vector<Worker> workers { Worker::keepsAhead };

            if (! bypassed)
                workers.push_back (Worker::stalled);

            if (! bypassed && block == 256)
                workers.push_back (Worker::nowAndThen);

            for (const auto worker : workers)
            {
                SCOPED_TRACE ("worker mode " + std::to_string ((int) worker));
                const auto ours = play (block, blocks, worker);
                int more = 0;

                for (int b = 0; b < blocks; ++b)
                    if (ours.work[(size_t) b] > plain.work[(size_t) b] && more++ == 0)
                        ADD_FAILURE() << "block " << b << " rendered " << ours.work[(size_t) b] << " frames' work, the plain path's "
                                      << plain.work[(size_t) b];

                EXPECT_EQ (more, 0);
                EXPECT_EQ (maxDifference (ours.out, plain.out), 0.0f);

                // The worker took the notes it can keep: those from precomputed frames, where the
                // blocks leave it the time for a note started again elsewhere.
                if (worker != Worker::stalled)
                    EXPECT_EQ (ours.steps > 0, ! bypassed && block >= 128) << ours.steps << " steps";
            }
        }
    }

    cache.setBypassed (false);
}

class ProcessorRenderAheadTest : public RenderAheadTest
{
protected:
    void SetUp() override
    {
        RenderAheadTest::SetUp();
        processor.blockPace.setClock ([this] { return clockSeconds.load(); });
    }

    struct Script
    {
        const char* name;
        bool cacheBypassed;
        int notes;
        // Paced seconds (the notes start with them when notesDuringPaced), a pause, and a burst
        // (the notes start with it otherwise).
        double pacedSeconds, pauseSeconds, burstSeconds;
        bool notesDuringPaced;
        // Blocks rendered back to back at the start, as a device asks to fill its buffer.
        int prefill = 1;
    };

    static constexpr int block = 512;

    juce::AudioBuffer<float> play (const Script& script, bool withWorker)
    {
        processor.synth.turnOffAllVoices (false);
        processor.setNonRealtime (! withWorker);
        processor.blockPace.setClock ([this] { return clockSeconds.load(); });
        renderAhead().setEnabled (false);

        if (withWorker)
            renderAhead().start();
        else
            renderAhead().stop();

        const int paced = (int) (script.pacedSeconds * 44100.0 / block);
        const int burst = (int) (script.burstSeconds * 44100.0 / block);
        juce::AudioBuffer<float> out (2, (paced + burst) * block), buffer (2, block);

        for (int b = 0; b < paced + burst; ++b)
        {
            if (b == paced)
                clockSeconds = clockSeconds.load() + script.pauseSeconds;

            juce::MidiBuffer midi;

            if (b == (script.notesDuringPaced ? 0 : paced))
                for (int k = 0; k < script.notes; ++k)
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);

            buffer.clear();
            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * block, buffer, c, 0, block);

            if (b < paced)
            {
                if (b >= script.prefill - 1)
                    clockSeconds = clockSeconds.load() + block / 44100.0;

                if (b >= countFrom)
                    ++countedBlocks;

                // At real-time pace the worker has time to get ahead before the next block.
                if (withWorker && renderAhead().isEnabled())
                {
                    ++pacedBlocksWithWorker;
                    countedWithWorker += b >= countFrom ? 1 : 0;

                    while (! renderAhead().isCaughtUp())
                        std::this_thread::yield();
                }
            }
        }

        processor.setNonRealtime (false);
        return out;
    }

    std::atomic<double> clockSeconds { 100.0 };
    // The worker's blocks are counted from the 20th on: after a buffer filled at the start and
    // the window the worker waits for after it.
    static constexpr int countFrom = 20;
    int pacedBlocksWithWorker = 0, countedBlocks = 0, countedWithWorker = 0;
};

TEST_F (ProcessorRenderAheadTest, AHostThatFillsItsBufferAtTheStartKeepsTheWorker)
{
    // Four blocks back to back, as a device that asks for four periods at the start, then
    // real-time pace: the worker runs from the first blocks at pace on, and the notes sound as
    // without it.
    const Script script { "eight notes, four blocks back to back at the start", false, 8, 3.0, 0.0, 0.0, true, 4 };
    const auto reference = play (script, false);

    countedBlocks = countedWithWorker = 0;
    const auto stepsBefore = renderAhead().getStepsDone();
    const auto out = play (script, true);

    EXPECT_GE (countedWithWorker, countedBlocks * 95 / 100) << countedWithWorker << " of " << countedBlocks;
    EXPECT_GT (renderAhead().getStepsDone(), stepsBefore);
    EXPECT_EQ (maxDifference (out, reference), 0.0f);
}

TEST_F (ProcessorRenderAheadTest, ABurstAfterRealTimeSoundsAsWithoutTheWorker)
{
    const Script scripts[] = {
        { "notes held past their precomputed start, then a burst", false, 4, 2.0, 0.0, 3.0, true },
        { "notes started in full, then a burst", true, 4, 0.6, 0.0, 2.0, true },
        { "an export after a pause: one note starts with the burst", false, 1, 1.0, 1.2, 4.0, false },
    };

    auto& cache = sliceVoice (processor.synth, 0).getStartCache();

    for (const auto& script : scripts)
    {
        SCOPED_TRACE (script.name);
        cache.setBypassed (script.cacheBypassed);

        const auto reference = play (script, false);
        EXPECT_GT (reference.getMagnitude (0, reference.getNumSamples() - 8192, 8192), 0.05f);

        pacedBlocksWithWorker = 0;
        const auto stepsBefore = renderAhead().getStepsDone();
        const auto underrunBefore = underrunFrames (processor.synth);
        const auto out = play (script, true);

        // The worker did run while the blocks kept real time.
        EXPECT_GT (pacedBlocksWithWorker, 0);

        // (Notes started in full are the audio thread's: the worker takes no step in them.)
        if (script.notesDuringPaced)
            EXPECT_EQ (renderAhead().getStepsDone() > stepsBefore, ! script.cacheBypassed);

        EXPECT_EQ (underrunFrames (processor.synth) - underrunBefore, 0);
        int firstDiffering = -1;
        for (int i = 0; i < out.getNumSamples() && firstDiffering < 0; ++i)
            if (out.getSample (0, i) != reference.getSample (0, i))
                firstDiffering = i;
        EXPECT_EQ (maxDifference (out, reference), 0.0f) << "first differing frame " << firstDiffering;
    }

    cache.setBypassed (false);
}

TEST_F (RenderAheadTest, TheWorkerSleepsUntilANoteNeedsItAndStopsWithTheResources)
{
    // The fixture stopped the worker; preparing starts it (switched off until blocks come in
    // real time), releasing the resources ends it.
    processor.prepareToPlay (44100.0, 512);
    ASSERT_TRUE (renderAhead().isStarted());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    const auto waitFor = [&giveUp] (auto&& condition)
    {
        while (! condition() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();

        return condition();
    };

    // Switched on with no note sounding, it goes to sleep and stays there.
    renderAhead().setBlockSize (256, 44100.0);
    renderAhead().setEnabled (true);
    ASSERT_TRUE (waitFor ([this] { return renderAhead().getIdleSleeps() >= 1; }));

    // A note wakes it: it catches the note's stretcher up behind its precomputed frames, as far
    // as its lead beyond the blocks.
    const auto stepsBefore = renderAhead().getStepsDone();
    juce::AudioBuffer<float> chunk (2, 256);
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, base + 2, (juce::uint8) 110), 0);
    renderAhead().setWaitBudget (0.003, true);
    processor.synth.renderNextBlock (chunk, on, 0, 256);
    ASSERT_TRUE (waitFor ([this, stepsBefore] { return renderAhead().getStepsDone() > stepsBefore && renderAhead().isCaughtUp(); }));

    // With the note held and no block coming (a host stopped), there is nothing to do: it sleeps
    // until a block reads the note below its lead, not looking again and again meanwhile.
    const auto passes = renderAhead().getPasses();
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
    EXPECT_LE (renderAhead().getPasses() - passes, 2) << "passes over 250 ms without a block";

    // A block wakes it.
    const auto stepsThen = renderAhead().getStepsDone();
    renderAhead().setWaitBudget (0.003, true);
    processor.synth.renderNextBlock (chunk, {}, 0, 256);
    EXPECT_TRUE (waitFor ([this, stepsThen] { return renderAhead().getStepsDone() > stepsThen; }));

    processor.synth.turnOffAllVoices (false);
    processor.releaseResources();
    EXPECT_FALSE (renderAhead().isStarted());
}

TEST_F (RenderAheadTest, AWorkerThatDoesNotRunLeavesEachBlockTheWorkItHasWithoutOne)
{
    // The worker's thread runs, but a step of it is held (as a machine may keep it off its core)
    // in a lane no block needs any more. Eight notes start together, then one again every fourth
    // block, half-way through it. A reserve made for that worker would be frames a new note
    // throws away, and work moved into the block after each start; the voices' heavy hops,
    // spread by their phases, would bunch together. Every block makes the frames it makes with
    // the worker off, block by block, and the audio is the same.
    auto& cache = sliceVoice (processor.synth, 0).getStartCache();
    const int block = 256, blocks = 48, voices = processor.synth.getNumVoices();
    ASSERT_GE (voices, 8);

    struct Run
    {
        std::vector<juce::int64> made;
        juce::AudioBuffer<float> out;
    };

    const auto framesMade = [&]
    {
        juce::int64 n = 0;

        for (int v = 0; v < voices; ++v)
            n += sliceVoice (processor.synth, v).getFramesMade();

        return n;
    };

    const auto play = [&] (bool withWorker)
    {
        processor.synth.turnOffAllVoices (false);
        renderAhead().setBlockSize (block, 44100.0);
        renderAhead().setEnabled (withWorker);
        juce::AudioBuffer<float> chunk (2, block);
        std::unique_ptr<testsupport::HeldWorkerStep> held;
        cache.setBypassed (false);

        // A note of its own first (from its precomputed frames, which the worker catches its
        // stretcher up behind), whose lane a step of the worker keeps.
        juce::MidiBuffer first;
        first.addEvent (juce::MidiMessage::noteOn (1, base, (juce::uint8) 110), 0);

        if (withWorker)
        {
            renderAhead().start();
            held = std::make_unique<testsupport::HeldWorkerStep> (std::chrono::nanoseconds (0), false);
            testsupport::HeldWorkerStep::armForAnyVoice();
        }

        for (int b = 0; b < 2; ++b)
        {
            renderAhead().setWaitBudget (0.5 * block / 44100.0, true);
            processor.synth.renderNextBlock (chunk, b == 0 ? first : juce::MidiBuffer(), 0, block);
        }

        if (withWorker)
        {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);

            while (! testsupport::HeldWorkerStep::hasBegun() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        const bool stepHeld = ! withWorker || testsupport::HeldWorkerStep::hasBegun();
        processor.synth.turnOffAllVoices (false);
        // The eight notes start their stretchers in full.
        cache.setBypassed (true);

        Run run { {}, juce::AudioBuffer<float> (2, blocks * block) };

        for (int b = 0; b < blocks; ++b)
        {
            const auto midi = eightNotesThenOneAgain (b, 4, block);

            const auto before = framesMade();
            chunk.clear();
            renderAhead().setWaitBudget (0.5 * block / 44100.0, true);
            processor.synth.renderNextBlock (chunk, midi, 0, block);
            run.made.push_back (framesMade() - before);

            for (int c = 0; c < 2; ++c)
                run.out.copyFrom (c, b * block, chunk, c, 0, block);
        }

        EXPECT_TRUE (stepHeld) << "the worker never took the held step";
        processor.synth.turnOffAllVoices (false);
        held.reset();
        renderAhead().setEnabled (false);
        renderAhead().stop();
        return run;
    };

    const auto without = play (false);
    const auto with = play (true);

    for (int b = 0; b < blocks; ++b)
        EXPECT_EQ (with.made[(size_t) b], without.made[(size_t) b]) << "block " << b;

    EXPECT_EQ (maxDifference (with.out, without.out), 0.0f);
    cache.setBypassed (false);
}
