#include "SliceRenderAhead.h"

#include "engine/stretch/FutexWait.h"

#include <algorithm>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

SliceRenderAhead::SliceRenderAhead() : juce::Thread ("Slice Render Ahead") {}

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
    workerTid = 0;
    startPolicy = -1;
    recentLongestStepNs = 0;
    recentLongestStepCpuNs = 0;
    stepMarginFrames = 0;
    standDownEnds = 0;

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
    stopThread (5000);
}

void SliceRenderAhead::setEnabled (bool shouldRun) noexcept
{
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

    const double margin = juce::jmin (maxStepMargin, 1.0e-9 * (double) recentLongestStepNs.load (std::memory_order_relaxed));
    stepMarginFrames.store ((int) std::ceil (margin * rate));

    const int lead = 2 * largest + (int) std::ceil (0.02 * rate) + stepMarginFrames.load();
    leadFrames.store (juce::jlimit (256, maxLeadFrames, lead));
}

void SliceRenderAhead::setWaitBudget (double budgetSeconds, bool deviceWaitsForBlock) noexcept
{
    deviceWaits = deviceWaitsForBlock;
    const double budget = std::isfinite (budgetSeconds) ? juce::jlimit (0.0, offlineWaitBudget, budgetSeconds) : 0.0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    waitDeadlineNs.store (std::chrono::duration_cast<std::chrono::nanoseconds> (now).count() + (juce::int64) (budget * 1.0e9));
    firstWaitDeadlineNs.store (0);
}

std::chrono::steady_clock::time_point SliceRenderAhead::getWaitDeadline() noexcept
{
    using namespace std::chrono;
    auto deadline = firstWaitDeadlineNs.load();

    if (deadline == 0)
    {
        const auto now = duration_cast<nanoseconds> (steady_clock::now().time_since_epoch()).count();
        deadline = juce::jmax (waitDeadlineNs.load(), now + recentLongestStepCpuNs.load() * 3 / 2);
        firstWaitDeadlineNs.store (deadline);
    }

    return steady_clock::time_point (duration_cast<steady_clock::duration> (nanoseconds (deadline)));
}

void SliceRenderAhead::followAudioThreadPriority() noexcept
{
    const auto self = pthread_self();

    if (! followAgain.load (std::memory_order_relaxed) && pthread_equal (followedThread.load (std::memory_order_relaxed), self))
        return;

    // The worker's thread id and starting class come once it runs; until then, the next block
    // looks again.
    const int tid = workerTid.load();
    const int basePolicy = startPolicy.load();

    if (tid <= 0 || basePolicy < 0)
        return;

    followAgain = false;
    followedThread = self;

    sched_param own {};
    const int policy = sched_getscheduler (0);
    const bool realtime = (policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam (0, &own) == 0;
    followedPolicy = realtime ? policy : SCHED_OTHER;
    followedPriority = realtime ? own.sched_priority : 0;

    // One step below a real-time audio thread: above the host's other real-time threads, and
    // never in the audio thread's way; below one at the lowest real-time priority, an ordinary
    // thread. Below a thread that is not real-time, where the worker started.
    int targetPolicy = basePolicy;
    sched_param target {};
    target.sched_priority = startPriority.load();

    if (realtime)
    {
        targetPolicy = own.sched_priority >= 2 ? policy : SCHED_OTHER;
        target.sched_priority = own.sched_priority >= 2 ? own.sched_priority - 1 : 0;
    }

    sched_setscheduler (tid, targetPolicy, &target);
}

bool SliceRenderAhead::beginWaitBoost() noexcept
{
    if ((followedPolicy != SCHED_FIFO && followedPolicy != SCHED_RR)
        || followedPriority >= sched_get_priority_max (followedPolicy)
        || ! pthread_equal (followedThread.load (std::memory_order_relaxed), pthread_self()))
        return false;

    sched_param above {};
    above.sched_priority = followedPriority + 1;
    return sched_setscheduler (0, followedPolicy, &above) == 0;
}

void SliceRenderAhead::endWaitBoost() noexcept
{
    sched_param own {};
    own.sched_priority = followedPriority;
    sched_setscheduler (0, followedPolicy, &own);
}

void SliceRenderAhead::wake() noexcept
{
    signal.fetch_add (1);

    if (sleeping.load())
        futex::wakeAll (signal);
}

void SliceRenderAhead::standDown() noexcept
{
    const auto ends = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                             std::chrono::duration<double> (standDownSeconds));
    standDownEnds = ends.time_since_epoch().count();
    timesStoodDown.fetch_add (1, std::memory_order_relaxed);
}

