#include "SliceRenderAhead.h"

#include "engine/stretch/FutexWait.h"

#include <algorithm>
#include <limits>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SCHED_RESET_ON_FORK
 #define SCHED_RESET_ON_FORK 0x40000000
#endif

SliceRenderAhead::SliceRenderAhead() : juce::Thread ("Render Ahead") {}

SliceRenderAhead::~SliceRenderAhead()
{
    stop();
}

void SliceRenderAhead::addClient (Client* client)
{
    jassert (! isThreadRunning());

    if (client != nullptr && ! isThreadRunning())
    {
        clients.push_back (client);
        client->attachRenderAhead (this);
    }
}

void SliceRenderAhead::start()
{
    // A host prepares again where it may go on from another thread: the next block looks.
    followAgain = true;

    if (isThreadRunning())
        return;

    largestBlock = 0;
    blockNow = 0;
    blockBefore = 0;
    startPolicy = -1;
    raise.attach (0, {});
    lanesAllowed = true;

    // A real-time class, low in its range: above every ordinary thread, below the audio threads
    // of hosts (JUCE maps 1 of 10 to about 10 of 99). Where the system refuses it, the highest
    // ordinary priority.
    juce::Thread::RealtimeOptions options;
    options.priority = 1;

    if (! startRealtimeThread (options))
        startThread (juce::Thread::Priority::highest);
}

void SliceRenderAhead::stop()
{
    enabled = false;
    largestBlock = 0;
    blockNow = 0;
    blockBefore = 0;
    signalThreadShouldExit();
    signal.fetch_add (1);
    futex::wakeAll (signal);
    raise.wake();
    // A step is one hop of one note: the thread ends within it, however busy the machine.
    // Cancelling it instead would abort the process.
    stopThread (-1);
    // The id may go to another thread of the process now: nothing sets its scheduling.
    raise.attach (0, {});
}

void SliceRenderAhead::setEnabled (bool shouldRun) noexcept
{
    shouldRun = shouldRun && ! heldOff.load();

    // Switched off, the worker parks after the step in hand; nobody waits for that.
    if (enabled.exchange (shouldRun) != shouldRun && shouldRun)
    {
        timesEnabled.fetch_add (1, std::memory_order_relaxed);
        wake();
    }
}

void SliceRenderAhead::setBlockSize (int frames, double sampleRate) noexcept
{
    const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    const int block = juce::jlimit (0, maxLeadFrames / 2, frames);

    // A second of audio at a time: the largest block of the one before still counts, so the
    // lead follows the blocks in use and forgets a single large one.
    framesCounted += juce::jmax (0, frames);
    audioSeconds += juce::jmax (0, frames) / rate;

    if (framesCounted >= rate)
    {
        framesCounted = 0.0;
        blockBefore.store (blockNow.load());
        blockNow.store (0);
    }

    if (block > blockNow.load())
        blockNow.store (block);

    const int largest = juce::jmax (blockNow.load(), blockBefore.load());

    if (largest != largestBlock.load())
        largestBlock.store (largest);

    const int lead = juce::jlimit (256, maxLeadFrames, 2 * largest + (int) std::ceil (0.02 * rate));
    leadFrames.store (lead);
    // The host's period: a note started again elsewhere fits in blocks of it.
    blocksLongEnough.store (largest >= shortestPeriod * rate);
}

namespace
{
    juce::int64 steadyNs() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    std::chrono::steady_clock::time_point steadyAt (juce::int64 ns) noexcept
    {
        return std::chrono::steady_clock::time_point (std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::nanoseconds (ns)));
    }
}

void SliceRenderAhead::setWaitBudget (double slackSeconds, bool deviceWaitsForBlock) noexcept
{
    deviceWaits = deviceWaitsForBlock;
    const double slack = ! deviceWaitsForBlock ? offlineWaitBudget
                       : std::isfinite (slackSeconds) ? juce::jlimit (0.0, offlineWaitBudget, slackSeconds) : 0.0;
    const auto now = steadyNs();
    slackNs.store ((juce::int64) (slack * 1.0e9), std::memory_order_relaxed);
    slackDeadlineNs.store (now + (juce::int64) (slack * 1.0e9));
    waitedThisBlock = false;

    // What the block before cost this thread up to its last render, its wait apart (the thread's
    // own clock: time off its core does not count; a wait keeps its core, so its length is the
    // time it took), and the most of that over the last four blocks.
    if (blockStartCpuNs > 0 && blockRenderedCpuNs > blockStartCpuNs)
    {
        recentWorkNs[(size_t) (blocksSeen++ % recentWorkNs.size())] = juce::jmax ((juce::int64) 0, blockRenderedCpuNs - blockStartCpuNs - waitedNsThisBlock);
        blockWorkNs.store (*std::max_element (recentWorkNs.begin(), recentWorkNs.end()), std::memory_order_relaxed);
    }

    blockStartCpuNs = threadProcessorTime().count();
    blockRenderedCpuNs = 0;
    waitedNsThisBlock = 0;
}

