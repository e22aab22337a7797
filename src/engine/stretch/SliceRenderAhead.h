#pragma once

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <vector>

// Renders the slice voices' real-time stretch ahead of the audio thread, on a worker thread
// of its own, so that the stretchers' heavy hops stop landing in the audio blocks.
//
// The rule everything here serves: the worker may save the audio thread work; it never costs a
// frame that the audio thread alone would play, nor a wait past the block's slack. So the audio
// thread never counts on the worker: whatever a note needs in a block and the worker has not
// made, the audio thread makes itself, and whatever must be done by a point in the note (a
// stretcher brought up to its precomputed start before that runs out) it does in bounded shares
// over the blocks before that point wherever the worker has fallen behind.
//
// Each pass asks every client for one small step (about one stretcher hop): a client renders a
// sounding note's next frames into its stretcher's ring, or catches a stretcher up over frames
// that a note plays precomputed. The audio thread reads the rings and renders a note itself
// where the worker has fallen behind and leaves the note free.
//
// The audio thread never waits past the block's deadline: where a block needs frames from a
// note whose step the worker has in hand, it waits for that step at most until the deadline
// (setWaitBudget: the block's slack on the steady clock, or where that is spent, the step's
// own processor time), lending the worker a priority step above its own meanwhile (the notes'
// locks inherit priorities), so the wait lasts no longer than the step's own work. Only a worker
// stalled past the deadline costs frames: they are silence, faded at both ends, and the note
// skips them when they come (it stays in time, see ZTXStretch::read). A worker that the
// machine keeps off its core (a step held off longer than a note's reserve covers, a late block
// that needed a note it held) stands down for a second, and the audio thread does the work.
// The worker renders only while enabled; switched off, it ends the step in hand and parks,
// and nobody waits for that.
//
// The worker starts at a real-time priority low in its range where the system allows it
// (otherwise at the highest normal one). It follows the thread that renders the blocks: one
// priority step below it where that thread is real-time (so never above it, and above the
// host's other real-time threads), at its own starting priority where it is not (a device thread
// at a normal priority: the worker stays above it). It sleeps while no note needs it.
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
    // Whether it renders ahead now: switched on, and not standing down. It stands down for a
    // second after one of its steps was held off its core for longer than a note's reserve
    // covers (real-time threads at or above its priority leave it no time): the audio thread
    // then does all the work, as with the worker off, rather than find the notes it needs held
    // by a worker that does not run.
    bool isWorking() const noexcept
    {
        return enabled.load() && std::chrono::steady_clock::now().time_since_epoch().count() >= standDownEnds.load();
    }
    juce::int64 getTimesStoodDown() const noexcept { return timesStoodDown.load(); }
    // Stands the worker down from now on (the audio thread, where a block late past its slack
    // needs a note the worker holds). No lock, no allocation.
    void standDown() noexcept;
    static constexpr double standDownSeconds = 1.0;
    // Times it was switched on since it was made.
    juce::int64 getTimesEnabled() const noexcept { return timesEnabled.load(); }

    // The audio thread, at the start of each block: any wait for a worker step in this block
    // ends `budgetSeconds` from now at the latest (the block's slack). `deviceWaits` is false
    // for a block that no device waits for (an offline render, a bounce): there the audio thread
    // does every share of work at once rather than spreading it over the blocks.
    //
    // Where the slack is spent before the block's first wait begins (a block started late, a
    // machine that keeps the audio thread from its core), that wait still has half again the
    // worker's longest recent step in the worker's own processor time: what the step's frames
    // would cost the audio thread to make itself, no more (the step runs above the audio
    // thread's priority meanwhile; a step held off its core does not count its time off). The
    // block's later waits share that deadline.
    void setWaitBudget (double budgetSeconds, bool deviceWaits) noexcept;
    // The deadline of a wait that begins now (the audio thread).
    std::chrono::steady_clock::time_point getWaitDeadline() noexcept;
    // The budget of a block that no device waits for.
    static constexpr double offlineWaitBudget = 1.0;
    // Whether a device waits for the block.
    bool doesDeviceWait() const noexcept { return deviceWaits.load(); }

    // How far ahead the worker keeps the notes: two blocks, 20 ms and its step margin at the
    // rate (a setting change reaches a sounding note at most this much later). The block is the
    // largest the host has sent in the last second or so of audio; called by the audio thread
    // each block.
    void setBlockSize (int frames, double sampleRate) noexcept;
    int getLeadFrames() const noexcept { return leadFrames.load(); }
    int getBlockFrames() const noexcept { return largestBlock.load(); }
    static constexpr int maxLeadFrames = 6144;

    // What a note's ring must hold beyond the next block before the worker takes it: the frames
    // that play while one of its steps is in hand, as long as its steps took of late in wall
    // time (held off its core in the middle of a step, it holds the note that long), at most
    // 20 ms. Below that the ring is the audio thread's to fill, so that the audio thread never
    // needs a note the worker holds unless a step takes longer than any step of late.
    int getReserveFrames() const noexcept { return largestBlock.load() + stepMarginFrames.load(); }
    static constexpr double maxStepMargin = 0.02;

    // The audio thread, in each block rendered in real time: where another thread renders than
    // the one before (or the first block since the host prepared), reads that thread's
    // scheduling and moves the worker one priority step below it, or back to its own starting
    // priority where the thread is not real-time. Otherwise a comparison, no system call.
    void followAudioThreadPriority() noexcept;

    // The audio thread, around a wait for a worker step: where it is the real-time thread the
    // worker follows, it rises one priority step for the wait, so that the step it lends its
    // priority to runs at once, ahead of the host's other real-time threads of its own priority
    // (the render threads of other instances keeping every core busy), and lasts only its own
    // work. True when it rose; endWaitBoost() then puts it back.
    bool beginWaitBoost() noexcept;
    void endWaitBoost() noexcept;

    // A note that needs the worker started: a sleeping worker wakes up. Any thread.
    void wake() noexcept;

    // One pass over the clients, as the worker makes it; true when any of them did work.
    bool runPass();
    // Whether every client's notes are as far ahead as the worker keeps them.
    bool isCaughtUp() const;
    // Steps that did work, since the start.
    juce::int64 getStepsDone() const noexcept { return stepsDone.load(); }
    // The longest processor time a step took of late (what a wait past a spent slack allows for).
    std::chrono::nanoseconds getRecentStepProcessorTime() const noexcept { return std::chrono::nanoseconds (recentLongestStepCpuNs.load()); }
    // Times the worker went to sleep with no note to render for (it wakes for the next one).
    juce::int64 getIdleSleeps() const noexcept { return idleSleeps.load(); }

    // The worker thread's scheduling as the system has it now ("SCHED_RR 10", "SCHED_FIFO 39",
    // "SCHED_OTHER"), or empty while the thread has not started.
    juce::String getSchedulingClass() const;

