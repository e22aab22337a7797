#include "RenderLane.h"

#include <sched.h>

//==============================================================================
bool WorkerRaise::setThreadClass (int thread, Class c) noexcept
{
    sched_param param {};
    param.sched_priority = c.priority;
    return sched_setscheduler (thread, c.policy, &param) == 0;
}

void WorkerRaise::attach (int worker, Class c) noexcept
{
    thread = worker;
    followed = pack (c);
    state = following;
    wake();
}

bool WorkerRaise::apply (Class c) noexcept
{
    const int tid = thread.load();
    return tid > 0 && set (tid, c);
}

void WorkerRaise::follow (Class c) noexcept
{
    followed = pack (c);

    // Raised (or another thread changing it): whoever sets it back sets this class.
    int expected = following;

    if (state.compare_exchange_strong (expected, changing))
    {
        apply (c);
        state = following;
        wake();

        // (A raise comes only from this thread: nothing else asked for a class meanwhile.)
    }
}

bool WorkerRaise::raise (Class above, State why, bool& refused) noexcept
{
    refused = false;
    int expected = following;

    if (! state.compare_exchange_strong (expected, changing))
        return false;

    if (! apply (above))
    {
        // (No worker thread: nothing to raise, nothing refused.)
        refused = thread.load() > 0;

        if (refused)
            raisesRefused.fetch_add (1, std::memory_order_relaxed);

        state = following;
        wake();
        return false;
    }

    state = why;
    return true;
}

WorkerRaise::Raise WorkerRaise::raiseForWait (Class above) noexcept
{
    bool refused = false;

    if (raise (above, forWait, refused))
    {
        raisesForWaits.fetch_add (1, std::memory_order_relaxed);
        return Raise::thisWait;
    }

    if (refused)
        return Raise::refused;

    return state.load() == forClaim ? Raise::aClaim : Raise::none;
}

void WorkerRaise::endWait (Raise& wait) noexcept
{
    if (wait == Raise::thisWait)
        setBack (forWait);

    wait = Raise::none;
}

bool WorkerRaise::raiseForClaim (Class above, Raise& wait) noexcept
{
    bool raised = false;

    if (wait == Raise::thisWait)
    {
        // The wait's raise goes to the step: it ends when the step lets go.
        int expected = forWait;
        raised = state.compare_exchange_strong (expected, forClaim);
        wait = Raise::none;
    }
    else
    {
        bool refused = false;
        raised = raise (above, forClaim, refused);
    }

    return raised;
}

void WorkerRaise::claimMade (bool stepHoldsTheLane) noexcept
{
    if (stepHoldsTheLane)
        raisesForClaims.fetch_add (1, std::memory_order_relaxed);
    else
        setBack (forClaim);
}

void WorkerRaise::setBack (State from) noexcept
{
    int expected = from;

    if (! state.compare_exchange_strong (expected, changing))
        return;

    for (;;)
    {
        const auto target = followed.load();
        apply (unpack (target));
        state = following;
        wake();

        // A follow that came while this thread changed the class set nothing: it is set here.
        expected = following;

        if (followed.load() == target || ! state.compare_exchange_strong (expected, changing))
            return;
    }
}

//==============================================================================
bool RenderLane::takeForStep() noexcept
{
    if (isClaimed() || ! lock.tryLock())
        return false;

    // A claim may have come between the look and the lock.
    int expected = free;

    if (state.compare_exchange_strong (expected, stepping))
        return true;

    lock.unlock();
    return false;
}

void RenderLane::letGoOfStep (WorkerRaise& raise) noexcept
{
    int expected = stepping;
    const bool wasClaimed = ! state.compare_exchange_strong (expected, free);

    if (wasClaimed)
        state = claimed;

    lock.unlock();

    if (wasClaimed)
        raise.claimedStepLetGo();
}

void RenderLane::markHeld() noexcept
{
    // The lock is this thread's: the state is free or claimed, and only a claim changes it
    // meanwhile.
    for (int s = state.load();;)
        if (state.compare_exchange_weak (s, s == claimed ? claimedHeld : held))
            return;
}

bool RenderLane::tryTake() noexcept
{
    if (! lock.tryLock())
        return false;

    markHeld();
    return true;
}

void RenderLane::take() noexcept
{
    lock.lock();
    markHeld();
}

void RenderLane::letGo() noexcept
{
    for (int s = state.load();;)
        if (state.compare_exchange_weak (s, s == claimedHeld ? claimed : free))
            break;

    lock.unlock();
}

void RenderLane::startNote() noexcept
{
    state = held;
}

bool RenderLane::waitFor (WorkerRaise& raise, const WorkerRaise::Class* above, std::chrono::steady_clock::time_point deadline,
                          bool keepTheCore, bool claimIfNotTaken) noexcept
{
    if (tryTake())
        return true;

    // Only a step of the worker is hastened by a raise: another holder runs as it runs.
    auto raised = above != nullptr && isHeldByAStep() ? raise.raiseForWait (*above) : WorkerRaise::Raise::none;
    bool taken = false;

    if (keepTheCore)
    {
        spinners.fetch_add (1);

        while (! (taken = tryTake()) && std::chrono::steady_clock::now() < deadline)
        {
           #if defined (__x86_64__) || defined (__i386__)
            __builtin_ia32_pause();
           #endif
        }

        spinners.fetch_sub (1);
    }
    else
    {
        taken = lock.lockUntil (deadline);

        if (taken)
            markHeld();
    }

    if (! taken && claimIfNotTaken)
        claim (raise, raised == WorkerRaise::Raise::refused ? nullptr : above, raised);

    raise.endWait (raised);
    return taken;
}

void RenderLane::claim (WorkerRaise& raise, const WorkerRaise::Class* above, WorkerRaise::Raise& wait) noexcept
{
    // The raise comes first, so that the step that lets go of the claimed lane finds it to set
    // back.
    const bool raisedHere = above != nullptr && isHeldByAStep() && raise.raiseForClaim (*above, wait);
    int s = state.load();

    for (;;)
    {
        const int next = s == free ? claimed : s == held ? claimedHeld : s == stepping ? claimedStepping : s;

        // (Claimed already: nothing changes, nothing counted.)
        if (next == s)
            break;

        if (state.compare_exchange_weak (s, next))
        {
            claims.fetch_add (1, std::memory_order_relaxed);
            s = next;
            break;
        }
    }

    // Where the step let go before the claim, nobody else sets the raise back.
    if (raisedHere)
        raise.claimMade (s == claimedStepping);
}
