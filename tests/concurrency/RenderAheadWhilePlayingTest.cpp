// Slices on the real-time stretch path while a host plays in real time: the worker renders them
// ahead of the render thread while notes end and start again and the host automates the gain.
// The render thread neither allocates nor waits without a deadline, and every frame is the one
// the same blocks give with the worker off: whoever renders a frame, the note sounds the same,
// on any machine and in the sanitizer builds.

#include "ConcurrencyTestSupport.h"
#include "support/ChildTest.h"
#include "support/HeldWorkerStep.h"
#include "engine/ProcessingSuspension.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numeric>
#include <tuple>
#include <unistd.h>
#include <pthread.h>
#include <sched.h>
#include <thread>

using namespace concurrencytest;

namespace
{
    using testsupport::HostRenderThread;

    // A count of every slice voice's, summed.
    template <typename Count>
    juce::int64 overVoices (VeltrinCutwynAudioProcessor& p, Count count)
    {
        juce::int64 n = 0;
        p.forEachSliceVoice ([&] (SliceSynthVoice& v) { n += count (v); });
        return n;
    }

    juce::int64 underrunFrames (VeltrinCutwynAudioProcessor& p) { return overVoices (p, [] (SliceSynthVoice& v) { return v.getUnderrunFrames(); }); }
    juce::int64 shortfalls (VeltrinCutwynAudioProcessor& p)     { return overVoices (p, [] (SliceSynthVoice& v) { return v.getShortfalls(); }); }

    // Frames that differ between two renders, and the first of them (-1: none).
    std::pair<int, int> differingFrames (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        int count = 0, first = -1;

        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            if (a.getSample (0, i) != b.getSample (0, i) || a.getSample (1, i) != b.getSample (1, i))
            {
                ++count;
                first = first < 0 ? i : first;
            }

        return { count, first };
    }

    // A processor with the loop loaded, every slice with a pitch of its own (so that its notes go
    // through the voices' stretchers), looped or played to their end, and the slice-start cache
    // current: every render of it starts alike.
    std::unique_ptr<VeltrinCutwynAudioProcessor> prepareSlices (bool looped)
    {
        auto processor = makeProcessor (1024);
        auto& p = *processor;

        if (! loadLoop (p, writeLoopFile ("ahead 120BPM.wav"))
            || ! testsupport::runMessageLoopUntil ([&] { return p.loopSample.getStretchedAudio() != nullptr; }, 20000))
            return nullptr;

        for (int s = 0; s < p.loopSample.getNumSlicePoints(); ++s)
            if (auto* settings = p.loopSample.getSliceSettings (p.loopSample.firstActiveSlice.load() + s))
                settings->pitch = 2.0;

        p.getPluginState().getParameter ("loop")->setValueNotifyingHost (looped ? 1.0f : 0.0f);
        testsupport::runMessageLoop (20);

        bool current = true;
        p.forEachSliceVoice ([&] (SliceSynthVoice& v) { current = current && v.getStartCache().waitUntilCurrent (20000); });
        return current ? std::move (processor) : nullptr;
    }

    // Every note through its voice's stretcher (as while a restretch renders), with the
    // slice-start cache current for the settings of this moment, once the loop's offline
    // stretch for them is in.
    bool startNotesOnTheStretchers (VeltrinCutwynAudioProcessor& p)
    {
        if (! testsupport::runMessageLoopUntil ([&]
            {
                return p.loopSample.getStretchedAudio() != nullptr && ! p.offlineStretch.isRestartPending() && ! p.offlineStretch.isRendering();
            }, 60000))
            return false;
        p.forEachSliceVoice ([] (SliceSynthVoice& v) { v.stretchStarted(); });
        bool current = true;
        p.forEachSliceVoice ([&] (SliceSynthVoice& v) { current = current && v.getStartCache().waitUntilCurrent (60000); });
        return current;
    }

    // The benchmark's instrument: a loop of 32 one-beat slices at 100 BPM (drums over a held
    // chord) played at 120 BPM, pitch +4 semitones, formants kept, every slice played to its end
    // and looped, every note through its voice's stretcher.
    constexpr float heldChordPitch = 4.0f;

