#pragma once

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include <chrono>
#include <vector>

#include "engine/stretch/PriorityFollow.h"
#include "engine/stretch/RenderLane.h"

// Renders the slice voices' real-time stretch ahead of the audio thread, on a worker thread
// of its own, so that the stretchers' heavy hops stop landing in the audio blocks.
//
// The contract, against the plain path (the worker off: every note rendered on the audio thread)
// under the same load, block by block: no block is over the period where the plain path's is
// not, no note is silent in a block that is on time, a block that waits ends within its slack
// (never past the period), and what the worker could not do is spread over the blocks as the
// plain path spreads it, never piled into one. Where a condition keeps it from holding that, it
// steps aside and the plain path plays. It holds by construction:
//  - Each pass asks every client for one step: about one stretcher hop of a sounding note's
//    output into its ring, or one input block of a catch-up over frames that a note plays
//    precomputed. A note's stretcher sits in a lane that one thread at a time holds; the lane's
//    states, and the worker's raise above the render thread, are one protocol (RenderLane.h).
//  - The audio thread never renders more than the plain path would: where a note's ring lacks
//    the block (and its hop phase's lead) it makes what the plain path makes, never a reserve for
//    the worker; a catch-up the worker has not kept ahead of the plain path's gets the plain
//    path's steps of the block (CatchUpPace::PlainLine), never more.
//  - The worker keeps a note only where the note holds, beyond the reader, the largest block of
//    late, a fade and one hop's output (the precomputed frames still to play count; frames, no
//    time margin): a note from precomputed frames, whose stretcher it catches up and renders
//    ahead before they end. Below that the note is the audio thread's, as on the plain path, to
//    its end: a note started in full, and one whose ring the worker let run down. So the audio
//    thread needs a lane the worker holds only where a step lasts longer than a hop of the note's
//    audio takes to play: where the step was held off its core.
//  - It steps aside (takes no lane; the audio thread renders every note as on the plain path)
//    where it cannot run above the thread that renders the blocks
//    (PriorityFollow::canRunAboveCurrent: without real-time rights, at the top of the range, FIFO
//    or RR 99, or where the system refused the raise; a step it could not finish in time would
//    cost frames), and where the host's period (the largest block of late) is shorter than
//    shortestPeriod (2 ms: 64 frames at 44.1 kHz), in which a note started again elsewhere (below)
//    would not fit beside the rest of the block.
//  - A block that needs a lane a worker step holds (its ring lacks the block and a fade) waits for
//    it at most once, until its slack (never more than the period) less what it then renders:
//    the lane's frames, or, where the wait ends without it, the note started again elsewhere
//    (three steps of the lane and its steps for the block's frames, or what starts elsewhere have
//    cost of late, where more), and the rest of the block (the most a block has cost the audio
//    thread of the last four, less what this one has cost so far). The wait keeps its core: it
//    tries the lane until the lane is free or the deadline passes, never sleeping or yielding, so
//    no thread of the render thread's priority takes the core meanwhile. For that wait the worker
//    runs one priority step above the waiting thread (waitForLane), so that it reaches its core
//    even where it shares the render thread's; outside waits and claims (below) it is at the
//    class the follow set it to. Nothing changes the scheduling of the audio thread, which the
//    host owns.
//  - A block that may not wait (it waited once already, or its slack is spent) plays what the
//    ring holds and leaves the lane as it is: the next block looks again.
//  - Where the ring runs out with a block that cannot have the lane (its wait ended without it,
//    or it may not wait), or the precomputed frames end there, the block claims the lane: where a
//    step of the worker holds it, that step runs one priority step above the audio thread until
//    it lets go, and no longer, whatever the host does meanwhile (blocks, a bypass, a bounce,
//    nothing), and the worker starts no other step meanwhile; the worker never takes that lane
//    again until a note starts in it. The note plays on in its voice's other lane, in that block:
//    its stretcher from a full reset, its player moved on to the note's input there without
//    reading the audio, the ring's last frames (a fade at most) crossed over into the new run
//    (the precomputed frames' last fade out, the new run's first fade in). Nothing the held step
//    does matters to a later block.
// So no note is silent in any block for want of a frame a worker step holds (the other lane is
// busy only while the voice is prepared: then, and only then, the frames the ring lacks are
// silence, faded, and the note comes back in the first block that has its lane, in time). A note
// started again elsewhere stays in time but is a new run of its stretcher, not the exact
// continuation; its block pays a run's start (about three hops), which the wait left it.
//
// The worker renders only while enabled; switched off, it ends the step in hand and parks, and
// nobody waits for that. It sleeps while no note needs it: a note start, or a block that reads a
// note below its lead, wakes it. Stopping it never cancels it: it ends within the step in hand.
//
// The worker starts at a real-time priority low in its range where the system allows it
// (otherwise at the highest normal one), and follows the thread that renders the blocks (see
// PriorityFollow): one priority step below it where that thread is real-time, at its starting
// class where it is not.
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
    // Switches off and ends the thread (after the step in hand; it is never cancelled).
    void stop();
    bool isStarted() const { return isThreadRunning(); }

    // Switching off lets the worker end its step and park; nothing waits for it.
    void setEnabled (bool shouldRun) noexcept;
    // The plain path, to measure the worker against: held off, it is never switched on (every
    // note is rendered on the audio thread). For benchmarks and tests.
    void holdOff (bool off) noexcept { heldOff = off; if (off) setEnabled (false); }
    bool isEnabled() const noexcept { return enabled.load(); }
    // Times it was switched on since it was made.
    juce::int64 getTimesEnabled() const noexcept { return timesEnabled.load(); }

    // The audio thread, at the start of each block: the block's waits end `slackSeconds` from
    // now at the latest. `deviceWaits` is false for a block that no device waits for (an
    // offline render, a bounce): there a wait may last offlineWaitBudget, as often as needed,
    // and the audio thread does every share of work at once rather than spreading it over the
    // blocks.
    void setWaitBudget (double slackSeconds, bool deviceWaits) noexcept;
    static constexpr double offlineWaitBudget = 1.0;
    // Whether a device waits for the block, and the block's slack.
    bool doesDeviceWait() const noexcept { return deviceWaits.load(); }
    std::chrono::nanoseconds getSlack() const noexcept { return std::chrono::nanoseconds (slackNs.load()); }
    // The audio thread, as it ends rendering a voice's part of the block or the block: what the
    // block has cost it so far counts as its work.
    void markRendered() noexcept;
    // What a block has cost the audio thread of late up to its last render (the most of the last
    // four, their waits apart), in processor time: a wait leaves the block that much, less what
    // it has cost so far.
    std::chrono::nanoseconds getBlockWork() const noexcept { return std::chrono::nanoseconds (blockWorkNs.load()); }

    // The audio thread, before it waits for a lane that a worker step holds, where rendering
    // that lane itself once it has it costs the block `renderTime` (zero: not known). False
    // where the block may not wait: it waited once already, or its slack less `renderTime` and
    // less the rest of the block (what a block has cost of late, less what this one has so far)
    // is spent (counted as a block that could not wait). Otherwise the wait ends at `deadline`:
    // the block's slack less both, so that the block ends within its slack.
    bool beginWait (std::chrono::nanoseconds renderTime, std::chrono::steady_clock::time_point& deadline) noexcept;
    // Since the worker was made: waits that blocks began; blocks that needed a held lane and
    // could not wait; waits that ended without the lane.
    juce::int64 getWaitsBegun() const noexcept { return waitsBegun.load(); }
    juce::int64 getWaitsRefused() const noexcept { return waitsRefused.load(); }
    juce::int64 getWaitsTimedOut() const noexcept { return waitsTimedOut.load(); }
    // The bound of the last wait begun (its deadline less its start), what it left the block
    // after it (the render time it was asked with, and the rest of the block), and how long the
    // longest wait since the worker was made lasted (its start to its end, taken or not), for
    // tests and the benchmark.
    std::chrono::nanoseconds getLastWaitBound() const noexcept { return std::chrono::nanoseconds (lastWaitBoundNs.load()); }
    std::chrono::nanoseconds getLastWaitRenderTime() const noexcept { return std::chrono::nanoseconds (lastWaitRenderNs.load()); }
    std::chrono::nanoseconds getLastWaitRest() const noexcept { return std::chrono::nanoseconds (lastWaitRestNs.load()); }
    std::chrono::nanoseconds getLongestWait() const noexcept { return std::chrono::nanoseconds (longestWaitNs.load()); }
    // The calling thread's processor time (its own clock: time off its core does not count).
    static std::chrono::nanoseconds threadProcessorTime() noexcept;
    // The audio thread: what a note started again elsewhere cost its block (the peak of those of
    // late, an eighth of it forgotten at each), which a wait leaves the block for one.
    void noteRestartCost (std::chrono::nanoseconds cost) noexcept;
    std::chrono::nanoseconds getRestartCost() const noexcept { return std::chrono::nanoseconds (restartCostNs.load()); }

    // How far ahead the worker keeps the notes: two blocks and 20 ms at the rate (a setting
    // change reaches a sounding note at most this much later). The block is the largest the
    // host has sent in the last second or so of audio; called by the audio thread each block.
    void setBlockSize (int frames, double sampleRate) noexcept;
    int getLeadFrames() const noexcept { return leadFrames.load(); }
    int getBlockFrames() const noexcept { return largestBlock.load(); }
    static constexpr int maxLeadFrames = 6144;

    // The audio thread, in each block rendered in real time: moves the worker one priority step
    // below the thread that renders now (see PriorityFollow), and tells whether the worker may
    // take lanes (it can run above that thread). Where the same threads go on, a comparison and
    // no change; a thread's class is read when it first renders and once a second of audio
    // after that.
    void followAudioThreadPriority() noexcept;
    // Whether the worker may take a lane a block may need (see the contract above): it can run
    // above the thread that renders, and the host's period (the largest block of late) is at
    // least shortestPeriod, in which a note started again elsewhere fits.
    bool mayTakeLanes() const noexcept { return lanesAllowed.load() && blocksLongEnough.load(); }
    static constexpr double shortestPeriod = 0.002;

    // The audio thread, where it needs a lane that another thread holds: one wait of the block
    // (beginWait, with what rendering the lane itself then costs it; refused: the block may not
    // wait), the worker raised above this thread meanwhile where a step of it holds the lane
    // (RenderLane::waitFor). A device's wait keeps its core; a block no device waits for sleeps.
    // With `claimIfNotTaken`, a wait that ends without the lane claims it.
    enum class LaneWait { taken, refused, timedOut };
    LaneWait waitForLane (RenderLane& lane, std::chrono::nanoseconds renderTime, bool claimIfNotTaken) noexcept;
    // The audio thread: claims a lane (RenderLane::claim), the worker raised above this thread
    // for the step that holds it, if one does, until that step lets go.
    void claim (RenderLane& lane) noexcept;
    // The worker, in a client's step: takes a lane, and lets go of it (a claimed lane's raise
    // ends here).
    bool takeForStep (RenderLane& lane) noexcept { return lane.takeForStep(); }
    void letGoOfStep (RenderLane& lane) noexcept { lane.letGoOfStep (raise); }

    // Whether a wait or a claim has the worker raised now: it starts no step then.
    bool isWorkerRaised() const noexcept { return raise.isRaised(); }
    // Since the worker was made: raises for waits, raises the system refused (the worker then
    // takes no lane for that thread), and raises a claimed lane's step kept until it let go.
    juce::int64 getRaisesForWaits() const noexcept { return raise.getRaisesForWaits(); }
    juce::int64 getRaisesRefused() const noexcept { return raise.getRaisesRefused(); }
    juce::int64 getRaisesForClaims() const noexcept { return raise.getRaisesForClaims(); }
    // The highest real-time priority this process may set a thread of its own to (99 with
    // CAP_SYS_NICE, otherwise RLIMIT_RTPRIO).
    static int realtimeCeiling() noexcept;

    // For tests: what the follow read and changed so far.
    const PriorityFollow& getPriorityFollow() const noexcept { return follow; }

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
    // Passes the worker's thread made over the clients (each time it woke, and after each pass
    // that did work).
    juce::int64 getPasses() const noexcept { return passes.load(); }

    // The worker thread's scheduling as the system has it now ("SCHED_RR 10", "SCHED_FIFO 39",
    // "SCHED_OTHER"), or empty while the thread has not started.
    juce::String getSchedulingClass() const;

