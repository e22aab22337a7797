// Held slices on the real-time stretch path while a host plays in real time: the worker renders
// them ahead of the render thread, the host automates the pitch and the notes change, and the
// render thread neither allocates nor waits in any way (locks, yields, sleeps, spins). Where the
// system grants real-time priorities, the worker keeps ahead of every block: no frame of a
// note is left silent for it.

#include "ConcurrencyTestSupport.h"

#include <cstdio>
#include <thread>

using namespace concurrencytest;

namespace
{
    juce::int64 underrunFrames (VeltrinCutwynAudioProcessor& p)
    {
        juce::int64 frames = 0;
        p.forEachSliceVoice ([&] (SliceSynthVoice& v) { frames += v.getUnderrunFrames(); });
        return frames;
    }
}

TEST (RenderAheadWhilePlaying, TheWorkerRendersHeldSlicesAheadOfAHostPlayingInRealTime)
{
    auto processor = makeProcessor (1024);
    auto& p = *processor;
    ASSERT_TRUE (loadLoop (p, writeLoopFile ("ahead 120BPM.wav")));
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return p.loopSample.getStretchedAudio() != nullptr; }, 20000));

    // Slices with a pitch of their own go through the voices' stretchers; looped, they sound
    // for as long as they are held.
    for (int s = 0; s < p.loopSample.getNumSlicePoints(); ++s)
        if (auto* settings = p.loopSample.getSliceSettings (p.loopSample.firstActiveSlice.load() + s))
            settings->pitch = 2.0;

    p.getPluginState().getParameter ("loop")->setValueNotifyingHost (1.0f);

    const int base = p.loopSample.baseNote.load();
    // Six held notes: restarts find voices whose previous notes the worker may still hold.
    const int slices = juce::jmin (6, p.loopSample.getNumSlicePoints() - 1);
    std::atomic<int> blocks { 0 };

    // Held notes; now and then one of them ends and starts again.
    testsupport::HostRenderThread render (p, 128, 512, [&] (juce::MidiBuffer& midi, int numSamples, juce::Random& random)
    {
        const int b = blocks++;

        if (b == 0)
        {
            for (int k = 0; k < slices; ++k)
                midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), k);
        }
        else if (b % 40 == 0)
        {
            const int k = random.nextInt (slices);
            midi.addEvent (juce::MidiMessage::noteOff (1, base + k), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), numSamples / 2);
        }
    });
    render.realtimePaceRate = rate;

    auto& lane = render.addParameterLane();
    const int pitchIndex = p.getPluginState().getParameter ("pitch")->getParameterIndex();
    ASSERT_GE (pitchIndex, 0);

    const auto stepsBefore = p.sliceRenderAhead.getStepsDone();
    const auto underrunBefore = underrunFrames (p);
    // Read before the host starts: a slow machine may pass the pace meter's first window
    // before this thread runs again.
    const auto switchedOnBefore = p.sliceRenderAhead.getTimesEnabled();
    render.start();

    for (int i = 0; i < 12; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (60));
        lane.push (pitchIndex, 0.3f + 0.04f * (float) i);
        testsupport::runMessageLoop (1);
    }

    render.stop();
    const auto summary = render.getSummary();

    const auto steps = p.sliceRenderAhead.getStepsDone() - stepsBefore;
    const auto underrun = underrunFrames (p) - underrunBefore;
    const auto scheduling = p.sliceRenderAhead.getSchedulingClass();
    std::printf ("[ render ahead ] %lld worker steps in %lld blocks, %lld frames short, worker %s%s\n",
                 (long long) steps, (long long) summary.blocks, (long long) underrun, scheduling.toRawUTF8(),
                 summary.realtimePriority ? "" : ", render thread without real-time priority");
    EXPECT_GT (p.sliceRenderAhead.getTimesEnabled(), switchedOnBefore);
    // How many steps it takes depends on the machine's speed (a sanitized build on a busy
    // machine keeps real-time pace only now and then): that it took part is what counts.
    EXPECT_GT (steps, 0);
    EXPECT_EQ (summary.nonFiniteSamples, 0);

    if (testsupport::ScopedRealtimeProbe::isAvailable())
    {
        EXPECT_EQ (summary.probe.allocations, 0u);
        EXPECT_EQ (summary.probe.frees, 0u);
        EXPECT_EQ (summary.probe.waits(), 0u) << summary.probe.contendedLocks << " locks, " << summary.probe.yields
                                               << " yields, " << summary.probe.sleeps << " sleeps, "
                                               << summary.probe.spinLocks << " spins, " << summary.probe.futexWaits
                                               << " futex waits";

        // Both threads real-time, the worker below the render thread: it never falls behind.
        // (A sanitized build runs too slowly for that, and counts nothing above.)
        if (summary.realtimePriority && scheduling.startsWith ("SCHED_RR"))
            EXPECT_EQ (underrun, 0);
    }

    // With the host gone the worker rests: nothing is left for it to do.
    p.sliceRenderAhead.setEnabled (false);
    testsupport::runMessageLoop (20);
}