void SliceRenderAhead::markRendered() noexcept
{
    blockRenderedCpuNs = threadProcessorTime().count();
}

bool SliceRenderAhead::beginWait (std::chrono::nanoseconds renderTime, std::chrono::steady_clock::time_point& deadline) noexcept
{
    const auto now = steadyNs();

    // Where no device waits, the wait lasts what the step takes (within the offline budget).
    if (! deviceWaits.load())
    {
        deadline = steadyAt (now + (juce::int64) (offlineWaitBudget * 1.0e9));
        waitsBegun.fetch_add (1, std::memory_order_relaxed);
        lastWaitBoundNs.store ((juce::int64) (offlineWaitBudget * 1.0e9), std::memory_order_relaxed);
        return true;
    }

    // What the block then needs to render the lane itself comes off its slack, and so does what
    // it still renders after that: the rest of what a block has cost this thread of late, less
    // what this one has cost it so far.
    const auto soFar = threadProcessorTime().count() - blockStartCpuNs;
    const auto rest = blockStartCpuNs > 0 ? juce::jmax ((juce::int64) 0, blockWorkNs.load (std::memory_order_relaxed) - soFar) : 0;
    const auto until = slackDeadlineNs.load() - juce::jmax ((juce::int64) 0, (juce::int64) renderTime.count()) - rest;

    if (waitedThisBlock || until <= now)
    {
        waitsRefused.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    waitedThisBlock = true;
    waitsBegun.fetch_add (1, std::memory_order_relaxed);
    lastWaitBoundNs.store (until - now, std::memory_order_relaxed);
    lastWaitRenderNs.store ((juce::int64) renderTime.count(), std::memory_order_relaxed);
    lastWaitRestNs.store (rest, std::memory_order_relaxed);
    deadline = steadyAt (until);
    return true;
}

int SliceRenderAhead::realtimeCeiling() noexcept
{
    // CAP_SYS_NICE in the calling thread's effective set: any priority.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};

    if (syscall (SYS_capget, &header, data) == 0 && (data[CAP_TO_INDEX (CAP_SYS_NICE)].effective & CAP_TO_MASK (CAP_SYS_NICE)) != 0)
        return PriorityFollow::highestPriority;

    rlimit limit {};

    if (getrlimit (RLIMIT_RTPRIO, &limit) != 0)
        return 0;

    return limit.rlim_cur == RLIM_INFINITY ? PriorityFollow::highestPriority
                                           : (int) juce::jmin ((rlim_t) PriorityFollow::highestPriority, limit.rlim_cur);
}

void SliceRenderAhead::followAudioThreadPriority() noexcept
{
    // The worker's id and starting class come once it runs; until then, the next block looks.
    if (raise.getThread() <= 0 || startPolicy.load() < 0)
        return;

    if (followAgain.exchange (false))
        follow.restart ({ startPolicy.load(), startPriority.load() });

    PriorityFollow::Class target;

    // (A raised worker keeps its raise: whoever sets it back applies this class.)
    if (follow.blockStarted ((int) gettid(), audioSeconds, PriorityFollow::readCallingThread, realtimeCeiling, target))
        raise.follow (target);

    // A worker that may take lanes again is woken for the notes that sound.
    const bool allowed = follow.canRunAboveCurrent();

    if (allowed != lanesAllowed.load())
    {
        lanesAllowed = allowed;

        if (allowed)
            wake();
    }
}

void SliceRenderAhead::noteRefusal (long long refusedBefore) noexcept
{
    // The worker cannot run above this thread: it takes no lane while the thread renders.
    if (raise.getRaisesRefused() != refusedBefore)
    {
        follow.raiseRefused();
        lanesAllowed = false;
    }
}

SliceRenderAhead::LaneWait SliceRenderAhead::waitForLane (RenderLane& lane, std::chrono::nanoseconds renderTime,
                                                          bool claimIfNotTaken) noexcept
{
    std::chrono::steady_clock::time_point deadline;

    if (! beginWait (renderTime, deadline))
        return LaneWait::refused;

    PriorityFollow::Class above;
    const bool raises = classAbove (above);
    const auto refusedBefore = raise.getRaisesRefused();
    const auto began = steadyNs();
    const bool taken = lane.waitFor (raise, raises ? &above : nullptr, deadline, deviceWaits.load(), claimIfNotTaken);
    const auto lasted = steadyNs() - began;
    waitedNsThisBlock += lasted;

    if (lasted > longestWaitNs.load())
        longestWaitNs.store (lasted);

    noteRefusal (refusedBefore);

    if (taken)
        return LaneWait::taken;

    waitsTimedOut.fetch_add (1, std::memory_order_relaxed);
    return LaneWait::timedOut;
}

void SliceRenderAhead::claim (RenderLane& lane) noexcept
{
    PriorityFollow::Class above;
    const auto refusedBefore = raise.getRaisesRefused();
    lane.claim (raise, classAbove (above) ? &above : nullptr);
    noteRefusal (refusedBefore);
}

void SliceRenderAhead::wake() noexcept
{
    signal.fetch_add (1);

    if (sleeping.load())
        futex::wakeAll (signal);
}

SliceRenderAhead::Client::Step SliceRenderAhead::pass()
{
    auto found = Client::Step::idle;
    const int lead = leadFrames.load();

    for (auto* c : clients)
    {
        // Raised for a block's wait or a claimed lane's step: no new step until it is set back.
        if (raise.isRaised())
            return Client::Step::worked;

        const auto step = c->renderAheadStep (lead);

        if (step == Client::Step::worked)
            stepsDone.fetch_add (1, std::memory_order_relaxed);

        found = juce::jmax (found, step);
    }

    return found;
}

bool SliceRenderAhead::runPass()
{
    return pass() == Client::Step::worked;
}

bool SliceRenderAhead::isCaughtUp() const
{
    const int lead = leadFrames.load();

    for (auto* c : clients)
        if (! c->isAhead (lead))
            return false;

    return true;
}

void SliceRenderAhead::noteRestartCost (std::chrono::nanoseconds cost) noexcept
{
    const auto peak = restartCostNs.load (std::memory_order_relaxed);
    restartCostNs.store (juce::jmax ((juce::int64) cost.count(), peak - peak / 8), std::memory_order_relaxed);
}

std::chrono::nanoseconds SliceRenderAhead::threadProcessorTime() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds (t.tv_sec) + std::chrono::nanoseconds (t.tv_nsec);
}

