#include "SliceRenderAhead.h"

#include "engine/stretch/FutexWait.h"

#include <pthread.h>
#include <sched.h>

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
    if (isThreadRunning())
        return;

    largestBlock = 0;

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
    const int block = juce::jmax (largestBlock.load(), juce::jlimit (0, maxLeadFrames / 2, frames));

    if (block != largestBlock.load())
        largestBlock.store (block);

    const int lead = 2 * block + (int) std::ceil (0.02 * rate);
    leadFrames.store (juce::jlimit (256, maxLeadFrames, lead));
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

juce::String SliceRenderAhead::getSchedulingClass() const
{
    switch (schedPolicy.load())
    {
        case SCHED_RR:    return "SCHED_RR " + juce::String (schedPriority.load());
        case SCHED_FIFO:  return "SCHED_FIFO " + juce::String (schedPriority.load());
        case SCHED_OTHER: return "SCHED_OTHER";
        case -1:          return {};
        default:          return "policy " + juce::String (schedPolicy.load());
    }
}

void SliceRenderAhead::run()
{
    {
        int policy = 0;
        sched_param param {};

        if (pthread_getschedparam (pthread_self(), &policy, &param) == 0)
        {
            schedPriority = param.sched_priority;
            schedPolicy = policy;
        }
    }

    while (! threadShouldExit())
    {
        // Any change after this look ends the sleeps below at once.
        const int seen = signal.load();
        auto found = Client::Step::idle;

        if (enabled.load())
        {
            found = pass();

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

    if (! started)
    {
        started = true;
        lead = 0.0;
        pacedSince = now;
    }
    else
    {
        lead += lastDuration - (now - lastStart);

        // A block far later than the audio before it lasted: a pause. The render starts over.
        if (lead < -pauseLength)
            pacedSince = now;

        lead = juce::jmax (0.0, lead);
    }

    verdict.blockIsEarly = lead > earlyLead;

    if (verdict.blockIsEarly)
        pacedSince = now;

    verdict.workerMayRun = ! verdict.blockIsEarly && now - pacedSince >= window;

    lastStart = now;
    lastDuration = sampleRate > 0.0 && numFrames > 0 ? numFrames / sampleRate : 0.0;
    return verdict;
}