    std::unique_ptr<VeltrinCutwynAudioProcessor> prepareHeldChord()
    {
        constexpr double loopBpm = 100.0;
        const int beatFrames = (int) (rate * 60.0 / loopBpm);
        auto file = testsupport::tempHome().getChildFile ("loops").getChildFile ("held chord 100BPM.wav");

        if (! file.existsAsFile())
        {
            juce::AudioBuffer<float> audio (2, 32 * beatFrames);
            juce::Random random (7);
            const double twoPi = juce::MathConstants<double>::twoPi;

            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const double t = (i % beatFrames) / rate;
                double v = 0.0;

                for (double f : { 220.0, 277.18, 329.63 })
                    v += 0.08 * std::sin (twoPi * f * i / rate);

                v += (i / beatFrames) % 2 == 0 ? 0.6 * std::exp (-t * 25.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-t * 40.0)) * t)
                                               : 0.4 * std::exp (-t * 30.0) * (random.nextFloat() * 2.0 - 1.0);
                audio.setSample (0, i, (float) v);
                audio.setSample (1, i, (float) (0.9 * v));
            }

            file.getParentDirectory().createDirectory();
            testsupport::writeAudioFile (file, audio, rate, 24);
        }

        auto processor = makeProcessor (1024);
        auto& p = *processor;
        auto& state = p.getPluginState();

        for (const auto& [id, value] : { std::pair<const char*, float> { "perserveForm", 1.0f }, { "folBPM", 1.0f },
                                         { "playToEnd", 1.0f }, { "loop", 1.0f }, { "pitch", heldChordPitch } })
            state.getParameter (id)->setPlainValueNotifyingHost (value);

        state.getTempo().setTempo (120.0, 4, 4);
        state.getTempo().timerCallback();

        if (! loadLoop (p, file))
            return nullptr;

        juce::Array<double, juce::CriticalSection> points;

        for (int b = 0; b <= 32; ++b)
            points.add (b * 60.0 / loopBpm);

        p.loopSample.replaceSlicePoints (points);
        return startNotesOnTheStretchers (p) ? std::move (processor) : nullptr;
    }

    // Makes the render thread's MIDI source for one render (it may add parameter lanes first).
    using Script = std::function<HostRenderThread::MidiSource (HostRenderThread&, VeltrinCutwynAudioProcessor&)>;

    struct Render
    {
        juce::AudioBuffer<float> output;
        HostRenderThread::Summary summary;
        juce::int64 steps = 0, underrun = 0, shortfalls = 0, waits = 0;
        juce::String scheduling;
    };

    // The script's first `frames` frames: at the pace of real time with the worker (the first
    // `prefill` blocks back to back, as a device fills its buffer), or back to back with the
    // host's offline flag, the worker off.
    Render render (VeltrinCutwynAudioProcessor& p, int frames, bool withWorker, const Script& script, int prefill = 1)
    {
        p.setNonRealtime (! withWorker);
        HostRenderThread::MidiSource source;
        HostRenderThread host (p, 128, 512, [&source] (juce::MidiBuffer& midi, int n, juce::Random& random) { source (midi, n, random); });
        source = script (host, p);

        if (withWorker)
            host.realtimePaceRate = rate;

        host.prefillBlocks = prefill;
        host.recordOutput (frames);

        Render r;
        const auto stepsBefore = p.sliceRenderAhead.getStepsDone(), waitsBefore = p.sliceRenderAhead.getWaitsBegun();
        const auto underrunBefore = underrunFrames (p);
        const auto shortfallsBefore = shortfalls (p);
        host.start();
        const bool recorded = host.waitForRecording (120000);
        host.stop();
        EXPECT_TRUE (recorded);

        r.output = host.getRecording();
        r.summary = host.getSummary();
        r.steps = p.sliceRenderAhead.getStepsDone() - stepsBefore;
        r.waits = p.sliceRenderAhead.getWaitsBegun() - waitsBefore;
        r.underrun = underrunFrames (p) - underrunBefore;
        r.shortfalls = shortfalls (p) - shortfallsBefore;
        r.scheduling = p.sliceRenderAhead.getSchedulingClass();
        p.setNonRealtime (false);
        return r;
    }

    // Every frame that differs from the worker-off render belongs to a shortfall a voice
    // counted: the frames it played as silence, and at most a fade on either side of each.
    void expectOnlyCountedShortfalls (const Render& on, int differing)
    {
        const int fade = (int) std::lround (0.003 * rate);
        EXPECT_LE (differing, on.underrun + 2 * fade * on.shortfalls)
            << on.underrun << " frames short in " << on.shortfalls << " shortfalls";
    }

    void expectNoWaitWithoutADeadline (const HostRenderThread::Summary& summary)
    {
        if (! testsupport::ScopedRealtimeProbe::isAvailable())
            return;

        const auto& probe = summary.probe;
        EXPECT_EQ (probe.allocations, 0u);
        EXPECT_EQ (probe.frees, 0u);
        EXPECT_EQ (probe.waits(), 0u) << probe.contendedLocks << " locks, " << probe.yields << " yields, " << probe.sleeps
                                      << " sleeps, " << probe.spinLocks << " spins, " << probe.futexWaits << " futex waits";
        // The host's thread is the host's: its scheduling stays as the host set it.
        EXPECT_EQ (probe.ownSchedulingChanges, 0u);
    }
}

TEST (RenderAheadWhilePlaying, TheWorkerRendersHeldSlicesAheadOfAHostPlayingInRealTime)
{
    const int frames = (int) (4.0 * rate);

    // Six held notes; now and then one of them ends and starts again, and the host moves the
    // gain (at fixed blocks: the same in both renders).
    const Script script = [] (HostRenderThread& host, VeltrinCutwynAudioProcessor& p)
    {
        auto& lane = host.addParameterLane();
        const int gainIndex = p.getPluginState().getParameter ("gain")->getParameterIndex();
        const int base = p.loopSample.baseNote.load();

        return HostRenderThread::MidiSource ([&lane, gainIndex, base, blocks = 0] (juce::MidiBuffer& midi, int numSamples,
                                                                                   juce::Random& random) mutable
        {
            const int b = blocks++;

            if (b == 0)
            {
                for (int k = 0; k < 6; ++k)
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), k);
            }
            else if (b % 40 == 0)
            {
                const int k = random.nextInt (6);
                midi.addEvent (juce::MidiMessage::noteOff (1, base + k), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), numSamples / 2);
            }

            if (b % 25 == 10)
                lane.push (gainIndex, 0.55f + 0.02f * (float) ((b / 25) % 8));
        });
    };

    auto reference = prepareSlices (true);
    ASSERT_NE (reference, nullptr);
    const auto off = render (*reference, frames, false, script);
    EXPECT_GT (off.output.getMagnitude (0, frames - 8192, 8192), 0.05f);

    auto processor = prepareSlices (true);
    ASSERT_NE (processor, nullptr);
    auto& p = *processor;
    const auto switchedOnBefore = p.sliceRenderAhead.getTimesEnabled();
    const auto on = render (p, frames, true, script);

    const auto [differing, first] = differingFrames (on.output, off.output);
    std::printf ("[ render ahead ] %lld worker steps in %lld blocks, %lld frames short, %d frames differing, worker %s%s, "
                 "%lld waits for a step, the longest of the worker's %.2f ms\n",
                 (long long) on.steps, (long long) on.summary.blocks, (long long) on.underrun, differing,
                 on.scheduling.toRawUTF8(), on.summary.realtimePriority ? "" : ", render thread without real-time priority",
                 (long long) on.waits, 1.0e-6 * (double) p.sliceRenderAhead.getLongestWait().count());

    EXPECT_GT (p.sliceRenderAhead.getTimesEnabled(), switchedOnBefore);

    // Without real-time rights the worker cannot run above the render thread: it takes no note.
    if (testsupport::realtimePrioritiesGranted())
        EXPECT_GT (on.steps, 0);
    else
        EXPECT_EQ (on.steps, 0);

    EXPECT_GT (on.summary.parameterChanges, 0);
    EXPECT_EQ (on.summary.nonFiniteSamples, 0);
    expectNoWaitWithoutADeadline (on.summary);

    if (on.summary.realtimePriority)
    {
        EXPECT_EQ (on.underrun, 0);
        EXPECT_EQ (differing, 0) << "the first at frame " << first;
    }
    else
    {
        // A render thread without real-time priority may still have a real-time worker above
        // it, which another program can hold off its core in the middle of a step for longer
        // than a block can wait: only frames that the voices played short may differ.
        expectOnlyCountedShortfalls (on, differing);
    }

    // With the host gone the worker rests: nothing is left for it to do.
    p.sliceRenderAhead.setEnabled (false);
    testsupport::runMessageLoop (20);
}

