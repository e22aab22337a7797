// Slices on the real-time stretch path while a host plays in real time: the worker renders them
// ahead of the render thread while notes end and start again and the host automates the gain.
// The render thread neither allocates nor waits without a deadline, and every frame is the one
// the same blocks give with the worker off: whoever renders a frame, the note sounds the same,
// on any machine and in the sanitizer builds.

#include "ConcurrencyTestSupport.h"

#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <thread>

using namespace concurrencytest;

namespace
{
    using testsupport::HostRenderThread;

    juce::int64 underrunFrames (VeltrinCutwynAudioProcessor& p)
    {
        juce::int64 frames = 0;
        p.forEachSliceVoice ([&] (SliceSynthVoice& v) { frames += v.getUnderrunFrames(); });
        return frames;
    }

    juce::int64 shortfalls (VeltrinCutwynAudioProcessor& p)
    {
        juce::int64 count = 0;
        p.forEachSliceVoice ([&] (SliceSynthVoice& v) { count += v.getShortfalls(); });
        return count;
    }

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

    // Makes the render thread's MIDI source for one render (it may add parameter lanes first).
    using Script = std::function<HostRenderThread::MidiSource (HostRenderThread&, VeltrinCutwynAudioProcessor&)>;

    struct Render
    {
        juce::AudioBuffer<float> output;
        HostRenderThread::Summary summary;
        juce::int64 steps = 0, underrun = 0, shortfalls = 0;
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
        const auto stepsBefore = p.sliceRenderAhead.getStepsDone();
        const auto underrunBefore = underrunFrames (p);
        const auto shortfallsBefore = shortfalls (p);
        host.start();
        const bool recorded = host.waitForRecording (120000);
        host.stop();
        EXPECT_TRUE (recorded);

        r.output = host.getRecording();
        r.summary = host.getSummary();
        r.steps = p.sliceRenderAhead.getStepsDone() - stepsBefore;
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
                 "%zu waits for a step, the longest %.2f ms\n",
                 (long long) on.steps, (long long) on.summary.blocks, (long long) on.underrun, differing,
                 on.scheduling.toRawUTF8(), on.summary.realtimePriority ? "" : ", render thread without real-time priority",
                 on.summary.probe.boundedWaits, on.summary.probe.longestBoundedWaitMs);

    EXPECT_GT (p.sliceRenderAhead.getTimesEnabled(), switchedOnBefore);
    EXPECT_GT (on.steps, 0);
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
        // Without real-time priorities another program can hold the worker off its core in the
        // middle of a step for longer than a block can wait: only frames that the voices played
        // short may differ.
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

   #if defined (__SANITIZE_THREAD__)
    constexpr bool timingMeansSomething = false;
   #else
    constexpr bool timingMeansSomething = true;
   #endif
}

TEST (RenderAheadWhilePlaying, RealTimeThreadsAboveTheWorkerLeaveNoFrameMissing)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: the host's threads and the worker cannot be ranked";

    if (! timingMeansSomething)
        GTEST_SKIP() << "under ThreadSanitizer every thread runs many times slower: who waits for whom says nothing";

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
                     "%zu waits for a step, the longest %.2f ms\n",
                     c.name, (long long) on.steps, (long long) on.underrun, differing, on.scheduling.toRawUTF8(),
                     on.summary.probe.boundedWaits, on.summary.probe.longestBoundedWaitMs);

        // The worker followed the render thread, took part (a buffer filled at the start leaves
        // it on), and missed nothing.
        EXPECT_EQ (on.scheduling, workerBelowRenderThread);
        EXPECT_GT (on.steps, 0);
        EXPECT_EQ (on.underrun, 0);
        EXPECT_EQ (differing, 0) << "the first at frame " << first;
        expectNoWaitWithoutADeadline (on.summary);
    }
}

