// Slice voice benchmark: the cost of eight voices on the real-time stretch path against eight
// Rubber Band real-time instances used directly for the same stretch (mean, worst and 99th
// percentile block at 64, 256 and 1024 frames), the cost of the stretched-audio path, the
// blocks when eight notes start at once and the 24 blocks after them, and the heap allocations
// made while rendering (which should be none).
//
// The voices' figures come from blocks rendered at the pace of real time with the render-ahead
// worker running, as a host plays (the `_ours` figures; `_total_cpu_ours` adds the worker's and
// every other thread's processor time), and from blocks rendered back to back by the audio
// thread alone (the `_audio_thread_alone` figures).
//
// B3: what the worker costs in sound: frames that differ from a worker-off render when blocks
// come at real-time pace and then back to back without the host's offline flag (through the
// processor, its pace meter and worker), frames left silent because the worker had not made
// them, and the scheduling class the system gave the worker.
//
// B4: hosts as they run: a device that fills its buffer at the start (is the worker on?),
// real-time threads of the host busy above the worker (with the slice-start cache current and
// bypassed) and four instances on two cores (frames that differ from the worker-off render,
// frames lost in blocks that ended on time, and the render-ahead's events by cause), a storm of
// claims on one core against the plain path, a process without real-time rights, and the block
// after a worker step stalled for a second.
#include <JuceHeader.h>

#include "core/VeltrinCutwynAudioProcessor.h"
#include "engine/stretch/ZtxKit.h"
#include "engine/stretch/ZtxOptions.h"
#include "BenchSupport.h"

// The malloc counter of the tests (the real-time probe), compiled into this program.
#include "../tests/support/RealtimeProbe.cpp"
#include "../tests/support/HeldCores.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using RubberBand::RubberBandStretcher;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double loopBpm = 100.0, projectBpm = 120.0;
constexpr int numVoices = 8;
const double pitchSemitones = 4.0;

using Clock = std::chrono::steady_clock;

using bench::print;

// Steady state: notes run this long before their blocks are timed (past the frames that the
// slice-start cache rendered ahead and the stretchers' catch-up).
const int warmUpFrames = (int) (2.0 * sampleRate);

// Eight bars of drums at 100 BPM over a held chord.
juce::AudioBuffer<float> makeLoop() { return bench::makeLoop (sampleRate, loopBpm); }

struct Timing
{
    double meanPercent = 0.0, worstPercent = 0.0, p99Percent = 0.0;
};

// Block times as shares of the block period: their mean, the worst, and the 99th percentile
// (the block that only one in a hundred exceeds).
Timing summarise (std::vector<double> percents)
{
    // (Sorts a copy: called outside the timed and counted rendering.)
    Timing t;

    if (percents.empty())
        return t;

    for (double p : percents)
        t.meanPercent += p / (double) percents.size();

    std::sort (percents.begin(), percents.end());
    t.worstPercent = percents.back();
    t.p99Percent = percents[(size_t) std::floor (0.99 * (double) (percents.size() - 1))];
    return t;
}

// Renders numBlocks blocks and adds each block's time (as a share of the period) to `into`,
// which holds room for them beforehand: timing allocates nothing.
// Paced, each block starts when the previous one would have finished playing.
template <typename RenderOne>
void timeBlocksInto (std::vector<double>& into, int block, int numBlocks, RenderOne&& renderOne, bool paced = false)
{
    const double period = block / sampleRate;
    auto deadline = Clock::now();

    for (int i = 0; i < numBlocks; ++i)
    {
        const auto start = Clock::now();
        renderOne();
        into.push_back (100.0 * std::chrono::duration<double> (Clock::now() - start).count() / period);

        if (paced)
        {
            deadline += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (period));
            std::this_thread::sleep_until (deadline);
        }
    }
}

// Frames in which two renders differ.
juce::int64 differingFrames (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    juce::int64 n = 0;
    for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
        if (a.getSample (0, i) != b.getSample (0, i) || a.getSample (1, i) != b.getSample (1, i))
            ++n;
    return n;
}

// A real-time thread of the host's on one core at `priority`, busy 4 ms of every 5 until `stop`.
void keepCoreBusy (int cpu, int priority, const std::atomic<bool>& stop)
{
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (cpu, &one);
    pthread_setaffinity_np (pthread_self(), sizeof (one), &one);
    sched_param param {};
    param.sched_priority = priority;
    pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);

    while (! stop.load())
    {
        const auto busyUntil = Clock::now() + std::chrono::milliseconds (4);
        while (Clock::now() < busyUntil) {}
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

// The process's processor time on all threads, in seconds.
double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}


struct Bench
{
    Bench()
    {
        processor.prepareToPlay (sampleRate, 1024);
        auto& loop = processor.loopSample;

        Sample::XmlContent content;
        content.audio = new SampleAudio (makeLoop(), sampleRate);
        loop.applyXmlContent (content, false);
        loop.fileBpm = loopBpm;

        const int beats = 32;
        juce::Array<double, juce::CriticalSection> points;
        for (int b = 0; b <= beats; ++b)
            points.add (b * 60.0 / loopBpm);
        loop.replaceSlicePoints (points);

        auto& state = processor.getPluginState();
        state.getTempo().setTempo (projectBpm, 4, 4);
        state.getTempo().timerCallback();
        state.getParameter ("pitch")->setPlainValueNotifyingHost ((float) pitchSemitones);
        state.getParameter ("perserveForm")->setPlainValueNotifyingHost (1.0f);
        state.getParameter ("folBPM")->setPlainValueNotifyingHost (1.0f);
        state.getParameter ("playToEnd")->setPlainValueNotifyingHost (1.0f);
        state.getParameter ("loop")->setPlainValueNotifyingHost (1.0f);
        state.getParameter ("gloFXRack")->setPlainValueNotifyingHost (0.0f);
        base = loop.baseNote.load();
    }

    // With the worker, blocks come at the pace of real time.
    void useWorker (bool shouldRun, int block)
    {
        processor.sliceRenderAhead.setBlockSize (block, sampleRate);
        processor.sliceRenderAhead.setEnabled (shouldRun);
    }

    // One block of the slice synthesiser, as the processor renders it: a wait for a worker step
    // lasts half the block at most.
    void renderBlock (const juce::MidiBuffer& midi, int block)
    {
        processor.sliceRenderAhead.setWaitBudget (0.5 * block / sampleRate, true);
        processor.synth.renderNextBlock (out, midi, 0, block);
    }

    SliceSynthVoice& voice (int index) { return *static_cast<SliceSynthVoice*> (processor.synth.getVoice (index)); }

    // Frames the voices played as silence because the worker had not made them yet.
    juce::int64 underrunFrames()
    {
        juce::int64 n = 0;
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            n += voice (i).getUnderrunFrames();
        return n;
    }