namespace
{
    // A real-time thread of the host's, pinned to one core, busy 4 ms of every 5.
    class BusyRealtimeThread
    {
    public:
        BusyRealtimeThread (int cpu, int priority)
            : thread ([this, cpu, priority]
              {
                  cpu_set_t set;
                  CPU_ZERO (&set);
                  CPU_SET (cpu, &set);
                  pthread_setaffinity_np (pthread_self(), sizeof (set), &set);
                  sched_param param {};
                  param.sched_priority = priority;
                  pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);

                  while (! stop.load())
                  {
                      const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds (4);
                      while (std::chrono::steady_clock::now() < busyUntil) {}
                      std::this_thread::sleep_for (std::chrono::milliseconds (1));
                  }
              })
        {}

        ~BusyRealtimeThread()
        {
            stop = true;
            thread.join();
        }

    private:
        std::atomic<bool> stop { false };
        std::thread thread;
    };
}

namespace
{
    // A chord of eight slices to their natural end, and then some.
    const Script chord = [] (HostRenderThread&, VeltrinCutwynAudioProcessor& p)
    {
        const int base = p.loopSample.baseNote.load();

        return HostRenderThread::MidiSource ([base, blocks = 0] (juce::MidiBuffer& midi, int, juce::Random&) mutable
        {
            if (blocks++ == 0)
                for (int k = 0; k < 8; ++k)
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);
        });
    };

    // The render thread's real-time priority (HostRenderThread), and the worker's below it.
    constexpr int renderPriority = 40;
    const juce::String workerBelowRenderThread = "SCHED_FIFO " + juce::String (renderPriority - 1);

   #if defined (__SANITIZE_THREAD__) || defined (__SANITIZE_ADDRESS__)
    constexpr bool timingMeansSomething = false;
   #else
    constexpr bool timingMeansSomething = true;
   #endif
    const char* const noRealTimeInThisBuild = "a sanitizer build runs every thread several times slower: it cannot keep real time";
}

TEST (RenderAheadWhilePlaying, RealTimeThreadsAboveTheWorkerLeaveNoFrameMissing)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: the host's threads and the worker cannot be ranked";

    if (! timingMeansSomething)
        GTEST_SKIP() << noRealTimeInThisBuild;

    // The chord on two cores that two real-time threads of the host keep busy 4 ms of every 5:
    // below the worker, or at the render thread's own priority, above the worker. The worker
    // runs one step below the render thread, and no frame is missing either way.
    const struct { const char* name; int loadPriority; } cases[] = {
        { "real-time load below the worker", 20 },
        { "real-time load at the render thread's priority", renderPriority },
    };

    const TwoCores cores;
    const int frames = (int) (3.0 * rate);

    auto reference = prepareSlices (false);
    ASSERT_NE (reference, nullptr);
    const auto off = render (*reference, frames, false, chord);
    EXPECT_GT (off.output.getMagnitude (0, 0, frames), 0.05f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = prepareSlices (false);
        ASSERT_NE (processor, nullptr);
        Render on;
        {
            std::vector<std::unique_ptr<BusyRealtimeThread>> load;

            for (int cpu : cores.cpus)
                load.push_back (std::make_unique<BusyRealtimeThread> (cpu, c.loadPriority));

            if (cores.cpus.size() == 1)
                load.push_back (std::make_unique<BusyRealtimeThread> (cores.cpus[0], c.loadPriority));

            on = render (*processor, frames, true, chord, 4);
        }

        const auto [differing, first] = differingFrames (on.output, off.output);
        std::printf ("[ render ahead, %s ] %lld worker steps, %lld frames short, %d frames differing, worker %s, "
                     "%lld waits for a step, the longest of the worker's %.2f ms\n",
                     c.name, (long long) on.steps, (long long) on.underrun, differing, on.scheduling.toRawUTF8(),
                     (long long) on.waits, 1.0e-6 * (double) processor->sliceRenderAhead.getLongestWait().count());

        // The worker followed the render thread, took part (a buffer filled at the start leaves
        // it on), and missed nothing.
        EXPECT_EQ (on.scheduling, workerBelowRenderThread);
        EXPECT_GT (on.steps, 0);
        EXPECT_EQ (on.underrun, 0);
        EXPECT_EQ (differing, 0) << "the first at frame " << first;
        expectNoWaitWithoutADeadline (on.summary);
    }
}

namespace
{
    // One block as the device saw it: how late it ended (negative: before it was due, when the
    // next block was due to start), the frames each voice played as silence in it, and the notes
    // started up to it; where the render thread records them, the processor time the block cost
    // it, whether it waited for a lane, and its slack.
    struct PacedBlock
    {
        double lateMs = 0.0;
        std::array<juce::int64, VeltrinCutwynAudioProcessor::numSliceVoices> lost {};
        int noteOns = 0;
        double cpuMs = 0.0, slackMs = 0.0;
        juce::int64 work = 0;
        bool waited = false, restarted = false;

        bool onTimeWithASilentNote() const noexcept
        {
            return lateMs <= 0.0 && std::any_of (lost.begin(), lost.end(), [] (juce::int64 n) { return n > 0; });
        }
    };

    // Records each block on the render thread as it ends, into room made beforehand.
    class BlockRecorder
    {
    public:
        BlockRecorder (VeltrinCutwynAudioProcessor& p, int capacity, const std::atomic<int>* notesStarted = nullptr)
            : room ((size_t) capacity), noteOns (notesStarted)
        {
            p.forEachSliceVoice ([this] (SliceSynthVoice& v)
            {
                if (voices.size() < last.size())
                {
                    last[voices.size()] = v.getUnderrunFrames();
                    voices.push_back (&v);
                }
            });
        }

        void blockEnded (juce::int64 block, double lateMs) noexcept
        {
            if (block < 0 || block >= (juce::int64) room.size())
                return;

            auto& r = room[(size_t) block];
            r.lateMs = lateMs;
            r.noteOns = noteOns != nullptr ? noteOns->load() : 0;

            for (size_t v = 0; v < voices.size(); ++v)
            {
                const auto frames = voices[v]->getUnderrunFrames();
                r.lost[v] = frames - last[v];
                last[v] = frames;
            }

            recorded = (int) block + 1;
        }

