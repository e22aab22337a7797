/*
 * Runs requested updates on the message thread. A request raises an atomic flag, which a posted
 * message or the shared polling timer takes down before it runs the update, so whichever comes
 * first does the work and the other finds nothing left. An updater registers with the timer in its
 * constructor and leaves it in its destructor.
 */
#include "RealtimeAsyncUpdater.h"

namespace veltrin
{

// The shared timer: every updater of the process registers here while it lives.
class RealtimeAsyncUpdater::Poller : private juce::Timer
{
public:
    Poller()  { startTimer (pollMilliseconds); }
    ~Poller() override { stopTimer(); }

    void add (RealtimeAsyncUpdater* u)
    {
        const juce::ScopedLock sl (lock);
        updaters.add (u);
    }

    void remove (RealtimeAsyncUpdater* u)
    {
        const juce::ScopedLock sl (lock);
        updaters.removeFirstMatchingValue (u);
    }

private:
    void timerCallback() override
    {
        // The lock is re-entrant, so an update may add or remove updaters from inside this loop,
        // while another thread that does so waits for the round to end.
        const juce::ScopedLock sl (lock);

        // An update may add or remove updaters: the index is checked again at every step.
        for (int i = 0; i < updaters.size(); ++i)
            if (auto* u = updaters.getUnchecked (i); u->takeFlag())
                u->handleRealtimeUpdate();
    }

    juce::CriticalSection lock;
    juce::Array<RealtimeAsyncUpdater*> updaters;
};

RealtimeAsyncUpdater::RealtimeAsyncUpdater()
{
    poller->add (this);
}

RealtimeAsyncUpdater::~RealtimeAsyncUpdater()
{
    poller->remove (this);
    cancelPendingUpdate();
}

void RealtimeAsyncUpdater::triggerRealtimeUpdate() noexcept
{
    flag.store (true);

    if (isMessageThread())
        triggerAsyncUpdate();
}

void RealtimeAsyncUpdater::cancelRealtimeUpdate() noexcept
{
    flag.store (false);

    if (isMessageThread())
        cancelPendingUpdate();
}

bool RealtimeAsyncUpdater::isRealtimeUpdatePending() const noexcept
{
    return flag.load();
}

void RealtimeAsyncUpdater::handleRealtimeUpdateNow()
{
    if (takeFlag())
        handleRealtimeUpdate();
}

void RealtimeAsyncUpdater::handleAsyncUpdate()
{
    handleRealtimeUpdateNow();
}

} // namespace veltrin