    // Through the processor: blocks at the pace of real time, a pause, then blocks back to back
    // without the offline flag; the notes start with the first block, or with the burst. With
    // `offline`, the host's flag keeps the worker off throughout: the reference.
    juce::AudioBuffer<float> pacedThenFast (int notes, double pacedSeconds, double pauseSeconds, double fastSeconds,
                                            bool notesWithBurst, bool offline)
    {
        constexpr int block = 256;
        const int paced = (int) (pacedSeconds * sampleRate / block), fast = (int) (fastSeconds * sampleRate / block);
        juce::AudioBuffer<float> result (2, (paced + fast) * block), buffer (2, block);
        processor.synth.turnOffAllVoices (false);
        processor.setNonRealtime (offline);
        const double period = block / sampleRate;
        auto deadline = Clock::now();

        for (int b = 0; b < paced + fast; ++b)
        {
            if (b == paced && pauseSeconds > 0.0)
            {
                std::this_thread::sleep_for (std::chrono::duration<double> (pauseSeconds));
            }

            juce::MidiBuffer midi;

            if (b == (notesWithBurst ? paced : 0))
                for (int k = 0; k < notes; ++k)
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);

            buffer.clear();
            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                result.copyFrom (c, b * block, buffer, c, 0, block);

            if (b < paced)
            {
                deadline += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (period));
                std::this_thread::sleep_until (deadline);
            }
        }

        processor.synth.turnOffAllVoices (false);
        processor.setNonRealtime (false);
        return result;
    }

    // B4: through the processor on a thread of its own, at the real-time priority hosts give
    // their audio threads where the system grants it (`SCHED_FIFO 40`): `blocks` blocks of
    // `block` frames, the first `prefill` back to back, then at real-time pace (or all back to
    // back with the host's offline flag), eight held notes from the first block, and with
    // `retrigger` one of them started again every 40 blocks. The worker's share counts the
    // blocks after the first 20. At real-time pace a block is due when the next one's period
    // starts (the first ones a period after the first); the frames the voices played as silence
    // in blocks that ended by then are counted, and apart those of notes that had lost frames in
    // an earlier block already (a note start forgets that), and those lost in blocks on time that
    // neither claimed the note's lane nor came after a late block (where a note that lost frames
    // comes back, faded in: its loss belongs to the block that claimed or was late).
    struct HostRun
    {
        juce::AudioBuffer<float> output;
        double workerShare = 0.0, meanPercent = 0.0;
        bool realtime = false;
        juce::String scheduling;
        juce::int64 framesLostOnTime = 0, framesLostOnTimeAfterALoss = 0, framesLostInCleanBlocks = 0;
    };

    static constexpr int hostPriority = 40;
    // Where a broker makes the render threads real-time (-1: none).
    static inline int brokerWrite = -1, brokerRead = -1;

    HostRun renderAsHost (int block, int blocks, int prefill, bool offline, bool retrigger)
    {
        HostRun run;
        run.output.setSize (2, blocks * block);
        sched_param param {};
        param.sched_priority = hostPriority;
        run.realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;

        // A process without the right to: a broker (the parent) may raise the thread.
        if (! run.realtime && brokerWrite >= 0)
        {
            static std::mutex talking;
            const std::lock_guard<std::mutex> lock (talking);
            const auto line = std::to_string ((int) gettid()) + "\n";
            char answer = 0;
            run.realtime = write (brokerWrite, line.data(), line.size()) == (ssize_t) line.size()
                        && read (brokerRead, &answer, 1) == 1 && answer == '1';
        }
        juce::AudioBuffer<float> buffer (2, block);
        const juce::MidiBuffer notes = eightNotes();
        juce::MidiBuffer midi;
        auto deadline = Clock::now();
        int counted = 0, withWorker = 0;
        double total = 0.0;
        std::array<juce::int64, numVoices> underrun {};
        std::array<bool, numVoices> lostBefore {}, claimedBefore {};
        bool lateBefore = false;

        for (int b = 0; b < blocks; ++b)
        {
            midi.clear();

            if (b == 0)
            {
                midi = notes;
                lostBefore.fill (false);
            }
            else if (retrigger && b % 40 == 0)
            {
                const int k = (b / 40) % numVoices;
                midi.addEvent (juce::MidiMessage::noteOff (1, base + k), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), block / 2);
                lostBefore.fill (false);
            }

            buffer.clear();

            for (int v = 0; v < numVoices; ++v)
            {
                underrun[(size_t) v] = voice (v).getUnderrunFrames();
                claimedBefore[(size_t) v] = voice (v).isLaneAudioThreads();
            }

            const auto start = Clock::now();
            processor.processBlock (buffer, midi);
            const auto end = Clock::now();
            total += std::chrono::duration<double> (end - start).count();

            if (b >= 20)
            {
                ++counted;
                withWorker += processor.sliceRenderAhead.isEnabled() ? 1 : 0;
            }

            for (int c = 0; c < 2; ++c)
                run.output.copyFrom (c, b * block, buffer, c, 0, block);

            if (! offline)
            {
                const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (block / sampleRate));

                if (b >= prefill - 1)
                    deadline += period;

                const bool onTime = end <= (b >= prefill - 1 ? deadline : deadline + period);

                for (int v = 0; v < numVoices; ++v)
                {
                    const auto lost = voice (v).getUnderrunFrames() - underrun[(size_t) v];
                    // (A note start gives a voice a lane nobody claimed.)
                    const bool claimed = voice (v).isLaneAudioThreads() && ! claimedBefore[(size_t) v];
                    run.framesLostOnTime += onTime ? lost : 0;
                    run.framesLostOnTimeAfterALoss += onTime && lostBefore[(size_t) v] ? lost : 0;
                    run.framesLostInCleanBlocks += onTime && ! lateBefore && ! claimed ? lost : 0;
                    lostBefore[(size_t) v] = lostBefore[(size_t) v] || lost > 0;
                }

                lateBefore = ! onTime;

                std::this_thread::sleep_until (deadline);
            }
        }

        run.workerShare = (double) withWorker / juce::jmax (1, counted);
        run.meanPercent = 100.0 * total / blocks / (block / sampleRate);
        run.scheduling = processor.sliceRenderAhead.getSchedulingClass();
        return run;
    }

    // Several benches (instances of the processor, as a host's tracks) rendered together, each
    // by a render thread of its own, optionally on two cores shared with two real-time threads
    // of the host busy 4 ms of every 5 at `loadPriority` (0: none).
    static std::vector<HostRun> hostRun (const std::vector<Bench*>& benches, int block, double seconds, int prefill,
                                         bool offline, bool retrigger, bool twoCores, int loadPriority = 0)
    {
        const int blocks = (int) (seconds * sampleRate / block);
        // Two cores that no test or other benchmark of ours loads meanwhile.
        std::unique_ptr<testsupport::HeldCores> held;

        if (twoCores)
            held = std::make_unique<testsupport::HeldCores> (2);

        std::vector<int> cpus;

        if (held != nullptr)
            cpus = held->cpus;
        else
            cpus.push_back (sched_getcpu());

        // The workers start again on the two cores (threads keep the cores of the one that
        // starts them).
        const auto restartWorkers = [&]
        {
            for (auto* b : benches)
            {
                b->processor.sliceRenderAhead.stop();
                b->processor.sliceRenderAhead.start();
            }
        };

        if (twoCores)
            restartWorkers();

        for (auto* b : benches)
        {
            b->processor.synth.turnOffAllVoices (false);
            b->processor.setNonRealtime (offline);
        }

        std::atomic<bool> stopLoad { false };
        std::vector<std::thread> load;

        for (int i = 0; loadPriority > 0 && i < 2; ++i)
            load.emplace_back ([&stopLoad, loadPriority, cpu = cpus[(size_t) i % cpus.size()]] { keepCoreBusy (cpu, loadPriority, stopLoad); });

        std::vector<HostRun> runs (benches.size());
        std::vector<std::thread> audio;

        for (size_t i = 0; i < benches.size(); ++i)
            audio.emplace_back ([&, i] { runs[i] = benches[i]->renderAsHost (block, blocks, prefill, offline, retrigger); });

        for (auto& t : audio)
            t.join();

        stopLoad = true;

        for (auto& t : load)
            t.join();

        if (twoCores)
        {
            held.reset();
            restartWorkers();
        }

        for (auto* b : benches)
        {
            b->processor.synth.turnOffAllVoices (false);
            b->processor.setNonRealtime (false);
        }

        return runs;
    }

    // The render-ahead's events by cause, over the benches: blocks that needed a lane a step held
    // and could not wait (the slack spent), waits that ended without the lane, the worker raised
    // for a wait, raises the system refused, and claims that kept the worker raised until the
    // step holding the claimed lane let go; and the worker's steps.
    struct Events
    {
        juce::int64 noWait = 0, timedOut = 0, expedited = 0, refused = 0, claimRaises = 0, steps = 0;
    };

    static Events events (const std::vector<Bench*>& benches)
    {
        Events e;

        for (auto* b : benches)
        {
            const auto& w = b->processor.sliceRenderAhead;
            e.noWait += w.getWaitsRefused();
            e.timedOut += w.getWaitsTimedOut();
            e.expedited += w.getRaisesForWaits();
            e.refused += w.getRaisesRefused();
            e.claimRaises += w.getRaisesForClaims();
            e.steps += w.getStepsDone();
        }

        return e;
    }

    static void printEvents (const juce::String& name, const Events& before, const Events& after)
    {
        print (name + "_no_wait_blocks", (double) (after.noWait - before.noWait), "blocks");
        print (name + "_timed_out_waits", (double) (after.timedOut - before.timedOut), "waits");
        print (name + "_expedites", (double) (after.expedited - before.expedited), "calls");
        print (name + "_refused_expedites", (double) (after.refused - before.refused), "calls");
        print (name + "_claim_raises", (double) (after.claimRaises - before.claimRaises), "raises");
        print (name + "_worker_steps", (double) (after.steps - before.steps), "steps");
    }

    HostRun hostRun (int block, double seconds, int prefill, bool offline, int loadPriority = 0)
    {
        return hostRun ({ this }, block, seconds, prefill, offline, false, loadPriority > 0, loadPriority).front();
    }

    // B4, the claim storm: while armed, the worker's next step in a voice's sounding lane is held
    // off its core (it looks every 100 µs, asleep between) until a block claims the lane, and then
    // needs 0.5 ms of processor time.
    struct StormStep
    {
        static void hook (SliceSynthVoice& voice)
        {
            if (! armed.exchange (false))
                return;

            holding = true;

            while (! voice.isLaneAudioThreads() && ! letGo.load())
                std::this_thread::sleep_for (std::chrono::microseconds (100));

            const auto until = SliceRenderAhead::threadProcessorTime() + std::chrono::microseconds (500);

            while (SliceRenderAhead::threadProcessorTime() < until && ! letGo.load()) {}

            holding = false;
        }

        static inline std::atomic<bool> armed { false }, holding { false }, letGo { false };
    };

    // One block of the claim storm as the render thread saw it.
    struct StormBlock
    {
        double percent = 0.0;
        bool noteStart = false, claimed = false;
    };

    // B4, the claim storm: eight held notes started in full (the slice-start cache bypassed), one
    // of them started again every fourth block, in 256-frame blocks at real-time pace for 2.4 s,
    // rendered by a thread at SCHED_FIFO 40 on one core that the worker shares. The plain path
    // (the worker off), the worker as it runs, or with every step it takes held as StormStep
    // holds it, one after the other. Each block's time as a share of the period, whether it
    // started a note and whether it claimed a lane.
    std::vector<StormBlock> claimStorm (bool withWorker, bool holdSteps)
    {
        constexpr int block = 256, blocks = 414;
        const double period = block / sampleRate;
        std::vector<StormBlock> record ((size_t) blocks);
        testsupport::HeldCores core (1);

        // The worker starts again on that core.
        processor.sliceRenderAhead.stop();
        processor.sliceRenderAhead.start();
        processor.synth.turnOffAllVoices (false);
        cache().setBypassed (true);
        StormStep::letGo = false;
        StormStep::armed = false;
        SliceSynthVoice::workerStepHook = holdSteps ? &StormStep::hook : nullptr;

        std::thread render ([&]
        {
            sched_param param {};
            param.sched_priority = hostPriority;
            pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
            useWorker (withWorker, block);
            juce::MidiBuffer midi;
            auto deadline = Clock::now();

            for (int b = 0; b < blocks; ++b)
            {
                midi.clear();

                if (b == 0)
                    midi = eightNotes();
                else if (b % 4 == 0)
                {
                    const int k = (b / 4) % numVoices;
                    midi.addEvent (juce::MidiMessage::noteOff (1, base + k), 0);
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), block / 2);
                }

                if (holdSteps && ! StormStep::holding.load())
                    StormStep::armed = true;

                std::array<bool, numVoices> claimedBefore {};
                for (int v = 0; v < numVoices; ++v)
                    claimedBefore[(size_t) v] = voice (v).isLaneAudioThreads();

                const auto start = Clock::now();
                processor.sliceRenderAhead.setWaitBudget (0.5 * period, true);

                if (withWorker)
                    processor.sliceRenderAhead.followAudioThreadPriority();

                processor.synth.renderNextBlock (out, midi, 0, block);
                const auto end = Clock::now();

                auto& r = record[(size_t) b];
                r.percent = 100.0 * std::chrono::duration<double> (end - start).count() / period;
                r.noteStart = ! midi.isEmpty();

                for (int v = 0; v < numVoices; ++v)
                    r.claimed = r.claimed || (voice (v).isLaneAudioThreads() && ! claimedBefore[(size_t) v]);

                deadline += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (period));
                std::this_thread::sleep_until (deadline);
            }
        });

        render.join();
        StormStep::letGo = true;

        while (StormStep::holding.load())
            std::this_thread::yield();

        SliceSynthVoice::workerStepHook = nullptr;
        endRun (block);
        restartWorker();
        return record;
    }

    // After a run: no note sounds, the cache is used and the worker off.
    void endRun (int block)
    {
        processor.synth.turnOffAllVoices (false);
        cache().setBypassed (false);
        useWorker (false, block);
    }

    // The worker's thread starts again (on the cores of the thread that calls).
    void restartWorker()
    {
        processor.sliceRenderAhead.stop();
        processor.sliceRenderAhead.start();
    }

    // B4: eight held notes in 256-frame blocks at real-time pace with the worker; a thread holds
    // one voice's note for `stallSeconds` meanwhile (as a worker step held off its core), `stalls`
    // times, a different voice each time; the worst time of a block while a stall lasts and of the
    // block after it, as a share of the period.
    double blockAfterStall (double stallSeconds, int stalls)
    {
        constexpr int block = 256;
        useWorker (true, block);
        processor.synth.turnOffAllVoices (false);
        renderBlock (eightNotes(), block);
        const double period = block / sampleRate;
        auto deadline = Clock::now();
        double worstWhileHeld = -1.0;
        bool stalling = false;
        const auto paced = [&]
        {
            const auto start = Clock::now();
            renderBlock ({}, block);

            if (stalling)
                worstWhileHeld = juce::jmax (worstWhileHeld, 100.0 * std::chrono::duration<double> (Clock::now() - start).count() / period);

            deadline += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (period));
            std::this_thread::sleep_until (deadline);
        };

        double worst = -1.0;

        for (int s = 0; s < stalls; ++s)
        {
            for (int i = 0; i < (int) (0.5 / period); ++i)
                paced();

            auto* voice = dynamic_cast<SliceSynthVoice*> (processor.synth.getVoice (s % numVoices));
            std::atomic<bool> holding { false }, released { false };
            std::thread stall ([&]
            {
                while (! voice->runWithLaneHeld ([&]
                       {
                           holding = true;
                           std::this_thread::sleep_for (std::chrono::duration<double> (stallSeconds));
                       }))
                    std::this_thread::yield();

                released = true;
            });

            stalling = true;

            while (! released.load())
                paced();

            stall.join();
            const auto start = Clock::now();
            renderBlock ({}, block);
            const double percent = 100.0 * std::chrono::duration<double> (Clock::now() - start).count() / period;
            worst = holding.load() ? juce::jmax (worst, juce::jmax (percent, worstWhileHeld)) : worst;
            stalling = false;
            worstWhileHeld = -1.0;
            deadline = Clock::now();
        }

        processor.synth.turnOffAllVoices (false);
        useWorker (false, block);
        return worst;
    }

    // B5: the render-ahead against the plain path (the worker off: every note rendered by the
    // audio thread) under the same real-time load as B4's: eight held notes from the first block
    // in `block`-frame blocks for 3 s, the first four back to back and then one a period, rendered
    // by a thread at SCHED_FIFO 40 on two cores that two threads of the host at that priority keep
    // busy 4 ms of every 5 (the worker starts again on those cores), the slice-start cache current
    // or bypassed. Each block's time from its start to its end (the device's view) and the
    // processor time it cost the render thread (which the load, and the kernel's throttling of
    // real-time threads that this load brings on, do not add to), whether it ended on time (a
    // block is due when the next one's period starts), whether a note played frames as silence in
    // it, and whether it waited for a lane and then cost more than its slack (the wait's budget:
    // half the block; a wait keeps its core, so its length is processor time), the stretchers'
    // work it did (frames of output, as the voices count it) and whether a note's stretcher
    // started a new run in it (a note started again elsewhere, or a jump).
    struct LoadedBlock
    {
        double percent = 0.0, cpuPercent = 0.0;
        bool onTime = true, silentNote = false, waited = false, pastSlack = false, restarted = false;
        juce::int64 work = 0;
    };

    std::vector<LoadedBlock> renderUnderLoad (int block, bool withWorker, bool bypassed)
    {
        constexpr int prefill = 4;
        const int blocks = (int) (3.0 * sampleRate / block);
        std::vector<LoadedBlock> record ((size_t) blocks);
        std::vector<std::thread> load;
        std::atomic<bool> stopLoad { false };
        {
            const testsupport::HeldCores cores (2);
            restartWorker();
            processor.synth.turnOffAllVoices (false);
            cache().setBypassed (bypassed);

            for (size_t i = 0; i < 2; ++i)
                load.emplace_back ([&stopLoad, cpu = cores.cpus[i % cores.cpus.size()]] { keepCoreBusy (cpu, hostPriority, stopLoad); });

            std::thread render ([&]
            {
                sched_param param {};
                param.sched_priority = hostPriority;
                pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
                useWorker (withWorker, block);
                const double period = block / sampleRate, slack = 0.5 * period;
                const auto periodTicks = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (period));
                const auto notes = eightNotes();
                const juce::MidiBuffer none;
                auto deadline = Clock::now();

                for (int b = 0; b < blocks; ++b)
                {
                    juce::int64 silentBefore = 0, workBefore = 0, runsBefore = 0;
                    for (int v = 0; v < numVoices; ++v)
                    {
                        silentBefore += voice (v).getUnderrunFrames();
                        workBefore += voice (v).getAudioThreadWork();
                        runsBefore += voice (v).getRestarts() + voice (v).getJumps();
                    }

                    const auto waitsBefore = processor.sliceRenderAhead.getWaitsBegun();
                    const auto cpuBefore = SliceRenderAhead::threadProcessorTime();
                    const auto start = Clock::now();
                    processor.sliceRenderAhead.setBlockSize (block, sampleRate);
                    processor.sliceRenderAhead.setWaitBudget (slack, true);

                    if (withWorker)
                        processor.sliceRenderAhead.followAudioThreadPriority();

                    processor.synth.renderNextBlock (out, b == 0 ? notes : none, 0, block);
                    const auto end = Clock::now();
                    const double cpuSeconds = 1.0e-9 * (double) (SliceRenderAhead::threadProcessorTime() - cpuBefore).count();

                    if (b >= prefill - 1)
                        deadline += periodTicks;

                    juce::int64 silentAfter = 0, workAfter = 0, runsAfter = 0;
                    for (int v = 0; v < numVoices; ++v)
                    {
                        silentAfter += voice (v).getUnderrunFrames();
                        workAfter += voice (v).getAudioThreadWork();
                        runsAfter += voice (v).getRestarts() + voice (v).getJumps();
                    }

                    auto& r = record[(size_t) b];
                    const double seconds = std::chrono::duration<double> (end - start).count();
                    r.percent = 100.0 * seconds / period;
                    r.cpuPercent = 100.0 * cpuSeconds / period;
                    r.onTime = end <= (b >= prefill - 1 ? deadline : deadline + periodTicks);
                    r.silentNote = silentAfter > silentBefore;
                    r.waited = processor.sliceRenderAhead.getWaitsBegun() != waitsBefore;
                    r.pastSlack = cpuSeconds > slack;
                    r.work = workAfter - workBefore;
                    r.restarted = runsAfter != runsBefore;
                    std::this_thread::sleep_until (deadline);
                }
            });

            render.join();
            stopLoad = true;

            for (auto& t : load)
                t.join();

            endRun (block);
        }

        // The worker starts again on the cores of the program.
        restartWorker();
        return record;
    }

    void useRealtime()
    {
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            dynamic_cast<SliceSynthVoice*> (processor.synth.getVoice (i))->stretchStarted();
    }

    void useStretchedAudio()
    {
        // A stand-in for the offline result: the loop at the project tempo's length.
        auto source = processor.loopSample.getAudio();
        const double ratio = processor.loopSample.timeRatio.load();
        const int frames = (int) (source->getNumFrames() * ratio);
        juce::AudioBuffer<float> stretched (2, frames);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                stretched.setSample (c, i, source->getReadPointer (c)[(int) (i / ratio)]);

        processor.loopSample.setStretchedAudio (new SampleAudio (std::move (stretched), sampleRate));

        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            dynamic_cast<SliceSynthVoice*> (processor.synth.getVoice (i))->stretchFinished();
    }

    // Voice blocks in which the audio thread stretched although the worker ran.
    juce::int64 audioThreadFills()
    {
        juce::int64 n = 0;
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            n += static_cast<SliceSynthVoice*> (processor.synth.getVoice (i))->getAudioThreadFills();
        return n;
    }

    SliceStartCache& cache()
    {
        return dynamic_cast<SliceSynthVoice*> (processor.synth.getVoice (0))->getStartCache();
    }

    juce::MidiBuffer eightNotes() const
    {
        juce::MidiBuffer m;
        for (int k = 0; k < numVoices; ++k)
            m.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);
        return m;
    }

    VeltrinCutwynAudioProcessor processor;
    juce::AudioBuffer<float> out { 2, 4096 };
    int base = 0;
};