        std::vector<PacedBlock> blocks() const { return { room.begin(), room.begin() + recorded.load() }; }

    private:
        std::vector<PacedBlock> room;
        std::vector<SliceSynthVoice*> voices;
        std::array<juce::int64, VeltrinCutwynAudioProcessor::numSliceVoices> last {};
        const std::atomic<int>* noteOns;
        std::atomic<int> recorded { 0 };
    };

    // Eight held notes from the first block, played by a render thread at the render thread's
    // real-time priority as a device drives it: `prefill` blocks back to back, then one block a
    // period; every block is due when the next one's period starts. `beforeBlock` runs on the
    // render thread before each block. Nothing is allocated on the render thread.
    std::vector<PacedBlock> playHeldNotesPaced (VeltrinCutwynAudioProcessor& p, int block, int blocks, int prefill,
                                                const std::function<void (int)>& beforeBlock)
    {
        BlockRecorder recorder (p, blocks);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer notes, none;
        const int base = p.loopSample.baseNote.load();

        for (int k = 0; k < 8; ++k)
            notes.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);

        std::vector<PacedBlock> costs ((size_t) blocks);

        std::thread render ([&]
        {
            sched_param param {};
            param.sched_priority = renderPriority;
            pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);

            using Clock = std::chrono::steady_clock;
            const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (block / rate));
            auto next = Clock::now();

            for (int b = 0; b < blocks; ++b)
            {
                beforeBlock (b);
                buffer.clear();
                const auto waitsBefore = p.sliceRenderAhead.getWaitsBegun();
                juce::int64 workBefore = 0, restartsBefore = 0;
                p.forEachSliceVoice ([&] (SliceSynthVoice& v) { workBefore += v.getAudioThreadWork(); restartsBefore += v.getRestarts() + v.getJumps(); });
                const auto cpuBefore = SliceRenderAhead::threadProcessorTime();
                {
                    const juce::ScopedLock sl (p.getCallbackLock());
                    p.processBlock (buffer, b == 0 ? notes : none);
                }
                const auto end = Clock::now();
                auto& c = costs[(size_t) b];
                c.cpuMs = 1.0e-6 * (double) (SliceRenderAhead::threadProcessorTime() - cpuBefore).count();
                c.slackMs = 1.0e-6 * (double) p.sliceRenderAhead.getSlack().count();
                c.waited = p.sliceRenderAhead.getWaitsBegun() != waitsBefore;
                juce::int64 restartsAfter = 0;
                p.forEachSliceVoice ([&] (SliceSynthVoice& v) { c.work += v.getAudioThreadWork(); restartsAfter += v.getRestarts() + v.getJumps(); });
                c.work -= workBefore;
                c.restarted = restartsAfter != restartsBefore;

                if (b >= prefill - 1)
                    next += period;

                recorder.blockEnded (b, std::chrono::duration<double, std::milli> (end - (b >= prefill - 1 ? next : next + period)).count());
                std::this_thread::sleep_until (next);
            }
        });

        render.join();
        auto record = recorder.blocks();

        for (size_t b = 0; b < record.size(); ++b)
        {
            record[b].cpuMs = costs[b].cpuMs;
            record[b].slackMs = costs[b].slackMs;
            record[b].waited = costs[b].waited;
            record[b].work = costs[b].work;
            record[b].restarted = costs[b].restarted;
        }

        return record;
    }

    // The blocks that ended on time and in which a note played frames as silence, with a line
    // about the first of them.
    int onTimeBlocksWithASilentNote (const std::vector<PacedBlock>& record, juce::String& first)
    {
        int count = 0;

        for (int b = 0; b < (int) record.size(); ++b)
        {
            const auto& r = record[(size_t) b];

            if (! r.onTimeWithASilentNote())
                continue;

            if (count++ == 0)
                for (size_t v = 0; v < r.lost.size(); ++v)
                    if (r.lost[v] > 0 && first.isEmpty())
                        first << "block " << b << " (ended " << juce::String (-r.lateMs, 2) << " ms before it was due) lost "
                              << r.lost[v] << " frames of voice " << (int) v;
        }

        return count;
    }

    juce::int64 restarts (VeltrinCutwynAudioProcessor& p) { return overVoices (p, [] (SliceSynthVoice& v) { return v.getRestarts(); }); }

    // New runs of notes' stretchers at their time: notes started again elsewhere, and jumps.
    juce::int64 newRuns (VeltrinCutwynAudioProcessor& p) { return overVoices (p, [] (SliceSynthVoice& v) { return v.getRestarts() + v.getJumps(); }); }
}

