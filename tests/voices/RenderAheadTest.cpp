#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"
#include "support/RealtimeProbe.h"
#include "support/TestSupport.h"
#include "VoiceTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

    void workUntilAhead()
    {
        for (int pass = 0; pass < 10000 && renderAhead().runPass(); ++pass) {}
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
            juce::MidiBuffer midi;

            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);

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

TEST_F (RenderAheadTest, AStalledWorkerStepCostsOneBoundedWaitAndTheNoteItHolds)
{
    sliceVoice (processor.synth, 0).getStartCache().setBypassed (true);
    const int note = base + 3, block = 256;
    const auto reference = renderNote (note, block, 32 * block, Worker::off);

    renderAhead().setEnabled (true);
    renderAhead().setBlockSize (block, 44100.0);

    juce::AudioBuffer<float> chunk (2, block);
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
    // The note's first block makes its own frames, the second a reserve beyond them: from there
    // on the worker renders ahead.
    processor.synth.turnOffAllVoices (false);
    constexpr int blocksBefore = 2;

    for (int b = 0; b < blocksBefore; ++b)
    {
        renderAhead().setWaitBudget (0.002, true);
        processor.synth.renderNextBlock (chunk, b == 0 ? on : juce::MidiBuffer(), 0, block);
    }

    workUntilAhead();

    SliceSynthVoice* voice = nullptr;
    for (int v = 0; v < processor.synth.getNumVoices(); ++v)
        if (sliceVoice (processor.synth, v).isActive())
            voice = &sliceVoice (processor.synth, v);

    ASSERT_NE (voice, nullptr);
    const int ahead = voice->getStretcher().getNumBuffered();
    const int fade = voice->getStretcher().getFadeFrames();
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

    // Blocks go on, each allowed to wait 2 ms: the frames rendered ahead, a wait that gives up
    // where the ring runs dry, then silence where the worker owes the rest, without another
    // wait. The note also ends and starts again in the other lane meanwhile.
    const int heldBlocks = 12;
    juce::AudioBuffer<float> heldOut (2, heldBlocks * block), restarted (2, 32 * block);
    std::size_t allocations = 0;
    testsupport::ScopedRealtimeProbe::Report waits;
    {
        testsupport::ScopedAllocationCounter counter;
        testsupport::ScopedRealtimeProbe probe;

        for (int b = 0; b < heldBlocks; ++b)
        {
            chunk.clear();
            renderAhead().setWaitBudget (0.002, true);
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
        }

        allocations = counter.getCount();
        waits = probe.getReport();
    }

    const bool renderedWhileHeld = ! release.load();
    release = true;
    stalled.join();

    EXPECT_TRUE (renderedWhileHeld);
    EXPECT_EQ (allocations, 0u);

    if (testsupport::ScopedRealtimeProbe::isAvailable())
    {
        EXPECT_EQ (waits.waits(), 0u);
        EXPECT_EQ (waits.boundedWaits, 1u);
        // It ended at the block's deadline (2 ms), not with the step, held for as long as the
        // blocks went on: a margin for a loaded machine's wake-up, far below that.
        EXPECT_LT (waits.longestBoundedWaitMs, 250.0);
    }

    // The frames rendered ahead play in order after the first blocks; the last of them fade
    // out, and the gap is silent.
    for (int i = 0; i < ahead; ++i)
    {
        const float gain = i < ahead - fade ? 1.0f : ZTXStretch::fadeGain (ahead - i, fade);

        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (heldOut.getSample (c, i), reference.getSample (c, blocksBefore * block + i) * gain, 1.0e-6f) << "frame " << i;
    }

    EXPECT_EQ (heldOut.getMagnitude (ahead, heldBlocks * block - ahead), 0.0f);

    // The note started again while the worker held the old one's lane sounds as a note does.
    EXPECT_EQ (maxDifference (restarted, reference), 0.0f);

    // Once the worker lets go, it works again, and the old lane's note lets go of its audio.
    workUntilAhead();
    EXPECT_GE (voice->getStretcher().getNumBuffered(), 1024);
    renderAhead().setEnabled (false);
}