// Eight Rubber Band real-time instances doing the voices' stretch (time factor x pitch factor
// at pitch 1, envelope kept), fed straight from the loop.
Timing directEight (const juce::AudioBuffer<float>& loop, int block, int numBlocks, double timeFactor, double pitchFactor)
{
    std::vector<std::unique_ptr<RubberBandStretcher>> rbs;
    std::vector<int> positions ((size_t) numVoices, 0);

    for (int v = 0; v < numVoices; ++v)
    {
        auto rb = std::make_unique<RubberBandStretcher> ((size_t) sampleRate, 2,
                                                         ztx::optionsFor (ZtxLambdaGeneral, ZtxQualityRealTime, 1.0, true));
        rb->setMaxProcessSize (2048);
        rb->setTimeRatio (timeFactor * pitchFactor);
        rb->setFormantScale (1.0 / pitchFactor);
        positions[(size_t) v] = v * (loop.getNumSamples() / 32);
        rbs.push_back (std::move (rb));
    }

    juce::AudioBuffer<float> out (2, 8192);
    const int chunk = (int) std::ceil (block * pitchFactor);

    const auto renderOne = [&]
    {
        for (int v = 0; v < numVoices; ++v)
        {
            auto& rb = *rbs[(size_t) v];
            int got = 0;

            while (got < chunk)
            {
                const int avail = rb.available();

                if (avail > 0)
                {
                    float* dest[2] = { out.getWritePointer (0, 0), out.getWritePointer (1, 0) };
                    got += (int) rb.retrieve (dest, (size_t) std::min ({ avail, chunk - got, 8192 }));
                    continue;
                }

                const int k = (int) std::min<size_t> (std::max<size_t> (rb.getSamplesRequired(), 1), 2048);
                auto& pos = positions[(size_t) v];
                if (pos + k >= loop.getNumSamples())
                    pos = 0;
                const float* src[2] = { loop.getReadPointer (0, pos), loop.getReadPointer (1, pos) };
                rb.process (src, (size_t) k, false);
                pos += k;
            }
        }
    };

    // Past the start, as the voices are.
    for (int i = 0; i < warmUpFrames / block; ++i)
        renderOne();

    std::vector<double> percents;
    percents.reserve ((size_t) numBlocks);
    timeBlocksInto (percents, block, numBlocks, renderOne);
    return summarise (std::move (percents));
}
} // namespace