private:
    void run() override;
    // One pass; the worker's own passes stand down where a step was held off its core.
    Client::Step pass (bool mayStandDown);
    static juce::int64 threadCpuNs() noexcept;

    std::vector<Client*> clients;
    std::atomic<bool> enabled { false }, sleeping { false }, deviceWaits { true };
    std::atomic<juce::int64> timesStoodDown { 0 };
    // When the stand-down ends, in ticks of the steady clock (0: none).
    std::atomic<std::chrono::steady_clock::rep> standDownEnds { 0 };
    std::atomic<int> leadFrames { 1024 }, largestBlock { 0 }, stepMarginFrames { 0 };
    // The longest wall time a step took of late (it fades by half over about 700 steps).
    std::atomic<juce::int64> recentLongestStepNs { 0 };
    // The largest block of the current and of the previous second of audio, and the audio
    // counted into the current one (the audio thread's).
    std::atomic<int> blockNow { 0 }, blockBefore { 0 };
    double framesCounted = 0.0;
    std::atomic<juce::int64> waitDeadlineNs { 0 };
    // The deadline of the block's first wait, once it has begun (0: none yet), and the longest
    // processor time a step took of late (fading by half over about 700 steps).
    std::atomic<juce::int64> firstWaitDeadlineNs { 0 }, recentLongestStepCpuNs { 0 };
    std::atomic<int> workerTid { 0 };
    // The thread whose priority the worker follows, and whether it must be read again (a start
    // or a prepare since).
    std::atomic<pthread_t> followedThread {};
    std::atomic<bool> followAgain { true };
    // That thread's scheduling as last read (its own: read and written only by it).
    int followedPolicy = SCHED_OTHER, followedPriority = 0;
    // The worker's scheduling when it started (it returns there below a thread that is not
    // real-time).
    std::atomic<int> startPolicy { -1 }, startPriority { 0 };
    // Changed on every wake(), switch and stop: the worker sleeps on it.
    std::atomic<int> signal { 0 };
    std::atomic<juce::int64> stepsDone { 0 }, idleSleeps { 0 }, timesEnabled { 0 };

    JUCE_DECLARE_NON_COPYABLE (SliceRenderAhead)
};