TEST (RenderAheadWhilePlaying, UnderRealTimeLoadNoBlockIsWorseThanThePlainPathsSameBlock)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: the host's threads and the worker cannot be ranked";

    if (! timingMeansSomething)
        GTEST_SKIP() << noRealTimeInThisBuild;

    // The benchmark's eight held notes, the render thread at its real-time priority on two cores
    // that two real-time threads of the host, at that same priority, keep busy four fifths of the
    // time: the worker, one step below, is kept from its cores for milliseconds at a time. Where
    // the worker keeps notes, once (for certain: its next step after 0.5 s, while it catches a
    // note's stretcher up, kept from its core until a block claims its lane, and then needing 3 ms
    // of processor time) a block finds a lane that a step holds past what it can wait. The same
    // blocks are played by the plain path (the
    // render-ahead held off: every note rendered on the render thread) under the same load. Block
    // by block, with the slice-start cache current (the notes start from precomputed frames) and
    // bypassed (the stretchers start in full), at 64, 128 and 256 frames:
    //  - no note is silent in a block that ends on time (the plain path's never are);
    //  - no block costs the render thread more than the period where the plain path's same block
    //    costs less than half of it (processor time, to which the load adds nothing), and none
    //    does more of the stretchers' work than the plain path's same block (and a step a voice)
    //    but for a note started again elsewhere;
    //  - no block that waited for a lane costs more than its slack (a wait keeps its core: its
    //    length is processor time; a margin of a quarter of the period) where the plain path's
    //    same block costs less than half of it.
    // Where the blocks are shorter than 2 ms (64 frames), the render-ahead steps aside: no step;
    // notes started in full are the render thread's.
    const TwoCores cores;
    auto processor = prepareHeldChord();
    ASSERT_NE (processor, nullptr);
    auto& p = *processor;

    for (const int block : { 64, 128, 256 })
    {
        for (const bool bypassed : { false, true })
        {
            SCOPED_TRACE (std::to_string (block) + "-frame blocks, the slice-start cache " + (bypassed ? "bypassed" : "current"));
            p.forEachSliceVoice ([&] (SliceSynthVoice& v) { v.getStartCache().setBypassed (bypassed); });
            const int blocks = (int) (2.5 * rate / block), heldFrom = (int) (0.5 * rate / block);
            bool claimed = false;
            const double periodMs = 1000.0 * block / rate;
            const auto& worker = p.sliceRenderAhead;

            const auto play = [&] (bool plain, bool holdAStep)
            {
                p.sliceRenderAhead.holdOff (plain);
                std::unique_ptr<testsupport::HeldWorkerStep> held;

                if (holdAStep)
                    held = std::make_unique<testsupport::HeldWorkerStep> (std::chrono::milliseconds (3), false);

                std::vector<std::unique_ptr<BusyRealtimeThread>> load;

                for (int cpu : cores.cpus)
                    load.push_back (std::make_unique<BusyRealtimeThread> (cpu, renderPriority));

                if (cores.cpus.size() == 1)
                    load.push_back (std::make_unique<BusyRealtimeThread> (cores.cpus[0], renderPriority));

                auto record = playHeldNotesPaced (p, block, blocks, 4, [heldFrom, holdAStep] (int b)
                {
                    if (holdAStep && b == heldFrom)
                        testsupport::HeldWorkerStep::armForAnyVoice();
                });

                load.clear();
                claimed = holdAStep && testsupport::HeldWorkerStep::sawTheClaim();
                held = nullptr;
                p.synth.turnOffAllVoices (false);
                p.sliceRenderAhead.holdOff (false);
                return record;
            };

            const auto stepsBefore = worker.getStepsDone();
            const auto plain = play (true, false);
            const auto plainSteps = worker.getStepsDone() - stepsBefore;
            const auto restartsBefore = restarts (p);
            const auto ours = play (false, ! bypassed);
            const auto steps = worker.getStepsDone() - stepsBefore - plainSteps;

            int overPeriod = 0, pastSlack = 0, waiting = 0, latePlain = 0, lateOurs = 0, moreWork = 0;
            juce::String firstOver, firstPast, firstMore;

            for (size_t b = 0; b < juce::jmin (plain.size(), ours.size()); ++b)
            {
                const auto& a = plain[b];
                const auto& o = ours[b];
                latePlain += a.lateMs > 0.0 ? 1 : 0;
                lateOurs += o.lateMs > 0.0 ? 1 : 0;
                waiting += o.waited ? 1 : 0;

                // (The plain path's catch-up pace, as the render thread reckons it where the worker
                // fell behind, may round a step a voice the other way. And the same work costs a
                // block three times as much in one run as in another on a machine busy with other
                // work: a block counts where it waited, started a note again elsewhere or did more
                // of the stretchers' work than the plain path's same block, and costs more than
                // twice the plain path's.)
                const auto tolerance = (juce::int64) (VeltrinCutwynAudioProcessor::numSliceVoices * ZTXStretch::hopFrames);
                const bool more = o.waited || o.restarted || o.work > a.work + tolerance;

                if (o.work > a.work + tolerance && ! o.restarted && moreWork++ == 0)
                    firstMore << "block " << (int) b << ": " << (long long) o.work << " frames' work, the plain path's " << (long long) a.work;

                if (more && o.cpuMs > periodMs && a.cpuMs < 0.5 * periodMs && o.cpuMs > 2.0 * a.cpuMs && overPeriod++ == 0)
                    firstOver << "block " << (int) b << ": " << juce::String (o.cpuMs, 2) << " ms, the plain path's "
                              << juce::String (a.cpuMs, 2) << " ms";

                if (o.waited && o.cpuMs > o.slackMs + 0.25 * periodMs && a.cpuMs < 0.5 * o.slackMs && o.cpuMs > 2.0 * a.cpuMs
                    && pastSlack++ == 0)
                    firstPast << "block " << (int) b << ": " << juce::String (o.cpuMs, 2) << " ms against a slack of "
                              << juce::String (o.slackMs, 2) << " ms, the plain path's " << juce::String (a.cpuMs, 2) << " ms";
            }

            juce::String firstSilent, firstSilentPlain;
            const int silent = onTimeBlocksWithASilentNote (ours, firstSilent);
            const int silentPlain = onTimeBlocksWithASilentNote (plain, firstSilentPlain);
            std::printf ("[ render ahead under real-time load, %d frames, cache %s ] %d and %d of %d blocks late (plain, ours); "
                         "%lld worker steps, %d waiting blocks, %lld notes started again elsewhere; on-time blocks with a silent "
                         "note %d (plain %d), blocks over the period where the plain path's are not %d, waiting blocks past "
                         "their slack %d\n",
                         block, bypassed ? "bypassed" : "current", latePlain, lateOurs, blocks, (long long) steps, waiting,
                         (long long) (restarts (p) - restartsBefore), silent, silentPlain, overPeriod, pastSlack);

            EXPECT_EQ (plainSteps, 0);
            EXPECT_EQ (silentPlain, 0) << firstSilentPlain;
            EXPECT_EQ (silent, 0) << firstSilent;
            EXPECT_EQ (overPeriod, 0) << firstOver;
            EXPECT_EQ (pastSlack, 0) << firstPast;
            EXPECT_EQ (moreWork, 0) << firstMore;

            // The worker takes notes only where the blocks leave it the time for a note started
            // again elsewhere, and only notes from precomputed frames; there a block took a lane
            // from the held step.
            if (block < 128 || bypassed)
            {
                EXPECT_EQ (steps, 0);
            }
            else
            {
                EXPECT_GT (steps, 0);
                EXPECT_TRUE (claimed);
            }
        }
    }
}