juce::String SliceRenderAhead::getSchedulingClass() const
{
    const int tid = raise.getThread();
    sched_param param {};
    const int read = tid > 0 && isThreadRunning() ? sched_getscheduler (tid) : -1;

    if (read < 0 || sched_getparam (tid, &param) != 0)
        return {};

    const int policy = read & ~SCHED_RESET_ON_FORK;

    switch (policy)
    {
        case SCHED_RR:    return "SCHED_RR " + juce::String (param.sched_priority);
        case SCHED_FIFO:  return "SCHED_FIFO " + juce::String (param.sched_priority);
        case SCHED_OTHER: return "SCHED_OTHER";
        default:          return "policy " + juce::String (policy);
    }
}

void SliceRenderAhead::run()
{
    {
        PriorityFollow::Class own;

        if (PriorityFollow::readCallingThread (own))
        {
            startPriority = own.priority;
            startPolicy = own.policy;
        }

        raise.attach ((int) gettid(), own);
    }

    while (! threadShouldExit())
    {
        // Any change after this look ends the sleep below at once.
        const int seen = signal.load();
        auto found = Client::Step::idle;

        // Raised for a block's wait (or in the instant a claim's raise is made or set back): no
        // step until it follows again, which the thread that set it back wakes it for.
        if (raise.isRaised())
        {
            raise.waitWhileRaised ([this] { return threadShouldExit(); });
            continue;
        }

        if (enabled.load())
        {
            passes.fetch_add (1, std::memory_order_relaxed);
            found = pass();

            if (found == Client::Step::worked)
                continue;
        }

        // Switched off (parked), no note needs the worker, or every note it keeps holds its lead:
        // sleep until a note needs it (a note start, a block that read a note below its lead).
        if (enabled.load() && found == Client::Step::idle)
            idleSleeps.fetch_add (1);

        sleeping = true;

        if (! threadShouldExit())
            futex::waitWhile (signal, seen);

        sleeping = false;
    }
}
