#pragma once

#include <JuceHeader.h>
#include <atomic>
#include <vector>

// Renders the slice voices' real-time stretch ahead of the audio thread, on a worker thread
// of its own, so that the stretchers' heavy hops stop landing in the audio blocks.
//
// Each pass asks every client for one small step (about one stretcher hop): a client renders a
// sounding note's next frames into its stretcher's ring, or catches a stretcher up over frames
// that a note plays precomputed. The audio thread reads the rings and only renders a note itself
// where the worker has fallen behind; it never waits for the worker.
//
// Render-ahead runs only while it is enabled. The processor enables it while it plays in real
// time at the pace of real time: a render faster than that (an offline bounce, a host's
// non-real-time export, a test that renders block after block) would leave the worker behind at
// every block, and there the audio thread may wait for a step in flight instead.
//
// Threads: clients are added on the message thread before start(); setEnabled(), setBlockSize()
// and the getters are for any thread and neither lock nor allocate.
class SliceRenderAhead : private juce::Thread
{
public:
    struct Client
    {
        virtual ~Client() = default;
        // One step of work ahead of the audio thread, at most `leadFrames` ahead; false when
        // there was nothing to do.
        virtual bool renderAheadStep (int leadFrames) = 0;
        virtual void setRenderAhead (bool workerRuns) = 0;
    };

    SliceRenderAhead();
    ~SliceRenderAhead() override;

    void addClient (Client* client);
    void start();
    void stop();

    void setEnabled (bool shouldRun) noexcept;
    bool isEnabled() const noexcept { return enabled.load(); }

    // How far ahead the worker renders follows the host's block size: twice a block, between
    // 1024 and 4096 frames (a setting change reaches a sounding note at most this much later).
    void setBlockSize (int frames) noexcept;
    int getLeadFrames() const noexcept { return leadFrames.load(); }

    // One pass over the clients, as the worker makes it; true when any of them did work.
    bool runPass();
    // Steps that did work, since the start.
    juce::int64 getStepsDone() const noexcept { return stepsDone.load(); }

private:
    void run() override;

    std::vector<Client*> clients;
    std::atomic<bool> enabled { false };
    std::atomic<int> leadFrames { 1024 };
    std::atomic<juce::int64> stepsDone { 0 };

    JUCE_DECLARE_NON_COPYABLE (SliceRenderAhead)
};

// Tells whether blocks arrive at the pace of real time: it compares the audio rendered with the
// wall-clock time that passed, over windows of at least 50 ms. Audio thread only, no locks.
class RealtimePaceMeter
{
public:
    // Called at the start of every block; returns whether the recent blocks came in real time.
    bool blockStarted (int numFrames, double sampleRate) noexcept;
    bool isPaced() const noexcept { return paced; }

private:
    juce::int64 windowStart = 0, lastBlock = 0;
    double audioSeconds = 0.0;
    bool paced = false;
};