TEST (RenderAheadWhilePlaying, AClaimsRaiseEndsWithItsStepWhateverTheHostDoesNext)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: the worker cannot run above a render thread";

    if (! timingMeansSomething)
        GTEST_SKIP() << noRealTimeInThisBuild;

    // The benchmark's eight held notes, the render thread at its real-time priority: a step of the
    // worker is held from 0.1 s on until a block claims its lane, and then until a block waits
    // for it, which none does: right after the claiming block the host bypasses the instrument,
    // or a bounce owns the engine (its first block held off by an exchange meanwhile), or the
    // host sends no block at all. The worker runs one step above the render thread while the step
    // holds the claimed lane, and one step below it again as soon as the step lets go, whatever
    // the host does.
    enum class Next { bypasses, bounces, stops };
    const struct { const char* name; Next next; } rows[] = {
        { "the host bypasses the instrument", Next::bypasses },
        { "a bounce owns the engine", Next::bounces },
        { "the host sends no block", Next::stops },
    };

    constexpr int block = 256;
    auto processor = prepareHeldChord();
    ASSERT_NE (processor, nullptr);
    auto& p = *processor;
    // A drum pattern that the bounce renders.
    p.drumPlayers[0].noteAdded (9, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        p.synth.turnOffAllVoices (false);
        auto held = std::make_unique<testsupport::HeldWorkerStep> (std::chrono::nanoseconds (0), true);
        std::atomic<bool> claimed { false }, playedToTheClaim { false }, stop { false };
        // The bounce owns the engine from the block after the claim on: no block of the host
        // comes in between (it would wait for the held step and end it), however late this
        // thread gets to start the bounce.
        std::atomic<bool> bounceOwnsTheEngine { false };

        std::thread host ([&]
        {
            sched_param param {};
            param.sched_priority = renderPriority;
            pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer notes, none;
            const int base = p.loopSample.baseNote.load();

            for (int k = 0; k < 8; ++k)
                notes.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);

            using Clock = std::chrono::steady_clock;
            const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (block / rate));
            auto next = Clock::now();

            // Blocks in real time until one claims the held step's lane (a minute of audio at
            // most); another voice's lane claimed from a step the machine kept off its core does
            // not count.
            for (int b = 0; b < 10000 && ! claimed.load(); ++b)
            {
                if (b == 20)
                    testsupport::HeldWorkerStep::armForAnyVoice();

                buffer.clear();
                {
                    const juce::ScopedLock sl (p.getCallbackLock());
                    p.processBlock (buffer, b == 0 ? notes : none);
                }

                if (auto* v = testsupport::HeldWorkerStep::heldVoice(); v != nullptr && v->isLaneAudioThreads())
                    claimed = true;

                next += period;
                std::this_thread::sleep_until (next);
            }

            playedToTheClaim = true;

            while (row.next != Next::stops && ! stop.load())
            {
                if (row.next == Next::bypasses || bounceOwnsTheEngine.load())
                {
                    buffer.clear();
                    const juce::ScopedLock sl (p.getCallbackLock());

                    if (row.next == Next::bypasses)
                        p.processBlockBypassed (buffer, none);
                    else
                        p.processBlock (buffer, none);
                }

                next += period;
                std::this_thread::sleep_until (next);
            }
        });

        while (! playedToTheClaim.load())
            std::this_thread::yield();

        // The held step sees its lane claimed (it looks every 100 us), a loaded machine permitting.
        const auto seeGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);

        while (claimed.load() && ! testsupport::HeldWorkerStep::sawTheClaim() && std::chrono::steady_clock::now() < seeGiveUp)
            std::this_thread::yield();

        EXPECT_EQ (claimed.load(), testsupport::HeldWorkerStep::sawTheClaim());

        if (! claimed.load())
        {
            ADD_FAILURE() << "no block claimed a lane";
            stop = true;
            host.join();
            continue;
        }

        std::unique_ptr<ScopedEngineExclusion> bounceHeldOff;

        // The bounce takes the engine, and its first block waits for an exchange the test holds.
        if (row.next == Next::bounces)
        {
            bounceHeldOff = std::make_unique<ScopedEngineExclusion> (&p);
            p.startDrumBounce();
            EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! p.realtimeRendering.load(); }, 60000));
            bounceOwnsTheEngine = true;
        }

        const auto raisedWhileHeld = p.sliceRenderAhead.getSchedulingClass();
        const bool raisedBefore = p.sliceRenderAhead.isWorkerRaised();
        held = nullptr;

        // The held step lets go (its raise set back on the worker's thread).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);

        while (p.sliceRenderAhead.isWorkerRaised() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();

        const auto afterTheStep = p.sliceRenderAhead.getSchedulingClass();
        EXPECT_TRUE (raisedBefore);
        stop = true;
        host.join();
        bounceHeldOff = nullptr;

        if (row.next == Next::bounces)
            EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return p.realtimeRendering.load(); }, 60000));

        EXPECT_EQ (raisedWhileHeld, "SCHED_FIFO " + juce::String (renderPriority + 1));
        EXPECT_EQ (afterTheStep, workerBelowRenderThread);
        EXPECT_FALSE (p.sliceRenderAhead.isWorkerRaised());
    }
}

namespace
{
    // Several instances, each on a render thread of its own, on two cores the test holds: eight
    // held slices with a pitch of their own, one of them started again every 40 blocks.
    struct InstancesRow
    {
        int instances = 4;
        int policy = SCHED_FIFO, priority = renderPriority;
        const char* name = "";
        // Run on each render thread before its first block (a broker that makes it real-time).
        std::function<void()> onStart;
    };

    struct InstanceResult
    {
        int differing = 0, first = -1;
        juce::int64 underrun = 0, shortfalls = 0, steps = 0, waits = 0, waitsTimedOut = 0, waitsRefused = 0, raisedForWaits = 0,
                    restarts = 0;
        double longestWaitMs = 0.0;
        int noteOns = 0;
        juce::String scheduling;
        HostRenderThread::Summary summary;
        std::vector<PacedBlock> blocks;
    };

