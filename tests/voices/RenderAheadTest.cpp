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
    renderAhead().setBlockSize (block, 44100.0);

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

TEST_F (RenderAheadTest, ANoteTheWorkerHoldsUpStaysInTime)
{
    // The worker holds a sounding note's stretcher for a dozen blocks, while it renders ahead
    // or catches up at the end of a precomputed start, and in half the cases is switched off
    // meanwhile. Blocks at real-time pace go on without waiting: what the ring held plays, the
    // rest is silence, counted; after the worker lets go, the note goes on at its own time.
    // Blocks that may wait (they came early) wait for the step instead, and sound as without
    // the worker.
    constexpr int block = 256, heldBlocks = 12, totalBlocks = 330;
    const int note = base + 3;
    auto& cache = sliceVoice (processor.synth, 0).getStartCache();
    const int entryBlocks = SliceStartCache::startFramesFor (processor.loopSample.getNumSlices()) / block;

    struct Case
    {
        const char* name;
        bool precomputed, switchOff, blocksMayWait;
        int holdFrom;
    };

    const Case cases[] = {
        { "full start, worker on", false, false, false, 16 },
        { "full start, worker switched off while it holds the note", false, true, false, 16 },
        { "precomputed start, held over the hand-over", true, false, false, entryBlocks - 3 },
        { "precomputed start, switched off over the hand-over", true, true, false, entryBlocks - 3 },
        { "full start, early blocks", false, false, true, 16 },
        { "full start, switched off, early blocks", false, true, true, 16 },
        { "precomputed start, early blocks over the hand-over", true, false, true, entryBlocks - 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cache.setBypassed (! c.precomputed);
        const auto reference = renderNote (note, block, totalBlocks * block, Worker::off);

        processor.synth.turnOffAllVoices (false);
        renderAhead().setBlockSize (block, 44100.0);
        renderAhead().setEnabled (true);
        renderAhead().setAudioMayWait (c.blocksMayWait);

        juce::AudioBuffer<float> out (2, totalBlocks * block), chunk (2, block);
        std::unique_ptr<HeldStep> held;
        const auto underrunBefore = underrunFrames (processor.synth);
        std::size_t waits = 0;

        for (int b = 0; b < totalBlocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);

            if (b == c.holdFrom)
            {
                auto* voice = soundingVoice (processor.synth);
                ASSERT_NE (voice, nullptr);
                EXPECT_EQ (voice->isPlayingPrecomputedStart(), c.precomputed);
                held = std::make_unique<HeldStep> (*voice, c.blocksMayWait);
                ASSERT_TRUE (held->tookTheLane());

                if (c.switchOff)
                    renderAhead().setEnabled (false);
            }

            chunk.clear();
            {
                testsupport::ScopedRealtimeProbe probe;
                processor.synth.renderNextBlock (chunk, midi, 0, block);
                const auto report = probe.getReport();
                waits += report.waits();
            }

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, b * block, chunk, ch, 0, block);

            if (b == c.holdFrom + heldBlocks - 1)
            {
                held->release();
                renderAhead().setEnabled (true);
            }

            if (held == nullptr || b >= c.holdFrom + heldBlocks)
                workUntilAhead();
        }

        renderAhead().setEnabled (false);
        renderAhead().setAudioMayWait (false);
        const auto owed = underrunFrames (processor.synth) - underrunBefore;

        if (c.blocksMayWait)
        {
            // A wait for the step in hand (counted where the probe runs); nothing owed.
            if (testsupport::ScopedRealtimeProbe::isAvailable())
                EXPECT_GE (waits, 1u);

            EXPECT_EQ (owed, 0);
            EXPECT_EQ (maxDifference (out, reference), 0.0f);
            continue;
        }

        EXPECT_EQ (waits, 0u);

        // Silence while held where the ring ran dry, and only there.
        EXPECT_GT (owed, 0);
        int differing = 0, lastDiffering = -1;

        for (int i = 0; i < out.getNumSamples(); ++i)
            if (out.getSample (0, i) != reference.getSample (0, i) || out.getSample (1, i) != reference.getSample (1, i))
            {
                ++differing;
                lastDiffering = i;
                EXPECT_EQ (out.getSample (0, i), 0.0f) << "frame " << i;
            }

        EXPECT_LE (differing, owed);
        // From a block after the worker let go, every frame is the reference's at the same time.
        EXPECT_LT (lastDiffering, (c.holdFrom + heldBlocks + 1) * block);
    }

    cache.setBypassed (false);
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
                clockSeconds = clockSeconds.load() + block / 44100.0;

                // At real-time pace the worker has time to get ahead before the next block.
                if (withWorker && renderAhead().isEnabled())
                {
                    ++pacedBlocksWithWorker;
                    while (! renderAhead().isCaughtUp())
                        std::this_thread::yield();
                }
            }
        }

        processor.setNonRealtime (false);
        return out;
    }

    std::atomic<double> clockSeconds { 100.0 };
    int pacedBlocksWithWorker = 0;
};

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

    // A note wakes it: it renders ahead of the blocks.
    const auto stepsBefore = renderAhead().getStepsDone();
    const auto sleepsBefore = renderAhead().getIdleSleeps();
    juce::AudioBuffer<float> chunk (2, 256);
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, base + 2, (juce::uint8) 110), 0);
    processor.synth.renderNextBlock (chunk, on, 0, 256);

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
