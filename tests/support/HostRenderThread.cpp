#include "HostRenderThread.h"

#include <optional>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace testsupport
{
juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm.load());
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setIsPlaying (playing.load());
    info.setTimeInSamples (samples.load());
    info.setTimeInSeconds ((double) samples.load() / 44100.0);
    return info;
}

void HostPlayHead::advance (int numSamples) noexcept
{
    if (playing.load())
        samples += numSamples;
}

//==============================================================================
bool HostRenderThread::ParameterLane::push (int parameterIndex, float value) noexcept
{
    if (fifo.getFreeSpace() == 0)
        return false;

    const auto scope = fifo.write (1);
    scope.forEach ([&] (int i) { changes[(size_t) i] = { parameterIndex, value }; });
    return true;
}

HostRenderThread::HostRenderThread (juce::AudioProcessor& p, int minBlock, int maxBlock, MidiSource midi)
    : processor (p), minimumBlock (minBlock), maximumBlock (maxBlock), midiSource (std::move (midi)), hostPlayHead (true)
{
    processor.setPlayHead (&playHead);
    ScopedRealtimeProbe::traceLongHolds (&processor.getCallbackLock());
}

HostRenderThread::HostRenderThread (juce::AudioProcessor& p, BlockFunction block, std::function<void()> end, int blockSize)
    : processor (p), minimumBlock (blockSize), maximumBlock (blockSize), onBlock (std::move (block)), onEnd (std::move (end))
{
    start();
}

HostRenderThread::~HostRenderThread()
{
    stop();

    if (hostPlayHead)
        processor.setPlayHead (nullptr);
}

HostRenderThread::ParameterLane& HostRenderThread::addParameterLane()
{
    jassert (! running.load());
    lanes.push_back (std::make_unique<ParameterLane>());
    return *lanes.back();
}

void HostRenderThread::start()
{
    if (running.exchange (true))
        return;

    stopRequested = false;
    thread = std::thread ([this] { run(); });
}

void HostRenderThread::stop()
{
    if (! running.load())
        return;

    stopRequested = true;
    thread.join();
    running = false;
}

bool HostRenderThread::waitForBlocks (int count, int timeoutMilliseconds) const
{
    const auto target = blocksRendered.load() + count;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (blocksRendered.load() < target)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

void HostRenderThread::recordOutput (int frames)
{
    jassert (! running.load());
    recording.setSize (2, juce::jmax (0, frames));
    recording.clear();
    recorded = 0;
}

bool HostRenderThread::waitForRecording (int timeoutMilliseconds) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! isRecorded())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

void HostRenderThread::applyParameterChanges()
{
    const auto& parameters = processor.getParameters();

    for (auto& lane : lanes)
    {
        const auto scope = lane->fifo.read (lane->fifo.getNumReady());
        scope.forEach ([&] (int i)
        {
            const auto [index, value] = lane->changes[(size_t) i];

            // What the VST3 wrapper does with a host's parameter change.
            if (auto* parameter = parameters[index]; parameter != nullptr && parameter->getValue() != value)
            {
                parameter->setValueNotifyingHost (value);
                ++summary.parameterChanges;
            }
        });
    }
}

void HostRenderThread::run()
{
    // Hosts run their audio threads at a real-time priority where the system allows it;
    // JUCE's locks then lend that priority to a thread that holds one the audio thread waits
    // for. Without the permission the thread keeps its normal priority.
    sched_param realtime {};
    realtime.sched_priority = schedulingPriority;
    summary.realtimePriority = sched_setscheduler (0, schedulingPolicy, &realtime) == 0;

    // A broker may make it real-time instead (a process without the right to).
    if (onStart)
    {
        onStart();
        summary.realtimePriority = (sched_getscheduler (0) & ~0x40000000) != SCHED_OTHER;
    }

    // Everything the render thread needs is made before it starts watching itself.
    juce::AudioBuffer<float> buffer (2, maximumBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    juce::Random random (0x5eed);

    ScopedRealtimeProbe::Report watched;
    auto deadline = std::chrono::steady_clock::now();

    while (! stopRequested.load())
    {
        // Watched from the block's MIDI to its output; the wait between blocks is the device's.
        std::optional<ScopedRealtimeProbe> probe;
        probe.emplace();
        const int n = random.nextInt (juce::Range<int> (minimumBlock, maximumBlock + 1));
        // A view of the first n frames: the block needs no buffer of its own.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        midi.clear();

        if (midiSource)
            midiSource (midi, n, random);

        applyParameterChanges();
        const auto begin = std::chrono::steady_clock::now();
        double* state = nullptr;

        {
            const juce::ScopedLock sl (processor.getCallbackLock());

            if (processor.isSuspended())
            {
                block.clear();
                state = &summary.silentMs;
                ++silentBlocks;
            }
            else if (onBlock)
            {
                onBlock (block, midi);
                state = &summary.renderingMs;
                ++renderedBlocks;
            }
            else if (bypassed.load())
            {
                processor.processBlockBypassed (block, midi);
                state = &summary.bypassedMs;
            }
            else
            {
                processor.processBlock (block, midi);
                state = &summary.renderingMs;
                ++renderedBlocks;
            }
        }

        const auto rendered = std::chrono::steady_clock::now();
        const std::chrono::duration<double, std::milli> took = rendered - begin;
        summary.longestBlockMs = juce::jmax (summary.longestBlockMs, took.count());

        for (int c = 0; c < 2; ++c)
        {
            const float* samples = block.getReadPointer (c);

            for (int i = 0; i < n; ++i)
                if (! std::isfinite (samples[i]))
                    ++summary.nonFiniteSamples;
        }

        if (const int at = recorded.load(), room = recording.getNumSamples() - at; room > 0)
        {
            for (int c = 0; c < 2; ++c)
                recording.copyFrom (c, at, block, c, 0, juce::jmin (room, n));

            recorded = at + juce::jmin (room, n);
        }

        watched += probe->getReport();
        probe.reset();

        playHead.advance (n);
        ++summary.blocks;
        ++blocksRendered;

        // A moment between blocks, as a host's audio thread waits for its device, so that a
        // real-time thread leaves the other threads their share of a busy machine.
        if (realtimePaceRate > 0.0)
        {
            // The first blocks fill the device's buffer: they are due at once.
            const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                std::chrono::duration<double> (n / realtimePaceRate));

            if (summary.blocks >= prefillBlocks)
                deadline += length;

            if (afterBlock)
                afterBlock (summary.blocks - 1, std::chrono::duration<double, std::milli> (
                                                    (summary.blocks >= prefillBlocks ? deadline : deadline + length) - rendered).count());

            // A thread that fell far behind (a machine under load) starts a new pace.
            if (std::chrono::steady_clock::now() - deadline > std::chrono::milliseconds (100))
                deadline = std::chrono::steady_clock::now();
            std::this_thread::sleep_until (deadline);
        }
        else
        {
            if (afterBlock)
                afterBlock (summary.blocks - 1, 0.0);

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        const std::chrono::duration<double, std::milli> cycle = std::chrono::steady_clock::now() - begin;
        *state += cycle.count();
    }

    summary.probe = watched;

    if (onEnd)
        onEnd();
}

} // namespace testsupport