namespace
{
// B4 without real-time rights, in a process of its own (run by the benchmark itself): four
// instances on two cores, the render threads ordinary, or made real-time by a broker (the
// parent). The frames that differ from the first instance rendered with its worker off.
int runWithoutRealtimeRights (const juce::String& mode)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const bool broker = mode == "broker";

    if (broker)
    {
        Bench::brokerWrite = 100;
        Bench::brokerRead = 101;
    }

    std::vector<std::unique_ptr<Bench>> benches;
    std::vector<Bench*> four;

    for (int i = 0; i < 4; ++i)
    {
        benches.push_back (std::make_unique<Bench>());
        four.push_back (benches.back().get());
        benches.back()->useRealtime();
        benches.back()->cache().waitUntilCurrent (60000);
        benches.back()->useWorker (false, 256);
    }

    const auto alone = Bench::hostRun ({ four[0] }, 256, 3.0, 4, true, true, false).front();
    const auto eventsBefore = Bench::events (four);
    const auto together = Bench::hostRun (four, 256, 3.0, 4, false, true, true);
    juce::int64 differing = 0;
    bool realtime = true;

    for (const auto& run : together)
    {
        differing += differingFrames (run.output, alone.output);
        realtime = realtime && run.realtime;
    }

    const juce::String name = "b4_no_rt_rights_" + juce::String (broker ? "broker_fifo" : "ordinary") + "_threads";
    print (name + "_frames_differing", (double) differing, "frames");
    print (name + "_render_threads_realtime", realtime ? 1.0 : 0.0, "bool");
    std::printf ("%s_worker_scheduling_class: %s\n", name.toRawUTF8(), together.front().scheduling.toRawUTF8());
    Bench::printEvents (name, eventsBefore, Bench::events (four));
    return 0;
}

