#pragma once

#include <JuceHeader.h>
#include <atomic>
#include <functional>
#include <vector>

// Renders the slice voices' real-time stretch ahead of the audio thread, on a worker thread
// of its own, so that the stretchers' heavy hops stop landing in the audio blocks.
//
// Each pass asks every client for one small step (about one stretcher hop): a client renders a
// sounding note's next frames into its stretcher's ring, or catches a stretcher up over frames
// that a note plays precomputed. The audio thread reads the rings and renders a note itself
// where the worker has fallen behind and leaves the note free.
//
// Whether the audio thread may wait for a step in flight is decided block by block
// (setAudioMayWait): only a block that arrives well before real time needs it may; any other
// block takes what the ring holds, and where the worker still holds the note the missing frames
// are silence that the note skips when they come (the note stays in time, see ZTXStretch::read).
// The worker renders only while enabled; switched off, it ends the step in hand and parks,
// and nobody waits for that.
//
// The worker runs at a real-time priority below a host's audio threads where the system allows
// it (otherwise at the highest normal one), and sleeps while no note needs it.
//
// Threads: clients are added on the message thread before start(); start() and stop() are for
// the message thread; the setters and getters are for any thread and neither lock nor allocate.
class SliceRenderAhead : private juce::Thread
{
public:
    struct Client
    {
        // What a step found: no note for the worker; every note far enough ahead; work done.
        enum class Step { idle, ahead, worked };

        virtual ~Client() = default;
        // One step of work ahead of the audio thread, at most `leadFrames` ahead.
        virtual Step renderAheadStep (int leadFrames) = 0;
        // Whether every note of the client is `leadFrames` ahead (or needs no worker).
        virtual bool isAhead (int leadFrames) const = 0;
        // The worker the client works for (null: none).
        virtual void attachRenderAhead (SliceRenderAhead* worker) = 0;
    };

    SliceRenderAhead();
    ~SliceRenderAhead() override;

    void addClient (Client* client);
    // Starts the thread where it is not running; it renders once enabled.
    void start();
    // Switches off and ends the thread.
    void stop();
    bool isStarted() const { return isThreadRunning(); }

    // Switching off lets the worker end its step and park; nothing waits for it.
    void setEnabled (bool shouldRun) noexcept;
    bool isEnabled() const noexcept { return enabled.load(); }
    // Times it was switched on since it was made.
    juce::int64 getTimesEnabled() const noexcept { return timesEnabled.load(); }

    // Whether the audio thread may wait for a step in flight in the block it renders now.
    void setAudioMayWait (bool mayWait) noexcept { audioMayWait.store (mayWait); }
    bool mayAudioWait() const noexcept { return audioMayWait.load(); }

    // How far ahead the worker keeps the notes: two host blocks plus 20 ms at the rate (a
    // setting change reaches a sounding note at most this much later). The block is the
    // largest the host has sent since the worker started.
    void setBlockSize (int frames, double sampleRate) noexcept;
    int getLeadFrames() const noexcept { return leadFrames.load(); }
    int getBlockFrames() const noexcept { return largestBlock.load(); }
    static constexpr int maxLeadFrames = 6144;

    // A note that needs the worker started: a sleeping worker wakes up. Any thread.
    void wake() noexcept;

    // One pass over the clients, as the worker makes it; true when any of them did work.
    bool runPass();
    // Whether every client's notes are as far ahead as the worker keeps them.
    bool isCaughtUp() const;
    // Steps that did work, since the start.
    juce::int64 getStepsDone() const noexcept { return stepsDone.load(); }
    // Times the worker went to sleep with no note to render for (it wakes for the next one).
    juce::int64 getIdleSleeps() const noexcept { return idleSleeps.load(); }

    // The worker thread's scheduling, as the system granted it ("SCHED_RR 10", "SCHED_OTHER"),
    // or empty while the thread has not started.
    juce::String getSchedulingClass() const;

private:
    void run() override;
    Client::Step pass();

    std::vector<Client*> clients;
    std::atomic<bool> enabled { false }, audioMayWait { false }, sleeping { false };
    std::atomic<int> leadFrames { 1024 }, largestBlock { 0 };
    // Changed on every wake(), switch and stop: the worker sleeps on it.
    std::atomic<int> signal { 0 };
    std::atomic<juce::int64> stepsDone { 0 }, idleSleeps { 0 }, timesEnabled { 0 };
    std::atomic<int> schedPolicy { -1 }, schedPriority { 0 };

    JUCE_DECLARE_NON_COPYABLE (SliceRenderAhead)
};

// Tells, block by block, how the blocks arrive against the wall clock: the audio rendered
// before a block, less the wall-clock time since, is how far the render runs ahead of real time
// (a block that comes late starts the count again from zero).
//  - A block is early when the render runs more than 20 ms ahead: the audio thread may then
//    wait for the worker, which is switched off.
//  - The worker may run once blocks have kept real time for a whole window (50 ms of wall
//    time) with no early block; an early block, or a pause (a block more than 50 ms later than
//    the audio before it lasted: a stopped device, the gap before an export), starts the window
//    again.
// Audio thread only, no locks. The clock (seconds, any origin) is injectable for tests.
class RealtimePaceMeter
{
public:
    using Clock = std::function<double()>;

    static constexpr double window = 0.05, earlyLead = 0.02, pauseLength = 0.05;

    struct Verdict
    {
        bool workerMayRun = false;
        bool blockIsEarly = false;
    };

    explicit RealtimePaceMeter (Clock clock = {});
    // Not while blocks are rendered.
    void setClock (Clock clock);

    // Called at the start of every block.
    Verdict blockStarted (int numFrames, double sampleRate) noexcept;
    bool isPaced() const noexcept { return verdict.workerMayRun; }
    Verdict getVerdict() const noexcept { return verdict; }

private:
    Clock clock;
    bool started = false;
    double lastStart = 0.0, lastDuration = 0.0, lead = 0.0, pacedSince = 0.0;
    Verdict verdict;
};