    const Script retriggeredEight (std::shared_ptr<std::atomic<int>> noteOns)
    {
        return [noteOns] (HostRenderThread&, VeltrinCutwynAudioProcessor& p)
        {
            const int base = p.loopSample.baseNote.load();

            return HostRenderThread::MidiSource ([base, noteOns, blocks = 0] (juce::MidiBuffer& midi, int numSamples, juce::Random&) mutable
            {
                const int b = blocks++;

                if (b == 0)
                {
                    for (int k = 0; k < 8; ++k)
                        midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);

                    noteOns->fetch_add (8);
                }
                else if (b % 40 == 0)
                {
                    const int k = (b / 40) % 8;
                    midi.addEvent (juce::MidiMessage::noteOff (1, base + k), 0);
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), numSamples / 2);
                    noteOns->fetch_add (1);
                }
            });
        };
    }

    // Each instance's render against the same blocks with the worker off (all instances start
    // alike and render the same blocks: one reference serves them all).
    std::vector<InstanceResult> renderInstances (const InstancesRow& row, const juce::AudioBuffer<float>& off, int frames)
    {
        const int instances = row.instances;
        std::vector<std::unique_ptr<VeltrinCutwynAudioProcessor>> processors;
        std::vector<std::unique_ptr<HostRenderThread>> hosts;
        std::vector<HostRenderThread::MidiSource> sources ((size_t) instances);
        std::vector<std::shared_ptr<std::atomic<int>>> noteOns;
        std::vector<std::unique_ptr<BlockRecorder>> recorders;
        std::vector<InstanceResult> results ((size_t) instances);

        for (int i = 0; i < instances; ++i)
        {
            processors.push_back (prepareSlices (true));

            if (processors.back() == nullptr)
            {
                ADD_FAILURE() << "instance " << i << " did not load";
                return {};
            }

            // The host's warm-up call on its loading thread, at a normal priority: the worker
            // must not stay below the render threads that follow.
            juce::AudioBuffer<float> warmUp (2, 512);
            juce::MidiBuffer none;
            processors.back()->processBlock (warmUp, none);
        }

        for (int i = 0; i < instances; ++i)
        {
            auto& p = *processors[(size_t) i];
            auto& source = sources[(size_t) i];
            auto& r = results[(size_t) i];
            noteOns.push_back (std::make_shared<std::atomic<int>> (0));
            hosts.push_back (std::make_unique<HostRenderThread> (p, 128, 512, [&source] (juce::MidiBuffer& midi, int n, juce::Random& random)
                                                                 { source (midi, n, random); }));
            source = retriggeredEight (noteOns.back()) (*hosts.back(), p);
            hosts.back()->realtimePaceRate = rate;
            hosts.back()->schedulingPolicy = row.policy;
            hosts.back()->schedulingPriority = row.priority;
            hosts.back()->onStart = row.onStart;
            hosts.back()->prefillBlocks = 4;
            hosts.back()->recordOutput (frames);
            recorders.push_back (std::make_unique<BlockRecorder> (p, frames / 128 + 2048, noteOns.back().get()));
            hosts.back()->afterBlock = [&recorder = *recorders.back()] (juce::int64 block, double msBeforeDue)
            {
                recorder.blockEnded (block, -msBeforeDue);
            };
            r.underrun = -underrunFrames (p);
            r.shortfalls = -shortfalls (p);
            r.steps = -p.sliceRenderAhead.getStepsDone();
            r.waits = -p.sliceRenderAhead.getWaitsBegun();
            r.waitsTimedOut = -p.sliceRenderAhead.getWaitsTimedOut();
            r.waitsRefused = -p.sliceRenderAhead.getWaitsRefused();
            r.raisedForWaits = -p.sliceRenderAhead.getRaisesForWaits();
            r.restarts = -newRuns (p);
        }

        for (auto& host : hosts)
            host->start();

        for (int i = 0; i < instances; ++i)
        {
            auto& host = *hosts[(size_t) i];
            auto& p = *processors[(size_t) i];
            auto& r = results[(size_t) i];
            EXPECT_TRUE (host.waitForRecording (120000));
            host.stop();
            r.scheduling = p.sliceRenderAhead.getSchedulingClass();
            std::tie (r.differing, r.first) = differingFrames (host.getRecording(), off);
            r.underrun += underrunFrames (p);
            r.shortfalls += shortfalls (p);
            r.steps += p.sliceRenderAhead.getStepsDone();
            r.waits += p.sliceRenderAhead.getWaitsBegun();
            r.longestWaitMs = 1.0e-6 * (double) p.sliceRenderAhead.getLongestWait().count();
            r.waitsTimedOut += p.sliceRenderAhead.getWaitsTimedOut();
            r.waitsRefused += p.sliceRenderAhead.getWaitsRefused();
            r.raisedForWaits += p.sliceRenderAhead.getRaisesForWaits();
            r.restarts += newRuns (p);
            r.noteOns = noteOns[(size_t) i]->load();
            r.summary = host.getSummary();
            r.blocks = recorders[(size_t) i]->blocks();
        }

        return results;
    }

    juce::AudioBuffer<float> renderOffReference (int frames)
    {
        auto reference = prepareSlices (true);

        if (reference == nullptr)
            return {};

        return render (*reference, frames, false, retriggeredEight (std::make_shared<std::atomic<int>> (0))).output;
    }

    void printResults (const InstancesRow& row, const std::vector<InstanceResult>& results)
    {
        for (size_t i = 0; i < results.size(); ++i)
        {
            const auto& r = results[i];
            std::printf ("[ render ahead, %d instances, %s ] instance %d: %lld frames short in %lld shortfalls, %d frames differing, "
                         "%lld worker steps, %lld waits (%lld timed out, %lld refused), the longest %.2f ms, %lld raised for, "
                         "%lld new runs of notes' stretchers, worker %s\n",
                         row.instances, row.name, (int) i, (long long) r.underrun, (long long) r.shortfalls, r.differing,
                         (long long) r.steps, (long long) r.waits, (long long) r.waitsTimedOut, (long long) r.waitsRefused,
                         r.longestWaitMs, (long long) r.raisedForWaits, (long long) r.restarts, r.scheduling.toRawUTF8());
        }
    }
}