// Runs this program again without real-time rights (RLIMIT_RTPRIO 0, CAP_SYS_NICE dropped from
// the bounding set before the exec), as a broker for its render threads in `broker` mode.
void runChildWithoutRealtimeRights (const char* mode)
{
    char exe[4096] = {};

    if (readlink ("/proc/self/exe", exe, sizeof (exe) - 1) <= 0)
        return;

    int tids[2], answers[2];

    if (pipe (tids) != 0 || pipe (answers) != 0)
        return;

    std::fflush (stdout);
    const pid_t pid = fork();

    if (pid == 0)
    {
        const rlimit none { 0, 0 };

        if (setrlimit (RLIMIT_RTPRIO, &none) != 0 || prctl (PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0) != 0
            || dup2 (tids[1], 100) < 0 || dup2 (answers[0], 101) < 0)
            _exit (127);

        char* const argv[] = { exe, (char*) "--without-realtime-rights", (char*) mode, nullptr };
        execv (exe, argv);
        _exit (127);
    }

    close (tids[1]);
    close (answers[0]);

    // The broker: each thread id the child sends is made SCHED_FIFO 40.
    std::string line;
    char c = 0;

    while (pid > 0 && read (tids[0], &c, 1) == 1)
    {
        if (c != '\n')
        {
            line += c;
            continue;
        }

        sched_param param {};
        param.sched_priority = Bench::hostPriority;
        const char answer = sched_setscheduler (std::atoi (line.c_str()), SCHED_FIFO, &param) == 0 ? '1' : '0';
        line.clear();

        if (write (answers[1], &answer, 1) != 1)
            break;
    }

    close (tids[0]);
    close (answers[1]);
    int status = 0;

    if (pid > 0)
        waitpid (pid, &status, 0);
}
} // namespace

