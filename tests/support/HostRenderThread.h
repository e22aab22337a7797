#pragma once

#include <sched.h>

#include <JuceHeader.h>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include "RealtimeProbe.h"

namespace testsupport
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
// through processBlockBypassed while the host bypasses it. Blocks take random lengths
// between the two given, filled with MIDI by the MIDI source.
//
// A block function, where given, runs in place of processBlock (under the lock, unless
// suspended): it renders and reads what the audio thread may read. Made with one, the
// thread renders blocks of one length and starts at once; the end function then runs on the
// render thread after the last block.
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
        // Whether the system let the thread run at a real-time priority, as hosts run theirs.
        bool realtimePriority = false;
    };

    using BlockFunction = std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>;

    HostRenderThread (juce::AudioProcessor& processor, int minimumBlock, int maximumBlock, MidiSource midi = {});
    // Starts at once.
    HostRenderThread (juce::AudioProcessor& processor, BlockFunction onBlock, std::function<void()> onEnd = {},
                      int blockSize = 256);
    // Stops and joins.
    ~HostRenderThread();

    void start();
    void stop();
    bool isRunning() const noexcept { return running.load(); }

    // The real-time class and priority the thread asks for (before start()): SCHED_FIFO, or
    // SCHED_RR, either with the reset-on-fork flag that desktop audio threads carry.
    int schedulingPolicy = SCHED_FIFO, schedulingPriority = 40;
    // Runs on the thread before its first block, after it asked for its class (a broker that
    // makes it real-time, in a process that may not do so itself). Set before start().
    std::function<void()> onStart;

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
    // A sample rate makes the thread keep the pace of real time at that rate, each block
    // starting when the previous one would have finished playing, as a device drives a host;
    // without one it renders the next block 0.2 ms after the last. Set before start().
    double realtimePaceRate = 0.0;
    HostPlayHead playHead;

    // Blocks rendered back to back at the start, as a device that asks for several periods to
    // fill its buffer (with a pace rate only). Set before start().
    int prefillBlocks = 1;

    // Runs on the render thread after each block (must not allocate), with the block's index and
    // how long before it was due it ended: with a pace rate, a block is due when the next one is
    // due to start (the first blocks, back to back, a period after the first), and a late one
    // has a negative time; without one, 0. Set before start().
    std::function<void (juce::int64 block, double msBeforeDue)> afterBlock;

    // Keeps the first `frames` frames of output (made before start(): nothing is allocated on
    // the render thread); isRecorded() turns true once they are all in.
    void recordOutput (int frames);
    bool isRecorded() const noexcept { return recorded.load() >= recording.getNumSamples() && recording.getNumSamples() > 0; }
    const juce::AudioBuffer<float>& getRecording() const noexcept { return recording; }
    // Waits until the recording is full; false on timeout.
    bool waitForRecording (int timeoutMilliseconds = 60000) const;

    juce::int64 getBlocksRendered() const noexcept { return blocksRendered.load(); }
    // Blocks rendered, and blocks left silent because the processor was suspended.
    std::atomic<int> renderedBlocks { 0 }, silentBlocks { 0 };
    // Waits until the thread has rendered this many more blocks; false on timeout.
    bool waitForBlocks (int count, int timeoutMilliseconds = 10000) const;

    Summary getSummary() const { return summary; }

private:
    void run();
    void applyParameterChanges();

    juce::AudioProcessor& processor;
    const int minimumBlock, maximumBlock;
    MidiSource midiSource;
    const BlockFunction onBlock;
    const std::function<void()> onEnd;
    // The thread's play head is the processor's (only when it renders the processor itself).
    const bool hostPlayHead = false;
    std::vector<std::unique_ptr<ParameterLane>> lanes;

    juce::AudioBuffer<float> recording;
    std::atomic<int> recorded { 0 };

    std::thread thread;
    std::atomic<bool> running { false }, stopRequested { false };
    std::atomic<juce::int64> blocksRendered { 0 };
    Summary summary;
};

} // namespace testsupport