namespace
{
    // A worker step that holds a note's lane on a thread of its own until the test lets go.
    class HeldStep
    {
    public:
        // Held until release(), or, with `untilWaitedFor`, until a thread waits for the lane.
        explicit HeldStep (SliceSynthVoice& voice, bool untilWaitedFor = false)
            : thread ([this, &voice, untilWaitedFor]
              {
                  voice.runAsWorkerStep ([this, &voice, untilWaitedFor]
                  {
                      took = true;
                      holding = true;

                      if (untilWaitedFor)
                      {
                          while (! voice.isLaneWaitedFor())
                              std::this_thread::yield();

                          return;
                      }

                      std::unique_lock<std::mutex> lock (mutex);
                      released.wait (lock, [this] { return letGo; });
                  });
                  holding = true;
              })
        {
            while (! holding.load())
                std::this_thread::yield();
        }

        ~HeldStep() { release(); }

        void release()
        {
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
        std::atomic<bool> holding { false }, took { false };
        std::thread thread;
    };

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
}

namespace
{
    // Frames that differ from the reference from the first one on: a gap of silence whose edges
    // fade out and in over `fade` frames each, the reference's frames exactly elsewhere. The
    // gap's length (0: none, every frame is the reference's).
    int expectOnlyAFadedGap (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& reference, int fade)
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

        EXPECT_LE (gapStart - first, fade) << "frames differ from " << first << ", before the gap at " << gapStart;
        EXPECT_LT (gapEnd, n) << "the note never came back";

        for (int i = juce::jmax (0, gapStart - fade); i < gapStart; ++i)
            EXPECT_TRUE (scaled (i, ZTXStretch::fadeGain (gapStart - i, fade))) << "fade-out, frame " << i;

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
    // The worker holds a sounding note's stretcher for a dozen blocks, while it renders ahead
    // or catches up at the end of a precomputed start, and in half the cases is switched off
    // meanwhile. Where the step ends while the audio thread waits for it, the note sounds as
    // without the worker. Where it stalls past the block's deadline, the audio thread waits
    // once and then goes on without waiting: what the ring held plays and fades out, the rest
    // is silence, counted; after the worker lets go, the note fades in at its own time, and the
    // frames owed are made a few blocks' worth per block at most (and the audio thread alone
    // brings the note back too). That holds whether the audio thread or the worker is first at
    // the note after the stall. Every block is one a device waits for.
    constexpr int totalFrames = 330 * 256;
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
        // After the stall the worker gets to the note before the audio thread's next block.
        bool workerFirst = false;
        // After the stall the worker stays off: the audio thread alone makes what is owed.
        bool offAfterStall = false;
    };

