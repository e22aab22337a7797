/*
 * Derives the worker's scheduling class from the rendering thread's, with one slot per remembered
 * thread. The header's blockStarted fills a slot and points current at it; raiseTarget and
 * raiseRefused then work on that slot. Classes are only computed here, for the caller to apply.
 */
#include "PriorityFollow.h"

#include <algorithm>
#include <thread>

#ifndef SCHED_RESET_ON_FORK
 #define SCHED_RESET_ON_FORK 0x40000000
#endif

// hardware_concurrency may return 0; the floor of 32 keeps blockStarted's modulo by the slot count
// valid.
PriorityFollow::PriorityFollow (int threads)
    : slots ((size_t) (threads > 0 ? threads : std::max (32, 4 * (int) std::thread::hardware_concurrency())))
{
}

PriorityFollow::Class PriorityFollow::targetUnder (Class audio, Class start) noexcept
{
    if (! audio.isRealtime())
        return start;

    // One step below; below the lowest real-time priority there is only the ordinary class.
    if (audio.priority >= 2)
        return { audio.policy, audio.priority - 1 };

    return { SCHED_OTHER, 0 };
}

bool PriorityFollow::canRunAbove (Class audio, Class start, int ceiling) noexcept
{
    if (! audio.isRealtime())
        return start.isRealtime();

    // With ceiling 50, priority 49 passes and 50 does not.
    return audio.priority < highestPriority && audio.priority + 1 <= ceiling;
}

bool PriorityFollow::readCallingThread (Class& result) noexcept
{
    const int policy = sched_getscheduler (0);
    sched_param param {};

    if (policy < 0 || sched_getparam (0, &param) != 0)
        return false;

    // Left in, the flag would make isRealtime false for SCHED_FIFO.
    result.policy = policy & ~SCHED_RESET_ON_FORK;
    result.priority = result.isRealtime() ? param.sched_priority : 0;
    return true;
}

bool PriorityFollow::raiseTarget (Class& target) const noexcept
{
    if (current < 0)
        return false;

    const auto& k = slots[(size_t) current];

    if (! k.audio.isRealtime() || ! k.above)
        return false;

    target = { k.audio.policy, k.audio.priority + 1 };
    return true;
}

void PriorityFollow::raiseRefused() noexcept
{
    if (current < 0)
        return;

    auto& k = slots[(size_t) current];
    // Kept so that a reread finding the same class leaves above false.
    k.refused = true;
    k.above = false;
}

void PriorityFollow::restart (Class startClass) noexcept
{
    start = startClass;
    // Makes the next block report its target even if unchanged.
    hasApplied = false;
    current = -1;
    std::fill (slots.begin(), slots.end(), Known {});
    nextSlot = 0;
}

int PriorityFollow::find (int thread) const noexcept
{
    // Zero marks an empty slot, so it must not match one.
    if (thread == 0)
        return -1;

    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].thread == thread)
            return (int) i;

    return -1;
}