juce::int64 SliceRenderAhead::threadCpuNs() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (juce::int64) t.tv_sec * 1000000000LL + t.tv_nsec;
}

SliceRenderAhead::Client::Step SliceRenderAhead::pass (bool mayStandDown)
{
    auto found = Client::Step::idle;
    const int lead = leadFrames.load();

    for (auto* c : clients)
    {
        const auto began = std::chrono::steady_clock::now();
        const auto cpuBegan = threadCpuNs();
        const auto step = c->renderAheadStep (lead);

        if (step == Client::Step::worked)
        {
            stepsDone.fetch_add (1, std::memory_order_relaxed);

            // How long steps take of late, in wall time (the preemptions in them included): the
            // longest, fading by half over about 700 steps.
            const auto ended = std::chrono::steady_clock::now();
            const auto took = std::chrono::duration_cast<std::chrono::nanoseconds> (ended - began).count();
            const auto recent = recentLongestStepNs.load (std::memory_order_relaxed);
            recentLongestStepNs.store (juce::jmax ((juce::int64) took, recent - recent / 1024), std::memory_order_relaxed);

            const auto cpu = threadCpuNs() - cpuBegan;
            const auto recentCpu = recentLongestStepCpuNs.load (std::memory_order_relaxed);
            recentLongestStepCpuNs.store (juce::jmax (cpu, recentCpu - recentCpu / 1024), std::memory_order_relaxed);

            // Held off its core in the middle of a step for longer than a reserve covers: the
            // machine leaves the worker no time, and the notes are the audio thread's for a while.
            if (mayStandDown && (double) (took - cpu) > maxStepMargin * 1.0e9)
            {
                standDown();
                return Client::Step::worked;
            }
        }

        found = juce::jmax (found, step);
    }

    return found;
}

bool SliceRenderAhead::runPass()
{
    return pass (false) == Client::Step::worked;
}

bool SliceRenderAhead::isCaughtUp() const
{
    const int lead = leadFrames.load();

    for (auto* c : clients)
        if (! c->isAhead (lead))
            return false;

    return true;
}

juce::String SliceRenderAhead::getSchedulingClass() const
{
    const int tid = workerTid.load();
    sched_param param {};
    const int policy = tid > 0 && isThreadRunning() ? sched_getscheduler (tid) : -1;

    if (policy < 0 || sched_getparam (tid, &param) != 0)
        return {};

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
        int policy = 0;
        sched_param param {};

        if (pthread_getschedparam (pthread_self(), &policy, &param) == 0)
        {
            startPriority = param.sched_priority;
            startPolicy = policy;
        }

        workerTid = (int) syscall (SYS_gettid);
    }

    while (! threadShouldExit())
    {
        // Any change after this look ends the sleeps below at once.
        const int seen = signal.load();
        auto found = Client::Step::idle;

        // Standing down: rest until it ends (a note start looks again sooner).
        if (const auto left = std::chrono::steady_clock::duration (standDownEnds.load()) - std::chrono::steady_clock::now().time_since_epoch();
            left.count() > 0)
        {
            futex::waitWhile (signal, seen, (int) juce::jlimit ((juce::int64) 1, (juce::int64) 100,
                                                                 (juce::int64) std::chrono::duration_cast<std::chrono::milliseconds> (left).count() + 1));
            continue;
        }

        if (enabled.load())
        {
            found = pass (true);

            if (found == Client::Step::worked)
                continue;
        }

        if (found == Client::Step::ahead)
        {
            // Notes sound, every ring holds its lead: look again soon (a lead is at least 20 ms).
            futex::waitWhile (signal, seen, 1);
            continue;
        }

        // Switched off (parked), or no note needs the worker: sleep until one does.
        if (enabled.load())
            idleSleeps.fetch_add (1);

        sleeping = true;

        if (! threadShouldExit())
            futex::waitWhile (signal, seen);

        sleeping = false;
    }
}