TEST (RenderAheadWhilePlaying, SeveralInstancesOnTwoCoresKeepTheContract)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: the host's render threads cannot run as hosts run them";

    if (! timingMeansSomething)
        GTEST_SKIP() << noRealTimeInThisBuild;

    // A host plays several tracks, each an instance on a real-time render thread of its own, all
    // on two cores: each instance's worker competes with the other instances' render threads,
    // which rank above it; where it falls behind, its render thread does the work. The contract:
    // a frame differs from the worker-off render only where a note's stretcher started a new run
    // at the note's time (a step held off its core past a block's deadline: the note plays on
    // from it), at most once a note, and no note is silent in any block. Four instances at
    // SCHED_FIFO 40 are the benchmark's.
    // Where the render threads are at the top of the range, the worker cannot run above them:
    // it takes no lane, and every note is its render thread's.
    constexpr int resetOnFork = 0x40000000;
    const InstancesRow rows[] = {
        { 2, SCHED_FIFO, renderPriority, "FIFO" },
        { 4, SCHED_FIFO, renderPriority, "FIFO" },
        // Desktop audio threads are real-time with the reset-on-fork flag (a broker's or a sound
        // server's grant): the worker follows them as any other.
        { 4, SCHED_FIFO | resetOnFork, renderPriority, "FIFO with reset-on-fork" },
        { 4, SCHED_RR | resetOnFork, renderPriority, "RR with reset-on-fork" },
        { 8, SCHED_FIFO, renderPriority, "FIFO" },
        { 4, SCHED_FIFO, 99, "FIFO 99, the top of the range" },
    };

    const TwoCores cores;
    const int frames = (int) (3.0 * rate);
    const auto off = renderOffReference (frames);
    ASSERT_EQ (off.getNumSamples(), frames);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.instances) + " instances, " + row.name);
        const bool topOfTheRange = row.priority >= 99;
        const juce::String workerClass = juce::String ((row.policy & ~resetOnFork) == SCHED_RR ? "SCHED_RR " : "SCHED_FIFO ")
                                       + juce::String (row.priority - 1);
        const auto results = renderInstances (row, off, frames);
        ASSERT_EQ ((int) results.size(), row.instances);
        printResults (row, results);
        juce::int64 steps = 0;

        for (size_t i = 0; i < results.size(); ++i)
        {
            const auto& r = results[i];
            SCOPED_TRACE ("instance " + std::to_string (i));
            steps += r.steps;
            EXPECT_EQ (r.scheduling, workerClass);
            EXPECT_TRUE (r.summary.realtimePriority);
            expectNoWaitWithoutADeadline (r.summary);

            // Frames differ only where a note's stretcher started a new run at the note's time
            // (started again elsewhere after a block that could not have its lane in time, or a
            // catch-up that a step held behind jumping to the end of the precomputed frames), and
            // no note is silent.
            EXPECT_TRUE (r.differing == 0 || r.restarts > 0) << r.differing << " frames differ, the first at frame " << r.first;
            EXPECT_LE (r.restarts, (juce::int64) r.noteOns);
            EXPECT_EQ (r.underrun, 0);

            // No note is silent in a block that ends on time.
            juce::String firstSilent;
            EXPECT_EQ (onTimeBlocksWithASilentNote (r.blocks, firstSilent), 0) << firstSilent;

            if (topOfTheRange)
            {
                EXPECT_EQ (r.differing, 0);
                EXPECT_EQ (r.raisedForWaits, 0);
            }
        }

        if (topOfTheRange)
            EXPECT_EQ (steps, 0);
        else
            EXPECT_GT (steps, 0);
    }
}

// Without real-time rights (RLIMIT_RTPRIO 0, no CAP_SYS_NICE: a desktop user outside the audio
// group), the worker cannot run above a render thread, whether the render threads are ordinary
// or made real-time by a broker (here the parent test): it takes no lane, and every note sounds
// as with the worker off, four instances on two cores.
TEST (RenderAheadWhilePlaying, DISABLED_WithoutRealTimeRightsChild)
{
    const auto rowName = testsupport::childValue ("row");

    if (rowName.isEmpty())
        GTEST_SKIP() << "runs as a child of WithoutRealTimeRightsTheWorkerTakesNoLane";

    InstancesRow row { 4, SCHED_FIFO, renderPriority, "without real-time rights" };

    if (rowName == "broker")
        row.onStart = []
        {
            // The broker (the parent) raises the thread, then says so; one thread at a time.
            static std::mutex talking;
            const std::lock_guard<std::mutex> lock (talking);
            testsupport::reportToParent ("raise " + juce::String ((int) gettid()));
            testsupport::waitForParent();
        };

    testsupport::reportToParent ("rights " + juce::String (testsupport::realtimePrioritiesGranted() ? 1 : 0)
                                 + " ceiling " + juce::String (SliceRenderAhead::realtimeCeiling()));
    const TwoCores cores;
    const int frames = (int) (3.0 * rate);
    const auto off = renderOffReference (frames);
    ASSERT_EQ (off.getNumSamples(), frames);
    const auto results = renderInstances (row, off, frames);

    for (const auto& r : results)
        testsupport::reportToParent ("instance " + juce::String (r.differing) + " " + juce::String (r.steps) + " "
                                     + juce::String (r.summary.realtimePriority ? 1 : 0) + " " + r.scheduling.replaceCharacter (' ', '_'));

    testsupport::reportToParent ("done");
}

TEST (RenderAheadWhilePlaying, WithoutRealTimeRightsTheWorkerTakesNoLane)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: no broker can make a render thread real-time";

    if (! timingMeansSomething)
        GTEST_SKIP() << noRealTimeInThisBuild;

    for (const juce::String rowName : { "ordinary render threads", "broker" })
    {
        SCOPED_TRACE (rowName.toStdString());
        juce::StringPairArray values;
        values.set ("row", rowName == "broker" ? "broker" : "ordinary");
        testsupport::ChildTest child ("RenderAheadWhilePlaying.DISABLED_WithoutRealTimeRightsChild", values,
                                      testsupport::ChildTest::Rights::noRealtime);
        ASSERT_TRUE (child.isStarted());
        int instances = 0;
        bool done = false;

        for (auto line = child.waitForReport(); line.isNotEmpty() && ! done; line = child.waitForReport())
        {
            std::printf ("[ without real-time rights, %s ] %s\n", rowName.toRawUTF8(), line.toRawUTF8());
            const auto words = juce::StringArray::fromTokens (line, " ", "");

            if (words[0] == "rights")
            {
                EXPECT_EQ (words[1], "0") << "the child may set real-time priorities";
                EXPECT_EQ (words[3], "0");
            }
            else if (words[0] == "raise")
            {
                sched_param param {};
                param.sched_priority = renderPriority;
                EXPECT_EQ (sched_setscheduler (words[1].getIntValue(), SCHED_FIFO, &param), 0);
                child.tell ("raised");
            }
            else if (words[0] == "instance")
            {
                ++instances;
                EXPECT_EQ (words[1].getIntValue(), 0) << "frames differing";
                EXPECT_EQ (words[2].getIntValue(), 0) << "worker steps";
                EXPECT_EQ (words[3], rowName == "broker" ? "1" : "0") << "render thread real-time";
                EXPECT_EQ (words[4], "SCHED_OTHER");
            }
            else
            {
                done = words[0] == "done";
            }
        }

        EXPECT_TRUE (done);
        EXPECT_EQ (instances, 4);
        EXPECT_EQ (child.waitForEnd().exitCode, 0);
    }
}