    // The holds are long enough for the frames owed to pass the share a block may make whatever
    // the step margin this machine measured (up to 20 ms), so every row shows the share's bound.
    const Case cases[] = {
        { "full start, worker on", false, false, false, 16 * 256, 24 },
        { "full start, worker switched off while it holds the note", false, true, false, 16 * 256, 24 },
        { "precomputed start, held over the hand-over", true, false, false, entryFrames - 3 * 256, 16 },
        { "precomputed start, switched off over the hand-over", true, true, false, entryFrames - 3 * 256, 16 },
        { "precomputed start, held from long before the hand-over", true, false, false, entryFrames - 24 * 256, 38 },
        { "full start, the step ends while waited for", false, false, true, 16 * 256 },
        { "full start, switched off, the step ends while waited for", false, true, true, 16 * 256 },
        { "precomputed start, the step ends while waited for over the hand-over", true, false, true, entryFrames - 3 * 256 },
        { "full start, 64-frame blocks, the worker first after the stall", false, false, false, 64 * 64, 48, 64, true },
        { "full start, 128-frame blocks, the worker first after the stall", false, false, false, 32 * 128, 24, 128, true },
        { "full start, the worker first after the stall", false, false, false, 16 * 256, 12, 256, true },
        { "precomputed start, 128-frame blocks, held over the hand-over, the worker first", true, false, false,
          entryFrames - 6 * 128, 24, 128, true },
        { "full start, the worker off after the stall", false, false, false, 16 * 256, 12, 256, false, true },
        { "precomputed start, held over the hand-over, the worker off after the stall", true, false, false,
          entryFrames - 3 * 256, 12, 256, false, true },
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
        int madeAfterRelease = -1, owedAfterRelease = 0, skippedBefore = 0, skippedAfterRelease = 0;

        for (int b = 0; b < totalBlocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);

            if (b == holdFrom)
            {
                voice = soundingVoice (processor.synth);
                ASSERT_NE (voice, nullptr);
                EXPECT_EQ (voice->isPlayingPrecomputedStart(), c.precomputed);
                held = std::make_unique<HeldStep> (*voice, c.stepEndsWhileWaited);
                ASSERT_TRUE (held->tookTheLane());

                if (c.switchOff)
                    renderAhead().setEnabled (false);
            }

            const bool afterRelease = b == holdFrom + c.heldBlocks;
            const int aheadBefore = afterRelease ? voice->getStretcher().getFramesAhead() : 0;
            skippedBefore = afterRelease ? voice->getFramesCaughtUp() : skippedBefore;

            chunk.clear();
            {
                // A waited-for step ends when the waiter comes, however slow the machine.
                renderAhead().setWaitBudget (c.stepEndsWhileWaited ? 1.0 : 0.002, true);
                testsupport::ScopedRealtimeProbe probe;
                processor.synth.renderNextBlock (chunk, midi, 0, block);
                waits += probe.getReport();
            }

            if (afterRelease)
            {
                skippedAfterRelease = voice->getFramesCaughtUp() - skippedBefore;
                owedAfterRelease = -aheadBefore;
                madeAfterRelease = voice->getStretcher().getFramesAhead() - aheadBefore + block;
            }

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, b * block, chunk, ch, 0, block);

            if (b == holdFrom + c.heldBlocks - 1)
            {
                held->release();
                renderAhead().setEnabled (! c.offAfterStall);

                // The worker makes the frames owed and its lead first, and is at work in the note
                // again when the next block comes, which finds the frames it needs. (Where the
                // stretcher has still to skip the last of the precomputed start, that is the
                // audio thread's to end: with a step margin near the lead's spare, the worker
                // leaves it so, and the audio thread is first.)
                if (c.workerFirst && ! voice->isPlayingPrecomputedStart())
                {
                    voice->runAsWorkerStep ([&]
                    {
                        voice->getStretcher().fillAhead (renderAhead().getLeadFrames(), ZTXStretch::ringCapacity);
                    });
                    held = std::make_unique<HeldStep> (*voice);
                }
            }
            else if (c.workerFirst && b == holdFrom + c.heldBlocks)
            {
                held->release();
            }

            if (held == nullptr || b >= holdFrom + c.heldBlocks)
                workUntilAhead();
        }

        renderAhead().setEnabled (false);
        const auto owed = underrunFrames (processor.synth) - underrunBefore;
        EXPECT_EQ (waits.waits(), 0u);

        if (c.stepEndsWhileWaited)
        {
            // A wait for the step in hand (counted where the probe runs); nothing owed.
            if (testsupport::ScopedRealtimeProbe::isAvailable())
                EXPECT_GE (waits.boundedWaits, 1u);

            EXPECT_EQ (owed, 0);
            EXPECT_EQ (maxDifference (out, reference), 0.0f);
            continue;
        }

        // One wait, which gave up: the blocks after it only tried the lane.
        if (testsupport::ScopedRealtimeProbe::isAvailable())
            EXPECT_EQ (waits.boundedWaits, 1u);

        // Silence while held where the ring ran dry, faded at both ends, and only there.
        EXPECT_GT (owed, 0);
        const int gap = expectOnlyAFadedGap (out, reference, voice->getStretcher().getFadeFrames());
        EXPECT_GT (gap, 0);
        EXPECT_LE (gap, owed);

        if (c.workerFirst)
            continue;

        // The block after the stall made a bounded share of the frames owed (twice the block,
        // its reserve of a block and the worker's step margin, and a fade), not all of them;
        // where the stretcher had fallen behind the precomputed frames, it caught up by about two
        // blocks' worth, not all the way.
        const int share = ZTXStretch::owedPerFill
                        * (block + (c.offAfterStall ? 0 : renderAhead().getReserveFrames() + voice->getStretcher().getFadeFrames()));
        EXPECT_GT (owedAfterRelease, share);
        EXPECT_LE (madeAfterRelease, share);

        // (A step feeds the kit as much input as it asks for: its output varies about a hop.)
        const int hop = (int) std::ceil (voice->getStretcher().getHopOutputFrames());
        EXPECT_LE (skippedAfterRelease, 4 * (block + hop));

        if (c.precomputed && entryFrames - c.holdAt > 12 * block)
            EXPECT_LT (skippedAfterRelease, entryFrames - skippedBefore);
    }

    cache.setBypassed (false);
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