//==============================================================================
RealtimePaceMeter::RealtimePaceMeter (Clock c)
{
    setClock (std::move (c));
}

void RealtimePaceMeter::setClock (Clock c)
{
    clock = c ? std::move (c) : Clock ([] { return juce::Time::getMillisecondCounterHiRes() * 0.001; });
    started = false;
    verdict = {};
}

RealtimePaceMeter::Verdict RealtimePaceMeter::blockStarted (int numFrames, double sampleRate) noexcept
{
    const double now = clock();
    const double duration = sampleRate > 0.0 && numFrames > 0 ? numFrames / sampleRate : 0.0;

    if (! started)
    {
        started = true;
        level = lastReference = 0.0;
        pacedSince = spanSince = periodSince = now;
        // No reference until a block comes at pace: blocks back to back from the start (a
        // device filling its buffer) are measured against the first block's level until then,
        // and forgotten with that block.
        lowest.fill (std::numeric_limits<double>::infinity());
        periodNow = periodBefore = 0.0;
        afterRun = false;
        steadySince = -1.0;
    }
    else
    {
        const double gap = now - lastStart, before = level;
        level += lastDuration - gap;
        constexpr double none = std::numeric_limits<double>::quiet_NaN();

        // Far below the reference, further than a period of the host's: the render stood still
        // (a stopped device, the moment before an export). It starts over from here.
        if (level < reference() - juce::jmax (pauseLength, periodNow, periodBefore))
        {
            pacedSince = spanSince = now;
            lowest.fill (std::numeric_limits<double>::infinity());
            lastReference = level;
            noteLevel (now, none);
            afterRun = false;
            steadySince = -1.0;
        }
        else
        {
            notePeriod (gap, now);
            // At pace, the block before ended a run: its level counts. (Blocks back to back come
            // sooner, unless each takes three quarters of its own length to render.)
            const bool atPace = gap >= 0.75 * lastDuration;

            // A run of blocks back to back and then a window of blocks all at pace: a buffer
            // filled (at a start, after a stop or a late callback), not a render running ahead.
            // The levels before it are forgotten: the rate since is real time's.
            if (! atPace)
                steadySince = -1.0;
            else if (afterRun)
                steadySince = now;
            else if (steadySince >= 0.0 && now - steadySince >= window)
            {
                steadySince = -1.0;
                lowest.fill (std::numeric_limits<double>::infinity());
            }

            afterRun = ! atPace;
            noteLevel (now, atPace ? before : none);
        }
    }

    const double lead = level - reference();
    verdict.blockIsEarly = lead > juce::jmax (earlyLead, periodNow, periodBefore);

    if (verdict.blockIsEarly)
        pacedSince = now;

    verdict.workerMayRun = ! verdict.blockIsEarly && now - pacedSince >= window;
    verdict.slack = 0.5 * duration + lead;

    lastStart = now;
    lastDuration = duration;
    return verdict;
}

void RealtimePaceMeter::noteLevel (double now, double value) noexcept
{
    // A new span starts every eighth of the memory, and the oldest is forgotten.
    const double spanLength = memory / numSpans;

    for (int moved = 0; now - spanSince >= spanLength && moved < numSpans; ++moved)
    {
        span = (span + 1) % numSpans;
        lowest[(size_t) span] = std::numeric_limits<double>::infinity();
        spanSince += spanLength;
    }

    if (now - spanSince >= spanLength)
        spanSince = now;

    if (! std::isnan (value))
        lowest[(size_t) span] = juce::jmin (lowest[(size_t) span], value);
}

double RealtimePaceMeter::reference() noexcept
{
    const double least = *std::min_element (lowest.begin(), lowest.end());

    if (std::isfinite (least))
        lastReference = least;

    return lastReference;
}

void RealtimePaceMeter::notePeriod (double gap, double now) noexcept
{
    // Half a memory at a time: the longest gap of the half before still counts.
    if (now - periodSince >= 0.5 * memory)
    {
        periodBefore = periodNow;
        periodNow = 0.0;
        periodSince = now;
    }

    periodNow = juce::jmax (periodNow, gap);
}
