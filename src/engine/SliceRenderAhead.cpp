#include "SliceRenderAhead.h"

SliceRenderAhead::SliceRenderAhead() : juce::Thread ("Slice Render Ahead") {}

SliceRenderAhead::~SliceRenderAhead()
{
    stop();
}

void SliceRenderAhead::addClient (Client* client)
{
    jassert (! isThreadRunning());

    if (client != nullptr && ! isThreadRunning())
        clients.push_back (client);
}

void SliceRenderAhead::start()
{
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::highest);
}

void SliceRenderAhead::stop()
{
    setEnabled (false);
    stopThread (5000);
}

void SliceRenderAhead::setEnabled (bool shouldRun) noexcept
{
    if (enabled.exchange (shouldRun) == shouldRun)
        return;

    for (auto* c : clients)
        c->setRenderAhead (shouldRun);
}

void SliceRenderAhead::setBlockSize (int frames) noexcept
{
    leadFrames.store (juce::jlimit (1024, 4096, 2 * frames));
}

bool SliceRenderAhead::runPass()
{
    bool worked = false;
    const int lead = leadFrames.load();

    for (auto* c : clients)
    {
        if (c->renderAheadStep (lead))
        {
            worked = true;
            stepsDone.fetch_add (1, std::memory_order_relaxed);
        }
    }

    return worked;
}

void SliceRenderAhead::run()
{
    while (! threadShouldExit())
    {
        // Steps go round the voices one at a time, so every sounding note gets its share; with
        // every ring full the worker sleeps a millisecond (a ring holds at least 23 ms).
        if (! (enabled.load() && runPass()))
            wait (enabled.load() ? 1 : 20);
    }
}

//==============================================================================
bool RealtimePaceMeter::blockStarted (int numFrames, double sampleRate) noexcept
{
    const auto now = juce::Time::getHighResolutionTicks();
    const double tickRate = (double) juce::Time::getHighResolutionTicksPerSecond();

    // A pause of more than a second (transport stopped, device restarted) starts a new window.
    if (windowStart == 0 || (double) (now - lastBlock) > tickRate)
    {
        windowStart = now;
        audioSeconds = 0.0;
    }

    lastBlock = now;

    const double wall = (double) (now - windowStart) / tickRate;

    if (wall >= 0.05)
    {
        // Blocks that came a quarter faster than they play are a render, not a performance.
        paced = audioSeconds <= wall * 1.25;
        windowStart = now;
        audioSeconds = 0.0;
    }

    if (sampleRate > 0.0 && numFrames > 0)
        audioSeconds += numFrames / sampleRate;

    return paced;
}
