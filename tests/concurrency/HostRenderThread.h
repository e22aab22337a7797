#pragma once

#include <JuceHeader.h>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include "support/RealtimeProbe.h"

namespace concurrencytest
{
// A play head as a host gives one: a tempo that other threads may change, and a position
// that the render thread advances by each block while the host plays.
class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    void advance (int numSamples) noexcept;

    std::atomic<double> bpm { 120.0 };
    std::atomic<bool> playing { false };

private:
    std::atomic<juce::int64> samples { 0 };
};

// Renders a processor on its own thread as a plug-in host does: host parameter changes are
// applied on this thread before each block (as the VST3 wrapper does), then the block runs
// under the processor's callback lock, as silence while the processor is suspended, and
// through processBlockBypassed while the host bypasses it. Blocks take random lengths.
//
// While it runs, the thread watches itself (ScopedRealtimeProbe) and checks every output
// sample; the summary is read after stop().
class HostRenderThread
{
public:
    // Fills the block's MIDI; runs on the render thread and must not allocate.
    using MidiSource = std::function<void (juce::MidiBuffer&, int numSamples, juce::Random&)>;

    struct Summary
    {
        juce::int64 blocks = 0, nonFiniteSamples = 0, parameterChanges = 0;
        // Time by what the blocks did: rendered, silent (suspended), bypassed.
        double renderingMs = 0.0, silentMs = 0.0, bypassedMs = 0.0;
        testsupport::ScopedRealtimeProbe::Report probe;
        double longestBlockMs = 0.0;
    };

    HostRenderThread (juce::AudioProcessor& processor, int minimumBlock, int maximumBlock, MidiSource midi = {});
    ~HostRenderThread();

    void start();
    void stop();
    bool isRunning() const noexcept { return running.load(); }

    // One producer's queue of host parameter changes (parameter index, normalised value).
    // Each producing thread uses its own lane; lanes are made before start().
    class ParameterLane
    {
    public:
        bool push (int parameterIndex, float value) noexcept;

    private:
        friend class HostRenderThread;
        juce::AbstractFifo fifo { 1024 };
        std::array<std::pair<int, float>, 1024> changes {};
    };

    ParameterLane& addParameterLane();

    std::atomic<bool> bypassed { false };
    HostPlayHead playHead;

    juce::int64 getBlocksRendered() const noexcept { return blocksRendered.load(); }
    // Waits until the thread has rendered this many more blocks; false on timeout.
    bool waitForBlocks (int count, int timeoutMilliseconds = 10000) const;

    Summary getSummary() const { return summary; }

private:
    void run();
    void applyParameterChanges();

    juce::AudioProcessor& processor;
    const int minimumBlock, maximumBlock;
    MidiSource midiSource;
    std::vector<std::unique_ptr<ParameterLane>> lanes;

    std::thread thread;
    std::atomic<bool> running { false }, stopRequested { false };
    std::atomic<juce::int64> blocksRendered { 0 };
    Summary summary;
};

// Ends the test program with a message when a step takes far longer than it ever should
// (a deadlock), instead of waiting for the test runner's timeout.
class Watchdog
{
public:
    Watchdog (const char* what, int seconds);
    ~Watchdog();

private:
    std::thread thread;
    std::atomic<bool> done { false };
};
} // namespace concurrencytest