private:
    void run() override;
    Client::Step pass();

    std::vector<Client*> clients;
    std::atomic<bool> enabled { false }, sleeping { false }, deviceWaits { true }, heldOff { false }, blocksLongEnough { true };
    std::atomic<int> leadFrames { 1024 }, largestBlock { 0 };
    // The largest block of the current and of the previous second of audio, and the audio
    // counted into the current one (the audio thread's).
    std::atomic<int> blockNow { 0 }, blockBefore { 0 };
    double framesCounted = 0.0;

    // The block's slack deadline on the steady clock, in nanoseconds, and whether the block
    // has had its wait (the audio thread's).
    std::atomic<juce::int64> slackDeadlineNs { 0 }, slackNs { 0 };
    bool waitedThisBlock = false;
    // The audio thread's processor time at the block's start, its waits in the block, the blocks
    // seen, its processor time where it last rendered, what the last four blocks cost it and the
    // most of those (nanoseconds).
    juce::int64 blockStartCpuNs = 0, waitedNsThisBlock = 0, blocksSeen = 0, blockRenderedCpuNs = 0;
    std::array<juce::int64, 4> recentWorkNs {};
    std::atomic<juce::int64> blockWorkNs { 0 }, restartCostNs { 0 };
    std::atomic<juce::int64> waitsBegun { 0 }, waitsRefused { 0 }, waitsTimedOut { 0 }, lastWaitBoundNs { 0 }, lastWaitRenderNs { 0 }, lastWaitRestNs { 0 },
                             longestWaitNs { 0 };

    // The class the worker started at (-1: not running yet).
    std::atomic<int> startPolicy { -1 }, startPriority { 0 };
    // The follow is the audio thread's; a start or a prepare asks it to begin again.
    PriorityFollow follow;
    std::atomic<bool> followAgain { true }, lanesAllowed { true };
    // The worker's id and class, and its raise above the render thread (RenderLane.h): every
    // change of its scheduling passes through it, so none undoes another.
    WorkerRaise raise;
    // Where the follow's thread is real-time and the worker can run above it: that class.
    bool classAbove (PriorityFollow::Class& above) const noexcept { return follow.raiseTarget (above); }
    void noteRefusal (long long refusedBefore) noexcept;
    // Seconds of audio rendered in real time (the audio thread's), which the follow's reads go by.
    double audioSeconds = 0.0;

    // Changed on every wake(), switch and stop: the worker sleeps on it.
    std::atomic<int> signal { 0 };
    std::atomic<juce::int64> stepsDone { 0 }, idleSleeps { 0 }, timesEnabled { 0 }, passes { 0 };

    JUCE_DECLARE_NON_COPYABLE (SliceRenderAhead)
};