// Tells, block by block, how the blocks arrive against the wall clock. The audio rendered
// before a block, less the wall-clock time since the first, is the render's level; a block's
// lead is how far that level stands above its reference: the lowest level of the last second
// at the end of a run of blocks, where the next block came at the pace of real time (after a
// gap of at least three quarters of the block before it; blocks that come back to back fill a
// buffer, catch up or run ahead). So the lead measures the rate of the last second of blocks,
// not an offset that only grows: a late callback that is caught up, a device clock that drifts
// against the system's or an export that the host did not flag are forgotten within a second.
// A buffer filled at the start, or again after a stop or an xrun, is forgotten sooner: once a
// run of blocks back to back is followed by a window of blocks all at pace, the levels before
// it no longer count (a render that runs ahead comes back to back again within the window).
// (With no block at pace for a second, the last reference holds.)
//  - A block is early when the lead exceeds 20 ms and the longest gap between two blocks of the
//    last second or so (the host's period, where it renders a period as several blocks back to
//    back): the render runs faster than real time (an offline render that the host does not
//    flag, a burst). The audio thread then stretches the notes itself, and the worker is off.
//  - The worker may run once blocks have kept real time for a whole window (50 ms of wall
//    time) with no early block; an early block, or a pause (a level 50 ms, and a period, below
//    its reference: a stopped device, the gap before an export), starts the window again.
//  - The slack is how long the block could wait and still be in time: half its own length plus
//    its lead.
// Audio thread only, no locks. The clock (seconds, any origin) is injectable for tests.
class RealtimePaceMeter
{
public:
    using Clock = std::function<double()>;

    static constexpr double window = 0.05, earlyLead = 0.02, pauseLength = 0.05;
    // How long the reference and the host's period are remembered.
    static constexpr double memory = 1.0;

    struct Verdict
    {
        bool workerMayRun = false;
        bool blockIsEarly = false;
        double slack = 0.0;
    };

    explicit RealtimePaceMeter (Clock clock = {});
    // Not while blocks are rendered.
    void setClock (Clock clock);

    // Called at the start of every block.
    Verdict blockStarted (int numFrames, double sampleRate) noexcept;
    bool isPaced() const noexcept { return verdict.workerMayRun; }
    Verdict getVerdict() const noexcept { return verdict; }

private:
    // The reference: the lowest level of each eighth of the memory, the current one last.
    static constexpr int numSpans = 8;
    // Moves the spans on to `now`, and notes a level (unless none is given).
    void noteLevel (double now, double value) noexcept;
    double reference() noexcept;
    void notePeriod (double gap, double now) noexcept;

    Clock clock;
    bool started = false;
    double lastStart = 0.0, lastDuration = 0.0, level = 0.0, pacedSince = 0.0, lastReference = 0.0;
    std::array<double, numSpans> lowest {};
    int span = 0;
    double spanSince = 0.0;
    double periodNow = 0.0, periodBefore = 0.0, periodSince = 0.0;
    // The block before came back to back; since when every block has come at pace after a run
    // of such blocks (negative: not since the last run).
    bool afterRun = false;
    double steadySince = -1.0;
    Verdict verdict;
};