TEST (RealtimePaceMeter, TellsBlockByBlockWhetherTheRenderKeepsRealTime)
{
    // Blocks at given wall-clock times; the verdict after each is checked where the case says.
    static constexpr double rate = 44100.0;
    static constexpr int frames = 512;

    struct Block
    {
        double at;
        int frames;
        // 1 or 0 where checked, -1 where not.
        int workerMayRun, early;
    };

    struct Timeline
    {
        std::vector<Block> blocks;
        double now = 0.0;

        // Blocks at the pace of real time (with jitter in [-j, j]); the worker may run once a
        // window has passed.
        Timeline& paced (double seconds, double jitter = 0.0, int n = 512)
        {
            juce::Random random (17);
            const double start = now;
            const double p = n / rate;
            const bool first = blocks.empty();
            const int count = (int) std::ceil (seconds / p);

            for (int i = 0; i < count; ++i)
            {
                const double t = i * p;
                const double shift = jitter * (2.0 * random.nextDouble() - 1.0);
                const int worker = ! first ? 1 : i == 0 ? 0 : t >= RealtimePaceMeter::window + 2.0 * jitter + p ? 1 : -1;
                blocks.push_back ({ start + t + shift, n, worker, 0 });
            }

            now = start + count * p;
            return *this;
        }

        // Blocks back to back: the worker off from the block `offFrom` on, early from `earlyFrom`.
        Timeline& backToBack (int count, int offFrom, int earlyFrom)
        {
            for (int i = 0; i < count; ++i)
                blocks.push_back ({ now, frames, i >= offFrom ? 0 : -1, i >= earlyFrom ? 1 : -1 });

            return *this;
        }

        // Twice real time with gaps: two blocks back to back, then a block's length of nothing
        // (a throttled export). The worker is off from the cycle `offFrom` on.
        Timeline& twiceRealTime (int cycles, int offFrom)
        {
            const double p = frames / rate;

            for (int i = 0; i < cycles; ++i)
            {
                blocks.push_back ({ now, frames, i >= offFrom ? 0 : -1, -1 });
                blocks.push_back ({ now, frames, i >= offFrom ? 0 : -1, -1 });
                now += p;
            }

            return *this;
        }

        Timeline& pause (double seconds)
        {
            now += seconds;
            return *this;
        }

        Timeline& lateBlock (double late, int n)
        {
            now += late;
            blocks.push_back ({ now, n, 1, 0 });
            now += n / rate;
            return *this;
        }
    };

    struct Case
    {
        const char* name;
        Timeline timeline;
    };

    const Case cases[] = {
        { "steady blocks", Timeline().paced (1.0) },
        { "paced, then back to back", Timeline().paced (0.3).backToBack (40, 2, 2) },
        { "paced, a pause, then back to back", Timeline().paced (1.0).pause (2.0).backToBack (40, 0, 2) },
        { "jitter and one long late block", Timeline().paced (1.0, 0.008).lateBlock (0.020, 2048).paced (1.0, 0.008) },
        { "paced, then twice real time with gaps", Timeline().paced (1.0).twiceRealTime (200, 4) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double now = 0.0;
        RealtimePaceMeter meter ([&now] { return now; });
        int checked = 0;

        for (size_t i = 0; i < c.timeline.blocks.size(); ++i)
        {
            const auto& b = c.timeline.blocks[i];
            now = b.at;
            const auto verdict = meter.blockStarted (b.frames, rate);

            if (b.workerMayRun >= 0)
            {
                EXPECT_EQ (verdict.workerMayRun, b.workerMayRun == 1) << "block " << i << " at " << b.at;
                ++checked;
            }

            if (b.early >= 0)
                EXPECT_EQ (verdict.blockIsEarly, b.early == 1) << "block " << i << " at " << b.at;
        }

        EXPECT_GT (checked, 20);
    }
}

namespace
{
    // A device-driven host, simulated: the device asks for a period whenever it has played one
    // (by its own clock, which may drift against the system's), a number of periods at once at
    // the start; the host renders each period as one block or several back to back, and may
    // call late and catch up. Yields each block's start on the meter's clock and its length.
    struct SimulatedHost
    {
        double rate = 44100.0;
        int period = 512, blocksPerPeriod = 1, prefill = 1;
        double seconds = 6.0;
        // The device's clock against the system's, in parts per million (positive: fast).
        double driftPpm = 0.0;
        // One callback this late (seconds) at this time; the ones due meanwhile follow at once.
        double lateAt = -1.0, late = 0.0;
        // The device stops for this long at this time, then asks for `prefill` periods again.
        double xrunAt = -1.0, xrun = 0.0;
        // The system clock slewed back by this much (seconds), evenly over the middle of the run.
        double slew = 0.0;

        template <typename Fn>
        void run (Fn&& onBlock) const
        {
            const double periodSeconds = period / rate / (1.0 + driftPpm * 1.0e-6);
            double due = 0.0, free = 0.0, stopped = 0.0;
            bool lateDone = false, xrunDone = false;
            const auto slewed = [&] (double t)
            {
                const double from = 0.25 * seconds, to = 0.75 * seconds;
                return t - slew * juce::jlimit (0.0, 1.0, (t - from) / (to - from));
            };

            for (int k = 0; due + stopped < seconds; ++k)
            {
                double at = due + stopped;

                if (! lateDone && lateAt >= 0.0 && at >= lateAt)
                {
                    lateDone = true;
                    at += late;
                }

                if (! xrunDone && xrunAt >= 0.0 && at >= xrunAt)
                {
                    xrunDone = true;
                    stopped += xrun;
                    at += xrun;
                    // The device starts again with a full buffer to fill.
                    due -= (prefill - 1) * periodSeconds;
                }

                // A callback starts once the previous one has returned (they take no time here).
                at = juce::jmax (at, free);
                free = at;

                for (int b = 0; b < blocksPerPeriod; ++b)
                    onBlock (slewed (at), period / blocksPerPeriod, rate);

                // The first periods of the buffer are due at once.
                if (k >= prefill - 1)
                    due += periodSeconds;
            }
        }
    };
}

TEST (RealtimePaceMeter, AnOrdinaryRealTimeHostKeepsTheWorker)
{
    // However a real-time host fills its buffer at the start (or again after an xrun), calls
    // late or runs on a clock of its own, the worker runs from the first blocks at pace on.
    const auto host = [] (auto change) { SimulatedHost h; change (h); return h; };

    const struct { const char* name; SimulatedHost host; } cases[] = {
        { "steady", host ([] (auto&) {}) },
        { "4 x 512 back to back at the start", host ([] (auto& h) { h.prefill = 4; }) },
        { "4 x 480 at 48 kHz at the start", host ([] (auto& h) { h.prefill = 4; h.period = 480; h.rate = 48000.0; }) },
        { "3 x 1024 at the start", host ([] (auto& h) { h.prefill = 3; h.period = 1024; }) },
        { "a 1024 callback 25 ms late, caught up", host ([] (auto& h) { h.period = 1024; h.lateAt = 3.0; h.late = 0.025; }) },
        { "2048 periods as 4 x 512", host ([] (auto& h) { h.period = 2048; h.blocksPerPeriod = 4; h.prefill = 2; }) },
        { "4096 periods as 4 x 1024", host ([] (auto& h) { h.period = 4096; h.blocksPerPeriod = 4; }) },
        { "the system clock slewed 25 ms back", host ([] (auto& h) { h.slew = 0.025; h.prefill = 4; }) },
        { "an xrun and a refill", host ([] (auto& h) { h.prefill = 4; h.xrunAt = 3.0; h.xrun = 0.1; }) },
        { "a 15 ms stop and a refill of four periods", host ([] (auto& h) { h.prefill = 4; h.xrunAt = 3.0; h.xrun = 0.015; }) },
        { "a 15 ms stop and a refill of three 1024-frame periods",
          host ([] (auto& h) { h.period = 1024; h.prefill = 3; h.xrunAt = 3.0; h.xrun = 0.015; }) },
        { "device 20 ppm fast, 20 minutes", host ([] (auto& h) { h.driftPpm = 20.0; h.seconds = 1200.0; h.prefill = 4; }) },
        { "device 50 ppm fast, 20 minutes", host ([] (auto& h) { h.driftPpm = 50.0; h.seconds = 1200.0; h.prefill = 4; }) },
        { "device 100 ppm fast, 20 minutes", host ([] (auto& h) { h.driftPpm = 100.0; h.seconds = 1200.0; h.prefill = 4; }) },
        { "device 100 ppm slow, 20 minutes", host ([] (auto& h) { h.driftPpm = -100.0; h.seconds = 1200.0; h.prefill = 4; }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double now = 0.0;
        RealtimePaceMeter meter ([&now] { return now; });
        int counted = 0, workerOn = 0;

        c.host.run ([&] (double at, int frames, double rate)
        {
            now = at;
            const auto verdict = meter.blockStarted (frames, rate);

            // From a fifth of a second on: the buffer filled at the start and the window the
            // worker waits for after it.
            if (at >= 0.2)
            {
                ++counted;
                workerOn += verdict.workerMayRun ? 1 : 0;
            }
        });

        std::printf ("%s: %.4f\n", c.name, (double) workerOn / counted);
        ASSERT_GT (counted, 100);
        EXPECT_GE ((double) workerOn / counted, 0.95) << workerOn << " of " << counted << " blocks";
    }
}

// The processor with its own worker and pace meter, blocks timed by a clock the test moves: at
// the pace of real time the test lets the worker get ahead after each block; in a burst the
// clock stands still, as in an export or a freeze by a host that does not say it renders
// offline. Whatever the worker did, the output is the worker-off render's.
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

        if (script.notesDuringPaced)
            EXPECT_GT (renderAhead().getStepsDone(), stepsBefore);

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
    sliceVoice (processor.synth, 0).getStartCache().setBypassed (true);

    // Switched on with no note sounding, it goes to sleep and stays there.
    renderAhead().setBlockSize (256, 44100.0);
    renderAhead().setEnabled (true);

    while (renderAhead().getIdleSleeps() < 1)
        std::this_thread::yield();

    // A note wakes it: it renders ahead of the blocks (from the note's second block on: the
    // first makes only its own frames, the second a block in reserve beyond them).
    const auto stepsBefore = renderAhead().getStepsDone();
    const auto sleepsBefore = renderAhead().getIdleSleeps();
    juce::AudioBuffer<float> chunk (2, 256);
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, base + 2, (juce::uint8) 110), 0);
    processor.synth.renderNextBlock (chunk, on, 0, 256);
    processor.synth.renderNextBlock (chunk, {}, 0, 256);

    while (renderAhead().getStepsDone() == stepsBefore)
        std::this_thread::yield();

    // Once the note has ended, it sleeps again.
    processor.synth.turnOffAllVoices (false);

    while (renderAhead().getIdleSleeps() == sleepsBefore)
        std::this_thread::yield();

    processor.releaseResources();
    EXPECT_FALSE (renderAhead().isStarted());
    sliceVoice (processor.synth, 0).getStartCache().setBypassed (false);
}