TEST (RenderAheadWhilePlaying, SeveralInstancesOnTwoCoresLeaveNoFrameMissing)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: the host's render threads cannot run as hosts run them";

    if (! timingMeansSomething)
        GTEST_SKIP() << "under ThreadSanitizer every thread runs many times slower: who waits for whom says nothing";

    // A host plays several tracks, each an instance on a real-time render thread of its own, all
    // on two cores: eight held slices with a pitch of their own, one of them started again every
    // 40 blocks. Each instance's worker competes with the other instances' render threads, which
    // rank above it; where it falls behind, its render thread does the work. Every instance
    // sounds as it does with its worker off.
    const Script script = [] (HostRenderThread&, VeltrinCutwynAudioProcessor& p)
    {
        const int base = p.loopSample.baseNote.load();

        return HostRenderThread::MidiSource ([base, blocks = 0] (juce::MidiBuffer& midi, int numSamples, juce::Random&) mutable
        {
            const int b = blocks++;

            if (b == 0)
            {
                for (int k = 0; k < 8; ++k)
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);
            }
            else if (b % 40 == 0)
            {
                const int k = (b / 40) % 8;
                midi.addEvent (juce::MidiMessage::noteOff (1, base + k), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), numSamples / 2);
            }
        });
    };

    const TwoCores cores;
    const int frames = (int) (3.0 * rate);

    // Every instance starts alike and renders the same blocks: one reference serves them all.
    auto reference = prepareSlices (true);
    ASSERT_NE (reference, nullptr);
    const auto off = render (*reference, frames, false, script);
    reference.reset();

    // Desktop audio threads are real-time with the reset-on-fork flag (a broker's or a sound
    // server's grant): the worker follows them as any other.
    constexpr int resetOnFork = 0x40000000;
    const struct { int instances; int policy; const char* name; } rows[] = {
        { 2, SCHED_FIFO, "FIFO" },
        { 4, SCHED_FIFO | resetOnFork, "FIFO with reset-on-fork" },
        { 4, SCHED_RR | resetOnFork, "RR with reset-on-fork" },
        { 8, SCHED_FIFO, "FIFO" },
    };

    for (const auto& row : rows)
    {
        const int instances = row.instances;
        SCOPED_TRACE (std::to_string (instances) + " instances, " + row.name);
        const juce::String workerClass = juce::String ((row.policy & ~resetOnFork) == SCHED_RR ? "SCHED_RR " : "SCHED_FIFO ")
                                       + juce::String (renderPriority - 1);
        std::vector<std::unique_ptr<VeltrinCutwynAudioProcessor>> processors;
        std::vector<std::unique_ptr<HostRenderThread>> hosts;
        std::vector<HostRenderThread::MidiSource> sources ((size_t) instances);

        for (int i = 0; i < instances; ++i)
        {
            processors.push_back (prepareSlices (true));
            ASSERT_NE (processors.back(), nullptr);

            // The host's warm-up call on its loading thread, at a normal priority: the worker
            // must not stay below the render threads that follow.
            juce::AudioBuffer<float> warmUp (2, 512);
            juce::MidiBuffer none;
            processors.back()->processBlock (warmUp, none);
        }

        // One render thread per instance, each with the same script, started together.
        std::vector<juce::int64> underrunBefore, shortfallsBefore, stepsBefore;

        for (int i = 0; i < instances; ++i)
        {
            auto& p = *processors[(size_t) i];
            auto& source = sources[(size_t) i];
            hosts.push_back (std::make_unique<HostRenderThread> (p, 128, 512, [&source] (juce::MidiBuffer& midi, int n, juce::Random& random)
                                                                 { source (midi, n, random); }));
            source = script (*hosts.back(), p);
            hosts.back()->realtimePaceRate = rate;
            hosts.back()->schedulingPolicy = row.policy;
            hosts.back()->prefillBlocks = 4;
            hosts.back()->recordOutput (frames);
            underrunBefore.push_back (underrunFrames (p));
            shortfallsBefore.push_back (shortfalls (p));
            stepsBefore.push_back (p.sliceRenderAhead.getStepsDone());
        }

        for (auto& host : hosts)
            host->start();

        juce::int64 steps = 0;

        for (int i = 0; i < instances; ++i)
        {
            auto& host = *hosts[(size_t) i];
            auto& p = *processors[(size_t) i];
            EXPECT_TRUE (host.waitForRecording (120000));
            host.stop();
            steps += p.sliceRenderAhead.getStepsDone() - stepsBefore[(size_t) i];
            EXPECT_EQ (p.sliceRenderAhead.getSchedulingClass(), workerClass);
        }

        for (int i = 0; i < instances; ++i)
        {
            auto& p = *processors[(size_t) i];
            const auto [differing, first] = differingFrames (hosts[(size_t) i]->getRecording(), off.output);
            const auto underrun = underrunFrames (p) - underrunBefore[(size_t) i];
            std::printf ("[ render ahead, %d instances, %s ] instance %d: %lld frames short in %lld shortfalls, %d frames differing, "
                         "%zu waits for a step, the longest %.2f ms, %lld steps expedited\n",
                         instances, row.name, i, (long long) underrun, (long long) (shortfalls (p) - shortfallsBefore[(size_t) i]), differing,
                         hosts[(size_t) i]->getSummary().probe.boundedWaits, hosts[(size_t) i]->getSummary().probe.longestBoundedWaitMs,
                         (long long) p.sliceRenderAhead.getTimesExpedited());
            EXPECT_EQ (underrun, 0) << "instance " << i;
            EXPECT_EQ (differing, 0) << "instance " << i << ", the first at frame " << first;
            expectNoWaitWithoutADeadline (hosts[(size_t) i]->getSummary());
        }

        std::printf ("[ render ahead, %d instances, %s ] %lld worker steps in all\n", instances, row.name, (long long) steps);
        EXPECT_GT (steps, 0);
    }
}