// B5: the render-ahead against the plain path under the same real-time load, block by block,
// at 64 and 256 frames, with the slice-start cache current and bypassed: the blocks over the
// period where the plain path's same block is not, the blocks on time in which a note played
// silence, and the blocks that waited for a lane and ended past their slack.
namespace
{
void runAgainstThePlainPath (Bench& bench)
{
    bench.useRealtime();
    bench.cache().waitUntilCurrent (60000);

    // A block counts as over the period where the plain path's is not by processor time: its
    // own over the period, the plain path's same block under half of it, and its own more than
    // twice that (the same work costs a block up to three times as much in one run as in
    // another on a machine busy with other work).
    const auto overWhereOtherIsNot = [] (const Bench::LoadedBlock& b, const Bench::LoadedBlock& other)
    {
        return b.cpuPercent > 100.0 && other.cpuPercent < 50.0 && b.cpuPercent > 2.0 * other.cpuPercent;
    };

    for (int block : { 64, 256 })
    {
        for (bool bypassed : { false, true })
        {
            const auto before = Bench::events ({ &bench });
            const auto plain = bench.renderUnderLoad (block, false, bypassed);
            const auto between = Bench::events ({ &bench });
            const auto ours = bench.renderUnderLoad (block, true, bypassed);
            const auto after = Bench::events ({ &bench });
            // The plain path once more: how often the same work, rendered twice under this
            // load, is over the period in one render and not in the other.
            const auto plainAgain = bench.renderUnderLoad (block, false, bypassed);
            int overPlain = 0, overOurs = 0, overWherePlainIsNot = 0, overWithPlainWork = 0, plainOverItself = 0,
                overWherePlainIsNotWall = 0, silentPlain = 0, silentOurs = 0, waiting = 0, waitingPastSlack = 0,
                latePlain = 0, lateOurs = 0;
            double worstPlain = 0.0, worstOurs = 0.0;
            // (The plain path's catch-up pace, as the render thread reckons it where the worker
            // fell behind, may round a step a voice the other way.)
            const auto tolerance = (juce::int64) (numVoices * ZTXStretch::hopFrames);

            for (size_t b = 0; b < juce::jmin (plain.size(), ours.size(), plainAgain.size()); ++b)
            {
                const auto& o = ours[b];
                const auto& a = plain[b];
                // Whether the render-ahead left the block the plain path's work (no wait, no note
                // started again, no more of the stretchers' work, as the voices count it).
                const bool plainWork = ! o.waited && ! o.restarted && o.work <= a.work + tolerance;
                overPlain += a.percent > 100.0 ? 1 : 0;
                overOurs += o.percent > 100.0 ? 1 : 0;
                overWherePlainIsNotWall += o.percent > 100.0 && a.percent <= 100.0 ? 1 : 0;
                overWherePlainIsNot += overWhereOtherIsNot (o, a) ? 1 : 0;
                overWithPlainWork += overWhereOtherIsNot (o, a) && plainWork ? 1 : 0;
                plainOverItself += overWhereOtherIsNot (plainAgain[b], a) ? 1 : 0;
                silentPlain += a.onTime && a.silentNote ? 1 : 0;
                silentOurs += o.onTime && o.silentNote ? 1 : 0;
                waiting += o.waited ? 1 : 0;
                waitingPastSlack += o.waited && o.pastSlack ? 1 : 0;
                latePlain += a.onTime ? 0 : 1;
                lateOurs += o.onTime ? 0 : 1;
                worstPlain = juce::jmax (worstPlain, a.percent);
                worstOurs = juce::jmax (worstOurs, o.percent);
            }

            const juce::String name = "b5_rt_load_" + juce::String (block) + (bypassed ? "_cache_bypassed" : "_cache_current");
            print (name + "_over_period_where_plain_is_not", overWherePlainIsNot, "blocks");
            print (name + "_over_period_where_plain_is_not_of_which_with_its_work", overWithPlainWork, "blocks");
            print (name + "_plain_over_period_where_plain_is_not", plainOverItself, "blocks");
            print (name + "_over_period_where_plain_is_not_wall_time", overWherePlainIsNotWall, "blocks");
            print (name + "_on_time_blocks_with_a_silent_note", silentOurs, "blocks");
            print (name + "_waiting_blocks_past_slack", waitingPastSlack, "blocks");
            print (name + "_blocks_over_period_plain", overPlain, "blocks");
            print (name + "_blocks_over_period_ours", overOurs, "blocks");
            print (name + "_worst_block_plain", worstPlain, "%");
            print (name + "_worst_block_ours", worstOurs, "%");
            print (name + "_late_blocks_plain", latePlain, "blocks");
            print (name + "_late_blocks_ours", lateOurs, "blocks");
            print (name + "_on_time_blocks_with_a_silent_note_plain", silentPlain, "blocks");
            print (name + "_waiting_blocks", waiting, "blocks");
            print (name + "_plain_worker_steps", (double) (between.steps - before.steps), "steps");
            Bench::printEvents (name, between, after);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && juce::String (argv[1]) == "--without-realtime-rights")
        return runWithoutRealtimeRights (argv[2]);

    juce::ScopedJuceInitialiser_GUI juce;
    Bench bench;
    if (argc == 2 && juce::String (argv[1]) == "--against-plain-only")
    {
        runAgainstThePlainPath (bench);
        return 0;
    }

    const double timeFactor = loopBpm / projectBpm;
    const double pitchFactor = std::pow (2.0, pitchSemitones / 12.0);
    const auto loop = makeLoop();
    std::size_t allocations = 0;
    std::vector<double> scratch;
    scratch.reserve (1);

    // B1: eight held voices on the real-time path, in steady state.
    for (int block : { 64, 256, 1024 })
    {
        const int numBlocks = (int) (4.0 * sampleRate / block);
        const juce::String b (block);
        double cpuOurs = 0.0, meanAlone = 0.0;

        for (bool worker : { true, false })
        {
            bench.useRealtime();
            bench.cache().waitUntilCurrent (60000);
            bench.useWorker (worker, block);
            bench.processor.synth.turnOffAllVoices (false);
            auto notes = bench.eightNotes();
            auto render = [&] { bench.renderBlock ({}, block); };
            bench.renderBlock (notes, block);

            for (int i = 0; i < warmUpFrames / block; ++i)
                timeBlocksInto (scratch, block, 1, render, worker);
            scratch.clear();

            std::vector<double> percents;
            percents.reserve ((size_t) numBlocks);
            std::size_t counted = 0;
            const double cpuBefore = processCpuSeconds();
            const auto fillsBefore = bench.audioThreadFills();
            const auto underrunBefore = bench.underrunFrames();
            {
                testsupport::ScopedMallocCounter counter;
                timeBlocksInto (percents, block, numBlocks, render, worker);
                counted = counter.getCount();
            }
            const double cpuPercent = 100.0 * (processCpuSeconds() - cpuBefore) / (numBlocks * block / sampleRate);
            allocations += counted;
            const auto ours = summarise (std::move (percents));
            const juce::String suffix = worker ? "_ours" : "_audio_thread_alone";

            print ("b1_realtime_" + b + "_mean" + suffix, ours.meanPercent, "%");
            print ("b1_realtime_" + b + "_worst" + suffix, ours.worstPercent, "%");
            print ("b1_realtime_" + b + "_p99" + suffix, ours.p99Percent, "%");

            if (worker)
            {
                print ("b1_realtime_" + b + "_audio_thread_fills_ours", (double) (bench.audioThreadFills() - fillsBefore), "blocks");
                print ("b1_realtime_" + b + "_total_cpu_ours", cpuPercent, "%");

                if (block == 256)
                    print ("b3_underrun_frames_256_steady", (double) (bench.underrunFrames() - underrunBefore), "frames");
                cpuOurs = cpuPercent;
            }
            else
            {
                meanAlone = ours.meanPercent;
            }
        }

        bench.useWorker (false, block);
        const auto direct = directEight (loop, block, numBlocks, timeFactor, pitchFactor);
        print ("b1_realtime_" + b + "_mean_direct", direct.meanPercent, "%");
        print ("b1_realtime_" + b + "_worst_direct", direct.worstPercent, "%");
        print ("b1_realtime_" + b + "_p99_direct", direct.p99Percent, "%");
        print ("b1_realtime_" + b + "_ratio_total_cpu_ours", cpuOurs / direct.meanPercent, "x");
        print ("b1_realtime_" + b + "_ratio_audio_thread_alone", meanAlone / direct.meanPercent, "x");
    }

    // B1: the stretched-audio path, against the real-time path at 256 frames.
    {
        bench.useStretchedAudio();
        bench.processor.synth.turnOffAllVoices (false);
        auto notes = bench.eightNotes();
        bench.renderBlock (notes, 256);
        const int numBlocks = (int) (4.0 * sampleRate / 256);
        std::vector<double> percents;
        percents.reserve ((size_t) numBlocks);
        std::size_t counted = 0;
        {
            testsupport::ScopedMallocCounter counter;
            timeBlocksInto (percents, 256, numBlocks, [&] { bench.renderBlock ({}, 256); });
            counted = counter.getCount();
        }
        allocations += counted;
        const auto stretched = summarise (std::move (percents));
        print ("b1_stretched_256_mean_ours", stretched.meanPercent, "%");
    }

    // B2: eight note-ons in one block on the real-time path, with settled settings (the
    // slice-start cache has rendered the slices' starts for them), and the 24 blocks after it
    // while the voices' stretchers catch up.
    bench.useRealtime();
    const bool cacheCurrent = bench.cache().waitUntilCurrent (60000);

    for (int block : { 64, 256, 1024 })
    {
        for (bool worker : { true, false })
        {
            std::vector<double> noteOnBlocks, followingBlocks;
            noteOnBlocks.reserve (20);
            followingBlocks.reserve (20 * 24);
            bench.useWorker (worker, block);
            const auto underrunBefore = bench.underrunFrames();

            for (int r = 0; r < 20; ++r)
            {
                bench.processor.synth.turnOffAllVoices (false);
                auto notes = bench.eightNotes();
                std::size_t counted = 0;
                {
                    testsupport::ScopedMallocCounter counter;
                    timeBlocksInto (noteOnBlocks, block, 1, [&] { bench.renderBlock (notes, block); }, worker);
                    timeBlocksInto (followingBlocks, block, 24, [&] { bench.renderBlock ({}, block); }, worker);
                    counted = counter.getCount();
                }
                allocations += counted;
            }

            const auto onset = summarise (noteOnBlocks);
            const auto following = summarise (followingBlocks);
            const juce::String b (block), suffix (worker ? "_ours" : "_audio_thread_alone");
            print ("b2_" + b + "_note_on_block_worst" + suffix, onset.worstPercent, "%");
            print ("b2_" + b + "_next_24_blocks_worst" + suffix, following.worstPercent, "%");
            print ("b2_" + b + "_next_24_blocks_p99" + suffix, following.p99Percent, "%");
            print ("b2_" + b + "_next_24_blocks_mean" + suffix, following.meanPercent, "%");

            if (worker && block == 256)
                print ("b3_underrun_frames_256_after_note_ons", (double) (bench.underrunFrames() - underrunBefore), "frames");
        }
    }

    bench.useWorker (false, 256);
    print ("b2_slice_starts_rendered", cacheCurrent ? 1.0 : 0.0, "bool");
    print ("b2_reference_direct_256_block_mean", directEight (loop, 256, 200, timeFactor, pitchFactor).meanPercent, "%");

    // Where a note start's cost goes on the real-time path: the stretcher's reset, its first
    // 256 frames after the reset, and 256 frames of a running note.
    {
        bench.useRealtime();
        bench.processor.synth.turnOffAllVoices (false);
        auto* voice = dynamic_cast<SliceSynthVoice*> (bench.processor.synth.getVoice (0));
        auto& stretcher = voice->getStretcher();
        juce::AudioBuffer<float> buf (2, 256);
        float* ch[2] { buf.getWritePointer (0), buf.getWritePointer (1) };
        double resetSeconds = 0.0, firstSeconds = 0.0, steadySeconds = 0.0;
        const int reps = 20;

        for (int r = 0; r < reps; ++r)
        {
            voice->getPlayer().startSlice (bench.base + r % 8);
            auto t0 = Clock::now();
            stretcher.reset();
            auto t1 = Clock::now();
            stretcher.fill (ch, 0, 256);
            stretcher.read (ch, 256);
            auto t2 = Clock::now();
            stretcher.fill (ch, 0, 256);
            stretcher.read (ch, 256);
            auto t3 = Clock::now();
            resetSeconds += std::chrono::duration<double> (t1 - t0).count();
            firstSeconds += std::chrono::duration<double> (t2 - t1).count();
            steadySeconds += std::chrono::duration<double> (t3 - t2).count();
        }

        const double period = 256.0 / sampleRate / 100.0;
        print ("note_start_reset", resetSeconds / reps / period, "%");
        print ("note_start_first_256", firstSeconds / reps / period, "%");
        print ("note_running_256", steadySeconds / reps / period, "%");
        print ("note_start_ratio", (resetSeconds + firstSeconds) / steadySeconds, "x");
    }

    // B3: four held notes past their precomputed starts, 2 s at real-time pace, then 4 s back to
    // back; and an export after a pause: 1 s paced, 1.2 s of nothing, one note starting with
    // 4 s back to back. Frames that differ from the worker-off render.
    {
        bench.useRealtime();
        bench.cache().waitUntilCurrent (60000);
        bench.useWorker (false, 256);

        const auto underrunBefore = bench.underrunFrames();
        const auto heldReference = bench.pacedThenFast (4, 2.0, 0.0, 4.0, false, true);
        const auto held = bench.pacedThenFast (4, 2.0, 0.0, 4.0, false, false);
        const auto exportReference = bench.pacedThenFast (1, 1.0, 1.2, 4.0, true, true);
        const auto exported = bench.pacedThenFast (1, 1.0, 1.2, 4.0, true, false);
        const auto heldDiffering = differingFrames (held, heldReference), exportDiffering = differingFrames (exported, exportReference);

        print ("b3_paced_then_fast_frames_differing", (double) (heldDiffering + exportDiffering), "frames");
        print ("b3_paced_then_fast_held_notes_frames_differing", (double) heldDiffering, "frames");
        print ("b3_paced_then_fast_export_frames_differing", (double) exportDiffering, "frames");
        print ("b3_paced_then_fast_underrun_frames", (double) (bench.underrunFrames() - underrunBefore), "frames");

        const auto scheduling = bench.processor.sliceRenderAhead.getSchedulingClass();
        std::printf ("b3_worker_scheduling_class: %s\n", scheduling.toRawUTF8());
        print ("b3_worker_realtime", scheduling.startsWith ("SCHED_RR") || scheduling.startsWith ("SCHED_FIFO") ? 1.0 : 0.0, "bool");
    }

    // B4: hosts as they run.
    {
        bench.useRealtime();
        bench.cache().waitUntilCurrent (60000);
        bench.useWorker (false, 512);

        const auto prefilled = bench.hostRun (512, 6.0, 4, false);
        print ("b4_worker_on_share_after_prefill", prefilled.workerShare, "share");
        print ("b4_after_prefill_block_mean", prefilled.meanPercent, "%");

        // The load at the render thread's own priority, above the worker.
        const auto reference = bench.hostRun (256, 3.0, 4, true);
        const auto eventsBefore = Bench::events ({ &bench });
        const auto loaded = bench.hostRun (256, 3.0, 4, false, Bench::hostPriority);
        print ("b4_frames_differing_under_rt_load", (double) differingFrames (loaded.output, reference.output), "frames");
        Bench::printEvents ("b4_rt_load", eventsBefore, Bench::events ({ &bench }));
        print ("b4_rt_load_frames_lost_on_time", (double) loaded.framesLostOnTime, "frames");
        print ("b4_rt_load_frames_lost_on_time_after_a_loss", (double) loaded.framesLostOnTimeAfterALoss, "frames");
        print ("b4_rt_load_frames_lost_in_clean_blocks", (double) loaded.framesLostInCleanBlocks, "frames");
        print ("b4_rt_load_realtime", loaded.realtime ? 1.0 : 0.0, "bool");
        std::printf ("b4_worker_scheduling_class_under_load: %s\n", loaded.scheduling.toRawUTF8());

        // The same with the slice-start cache bypassed: every note starts its stretcher in full.
        {
            bench.cache().setBypassed (true);
            const auto bypassedBefore = Bench::events ({ &bench });
            const auto bypassed = bench.hostRun (256, 3.0, 4, false, Bench::hostPriority);
            bench.cache().setBypassed (false);
            Bench::printEvents ("b4_rt_load_cache_bypassed", bypassedBefore, Bench::events ({ &bench }));
            print ("b4_rt_load_cache_bypassed_frames_lost_on_time", (double) bypassed.framesLostOnTime, "frames");
            print ("b4_rt_load_cache_bypassed_frames_lost_in_clean_blocks", (double) bypassed.framesLostInCleanBlocks, "frames");
        }

        // Four instances, each on a real-time render thread of its own, on two cores; one note of
        // each started again every 40 blocks. The reference: the first instance with its worker off.
        {
            std::vector<std::unique_ptr<Bench>> others;
            std::vector<Bench*> four { &bench };

            for (int i = 0; i < 3; ++i)
            {
                others.push_back (std::make_unique<Bench>());
                four.push_back (others.back().get());
            }

            for (auto* b : four)
            {
                b->useRealtime();
                b->cache().waitUntilCurrent (60000);
                b->useWorker (false, 256);
            }

            const auto alone = Bench::hostRun ({ &bench }, 256, 3.0, 4, true, true, false).front();
            const auto eventsBefore = Bench::events (four);
            const auto together = Bench::hostRun (four, 256, 3.0, 4, false, true, true);
            juce::int64 differing = 0, lostOnTime = 0, lostOnTimeAfterALoss = 0;

            for (const auto& run : together)
            {
                differing += differingFrames (run.output, alone.output);
                lostOnTime += run.framesLostOnTime;
                lostOnTimeAfterALoss += run.framesLostOnTimeAfterALoss;
            }

            print ("b4_frames_differing_four_instances_two_cores", (double) differing, "frames");
            Bench::printEvents ("b4_four_instances", eventsBefore, Bench::events (four));
            print ("b4_four_instances_frames_lost_on_time", (double) lostOnTime, "frames");
            print ("b4_four_instances_frames_lost_on_time_after_a_loss", (double) lostOnTimeAfterALoss, "frames");
        }

        // The claim storm on one core: blocks without a note start over the period, for the plain
        // path, the worker as it runs and the worker whose every step is held until a block claims
        // its lane; and the blocks of that storm over the period where the plain path's same
        // block is not (the claiming blocks apart). From the third block on: the second block
        // after eight notes start makes their reserves, with or without claims.
        {
            const auto plain = bench.claimStorm (false, false);
            const auto unheld = bench.claimStorm (true, false);
            const auto storm = bench.claimStorm (true, true);
            int overPlain = 0, overFree = 0, overStorm = 0, claims = 0, overWherePlainIsNot = 0;
            double worstPlain = 0.0, worstStorm = 0.0;

            for (size_t b = 0; b < plain.size(); ++b)
            {
                claims += storm[b].claimed ? 1 : 0;

                if (b < 2 || plain[b].noteStart)
                    continue;

                overPlain += plain[b].percent > 100.0 ? 1 : 0;
                overFree += unheld[b].percent > 100.0 ? 1 : 0;
                overStorm += storm[b].percent > 100.0 ? 1 : 0;
                worstPlain = juce::jmax (worstPlain, plain[b].percent);
                worstStorm = juce::jmax (worstStorm, storm[b].percent);
                overWherePlainIsNot += storm[b].percent > 100.0 && plain[b].percent <= 100.0 && ! storm[b].claimed ? 1 : 0;
            }

            print ("b4_claim_storm_one_core_blocks_over_period_plain", overPlain, "blocks");
            print ("b4_claim_storm_one_core_blocks_over_period_ours", overFree, "blocks");
            print ("b4_claim_storm_one_core_blocks_over_period_ours_claims", overStorm, "blocks");
            print ("b4_claim_storm_one_core_claims", claims, "blocks");
            print ("b4_claim_storm_one_core_worst_block_plain", worstPlain, "%");
            print ("b4_claim_storm_one_core_worst_block_ours_claims", worstStorm, "%");
            print ("b4_claim_storm_one_core_over_where_plain_is_not", overWherePlainIsNot, "blocks");
        }

        // A process without real-time rights, its render threads ordinary or raised by a broker.
        runChildWithoutRealtimeRights ("ordinary");
        runChildWithoutRealtimeRights ("broker");

        double worstAfterStall = -1.0;
        for (int run = 0; run < 3; ++run)
            worstAfterStall = juce::jmax (worstAfterStall, bench.blockAfterStall (run == 0 ? 1.0 : 0.2, 4));
        print ("b4_block_after_stall_pct", worstAfterStall, "%");
    }

    runAgainstThePlainPath (bench);

    // B7: heap allocations on the rendering thread during B1 and B2.
    print ("b7_allocations", (double) allocations, "calls");
    print ("b7_malloc_counter_available", testsupport::ScopedMallocCounter::isAvailable() ? 1.0 : 0.0, "bool");
    return 0;
}
